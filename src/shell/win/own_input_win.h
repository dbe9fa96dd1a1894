// Input that reached this program's own windows. A page's gesture is the user's only when the
// input went to the window that shows it: the session's last input (GetLastInputInfo) alone
// would count keys typed into another program, or pressed while the window sat in the tray.
// The engine's own windows are children of ours, so input to the page makes ours the
// foreground window.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "shell/shell.h"

namespace qv::shell::win {

// What the system says about input and windows; a test stands in for it.
class InputFacts {
 public:
  virtual ~InputFacts() = default;
  virtual DWORD now() const = 0;                        // GetTickCount's clock
  virtual std::optional<DWORD> last_input() const = 0;  // the session's last input, same clock
  virtual HWND foreground() const = 0;
  virtual HWND top_level(HWND window) const = 0;
  virtual bool ours(HWND top) const = 0;   // a window of this process
  virtual bool shown(HWND top) const = 0;  // visible and not minimised
};
std::unique_ptr<InputFacts> system_input_facts();

class OwnInput {
 public:
  // How long after the input a request still counts as its (a click's handler runs at once).
  static constexpr DWORD kRecentMs = 1000;

  explicit OwnInput(std::unique_ptr<InputFacts> facts) : facts_(std::move(facts)) {}

  // The time of the latest input, when it went to a shown window of this program; else none.
  std::optional<DWORD> latest() const;
  // Whether input reached `window`'s own top-level window (shown, in front) within kRecentMs.
  bool recent_to(HWND window) const;

 private:
  std::unique_ptr<InputFacts> facts_;
};

// The application's one, on the system's facts.
OwnInput& own_input(App& app);

}  // namespace qv::shell::win
