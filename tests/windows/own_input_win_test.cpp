// Which input counts as the user's in this program: the rule over facts a test sets.
#include "shell/win/own_input_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <optional>

namespace qv::shell::win {
namespace {

// Window handles are only compared here: small numbers stand for them.
HWND handle(int n) { return reinterpret_cast<HWND>(static_cast<INT_PTR>(n)); }
const HWND kMain = handle(10), kMainView = handle(11), kPopup = handle(20), kOther = handle(30);

struct Facts {
  DWORD now = 50000;
  std::optional<DWORD> last_input = 49900;
  HWND foreground = kMain;
  bool main_shown = true;
};

class FakeFacts final : public InputFacts {
 public:
  explicit FakeFacts(const Facts& facts) : facts_(facts) {}
  DWORD now() const override { return facts_.now; }
  std::optional<DWORD> last_input() const override { return facts_.last_input; }
  HWND foreground() const override { return facts_.foreground; }
  HWND top_level(HWND window) const override { return window == kMainView ? kMain : window; }
  bool ours(HWND top) const override { return top == kMain || top == kPopup; }
  bool shown(HWND top) const override { return top != kMain || facts_.main_shown; }

 private:
  Facts facts_;
};

TEST(OwnInput, OnlyInputToTheProgramsShownWindowInFrontCounts) {
  struct Case {
    const char* name;
    Facts facts;
    HWND asking;
    bool recent;                  // recent_to(asking)
    std::optional<DWORD> latest;  // latest()
  } cases[] = {
      {"a click in main, its view asks", {}, kMainView, true, 49900},
      {"a click in main, main asks", {}, kMain, true, 49900},
      {"typing in another program", {.foreground = kOther}, kMainView, false, std::nullopt},
      {"main in the tray", {.main_shown = false}, kMainView, false, std::nullopt},
      {"the popup in front, main's view asks", {.foreground = kPopup}, kMainView, false, 49900},
      {"the popup in front asks itself", {.foreground = kPopup}, kPopup, true, 49900},
      {"input a second ago", {.last_input = 49000}, kMainView, false, 49000},
      {"input just under a second ago", {.last_input = 49001}, kMainView, true, 49001},
      {"the system cannot say", {.last_input = std::nullopt}, kMainView, false, std::nullopt},
      {"nothing in front", {.foreground = nullptr}, kMainView, false, std::nullopt},
      {"no window asks", {}, nullptr, false, 49900},
      {"the tick count wrapped",
       {.now = 100, .last_input = 0xFFFFFF00u},
       kMainView,
       true,
       0xFFFFFF00u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnInput input(std::make_unique<FakeFacts>(c.facts));
    EXPECT_EQ(input.recent_to(c.asking), c.recent);
    EXPECT_EQ(input.latest(), c.latest);
  }
}

}  // namespace
}  // namespace qv::shell::win
