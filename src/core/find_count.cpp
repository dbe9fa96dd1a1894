#include "core/find_count.h"

namespace qv {

void FindCount::asked(FindStep step) {
  if (step == FindStep::kNew) lost_place_ = false;
  pending_.push_back(step);
}

void FindCount::found(unsigned count) {
  if (pending_.empty()) return;
  const auto step = pending_.front();
  pending_.pop_front();
  if (!step || count == 0) return;
  const bool known = answered_ && count_ > 0;  // a match was current before this step
  answered_ = true;
  // The engine counts the matches on a new search only; its answer to a step says 1.
  if (*step == FindStep::kNew || !known) {
    count_ = count;
    index_ = 1;
    return;
  }
  const bool more = count_ > kMaxMatches;
  if (index_ == 0) return;  // still unknown: somewhere among more matches than were counted
  if (*step == FindStep::kNext) {
    index_ = (!more && index_ >= count_) ? 1 : index_ + 1;
  } else {
    // Backwards from the first match the engine wraps to the last, whose number is unknown
    // when it stopped counting.
    index_ = index_ > 1 ? index_ - 1 : (more ? 0 : count_);
  }
}

void FindCount::not_found() {
  if (pending_.empty()) return;
  const auto step = pending_.front();
  pending_.pop_front();
  if (!step) return;
  answered_ = true;
  index_ = 0;
  count_ = 0;
}

void FindCount::clear() {
  for (auto& step : pending_) step.reset();
  index_ = 0;
  count_ = 0;
  answered_ = false;
  lost_place_ = false;
}

std::string FindCount::text() const {
  if (!answered_) return {};
  if (count_ == 0) return "无匹配";
  const std::string total =
      count_ > kMaxMatches ? std::to_string(kMaxMatches) + "+" : std::to_string(count_);
  if (index_ == 0) return "共 " + total + " 项";
  return "第 " + std::to_string(index_) + " / " + total + " 项";
}

}  // namespace qv
