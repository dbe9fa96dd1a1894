#include "shell/win/own_input_win.h"

namespace qv::shell::win {
namespace {

class SystemInputFacts final : public InputFacts {
 public:
  DWORD now() const override { return GetTickCount(); }
  std::optional<DWORD> last_input() const override {
    LASTINPUTINFO last{};
    last.cbSize = sizeof(last);
    if (!GetLastInputInfo(&last)) return std::nullopt;
    return last.dwTime;
  }
  HWND foreground() const override { return GetForegroundWindow(); }
  HWND top_level(HWND window) const override { return GetAncestor(window, GA_ROOT); }
  bool ours(HWND top) const override {
    DWORD process = 0;
    GetWindowThreadProcessId(top, &process);
    return process == GetCurrentProcessId();
  }
  bool shown(HWND top) const override { return IsWindowVisible(top) && !IsIconic(top); }
};

}  // namespace

std::unique_ptr<InputFacts> system_input_facts() { return std::make_unique<SystemInputFacts>(); }

std::optional<DWORD> OwnInput::latest() const {
  HWND front = facts_->foreground();
  if (!front || !facts_->ours(front) || !facts_->shown(front)) return std::nullopt;
  return facts_->last_input();
}

bool OwnInput::recent_to(HWND window) const {
  HWND top = window ? facts_->top_level(window) : nullptr;
  if (!top || facts_->foreground() != top) return false;
  auto when = latest();
  // Unsigned: the tick count wraps after 49 days.
  return when && facts_->now() - *when < kRecentMs;
}

OwnInput& own_input(App& app) {
  if (!app.state<OwnInput>()) app.manage(std::make_shared<OwnInput>(system_input_facts()));
  return *app.state<OwnInput>();
}

}  // namespace qv::shell::win
