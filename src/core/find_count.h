// Which match of a find in page is the current one, as the host's find strip shows it.
//
// The engine reports only how many matches a search found, never which one it selected, and
// its answers come back later, one per request, in the order asked. The count follows the
// engine's steps: a new search selects the first match (the caller makes the engine start at
// the top of the document), the next and previous steps move one match and wrap around at the
// ends.
#pragma once

#include <deque>
#include <optional>
#include <string>

namespace qv {

enum class FindStep { kNew, kNext, kPrevious };

class FindCount {
 public:
  // The engine is asked to stop counting here; a larger count means "more than this".
  static constexpr unsigned kMaxMatches = 9999;

  // A request was sent to the engine; its answer comes through found() or not_found().
  void asked(FindStep step);
  // The answer to the oldest request still open.
  void found(unsigned count);
  void not_found();
  // The page's selection may have moved (the user clicked or typed in the page), so the
  // engine's next step starts somewhere unknown: the caller searches anew instead.
  void lost_place() { lost_place_ = true; }
  bool place_lost() const { return lost_place_; }
  // Whether the last answer found something: a step from nothing starts a new search, since
  // the engine counts only then.
  bool has_match() const { return count_ > 0; }
  // Nothing is searched any more (the strip closed, the text emptied); answers still on their
  // way are ignored.
  void clear();

  // "第 3 / 12 项", "无匹配", or empty before any answer.
  std::string text() const;

 private:
  std::deque<std::optional<FindStep>> pending_;  // nullopt: asked before the last clear()
  unsigned index_ = 0;                           // 1-based; 0 when not known
  unsigned count_ = 0;
  bool answered_ = false;
  bool lost_place_ = false;
};

}  // namespace qv
