// Which input counts as the user's in this program: the rule over presses and facts a test sets.
#include "shell/win/own_input_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

namespace qv::shell::win {
namespace {

// Window handles are only compared here: small numbers stand for them.
HWND handle(int n) { return reinterpret_cast<HWND>(static_cast<INT_PTR>(n)); }
// Checks, case by case, which presses OwnInput treats as the user's. Each case gets a fresh
// OwnInput over a FakeFacts that reads a Facts the case may change between presses, so each press
// sees the facts of its own moment. It then asks recent_to and latest. In this fake world
// kMainView's top-level window is kMain, kMain and kPopup are the program's, and only kMain can be
// hidden.
const HWND kMain = handle(10), kMainView = handle(11), kPopup = handle(20), kOther = handle(30);

// Defaults for each case: the clock at 50000, with main in front and shown.
struct Facts {
  DWORD now = 50000;
  HWND foreground = kMain;
  bool main_shown = true;
};

class FakeFacts final : public InputFacts {
 public:
  explicit FakeFacts(Facts& facts) : facts_(facts) {}
  DWORD now() const override { return facts_.now; }
  HWND foreground() const override { return facts_.foreground; }
  // Only kMainView maps to another handle (kMain); every other handle is its own top-level window.
  HWND top_level(HWND window) const override { return window == kMainView ? kMain : window; }
  bool ours(HWND top) const override { return top == kMain || top == kPopup; }
  // Only kMain's visibility follows main_shown; every other top-level window always counts as
  // shown.
  bool shown(HWND top) const override { return top != kMain || facts_.main_shown; }

 private:
  // Held by reference, so a change a case makes to Facts reaches OwnInput's next query.
  Facts& facts_;
};

constexpr unsigned kShift = 0x10;
constexpr unsigned kA = 0x41;

// Recent means under 1000 ms before now: at now 50000 a press at 49001 is 999 ms old and counts,
// while one at 49000 is 1000 ms old and does not.
TEST(OwnInput, OnlyAPressToTheProgramsShownWindowInFrontCounts) {
  struct Case {
    const char* name;
    // What happens (the presses, at the facts of their time), then the facts when asked.
    std::function<void(OwnInput&, Facts&)> input;
    HWND asking;
    bool recent;                  // recent_to(asking)
    std::optional<DWORD> latest;  // latest()
  } cases[] = {
      {"a click in main, its view asks", [](OwnInput& in, Facts&) { in.button_pressed(49900); },
       kMainView, true, 49900},
      {"a click in main, main asks", [](OwnInput& in, Facts&) { in.button_pressed(49900); }, kMain,
       true, 49900},
      {"a key pressed in main",
       [](OwnInput& in, Facts&) {
         in.key(kA, true, 49900);
         in.key(kA, false, 49950);
       },
       kMainView, true, 49900},
      {"only a mouse move (no report of a press)", [](OwnInput&, Facts&) {}, kMainView, false,
       std::nullopt},
      {"a key held down since long ago, repeating now",
       [](OwnInput& in, Facts&) {
         in.key(kShift, true, 45000);
         // Repeated downs every 33 ms with no release in between are expected to count as no new
         // press, so latest stays at the first down, 45000, and it is too old to be recent.
         for (DWORD t = 45500; t <= 49990; t += 33) in.key(kShift, true, t);
       },
       kMainView, false, 45000},
      {"the same key pressed again after its release",
       [](OwnInput& in, Facts&) {
         in.key(kShift, true, 45000);
         in.key(kShift, false, 45100);
         in.key(kShift, true, 49900);
       },
       kMainView, true, 49900},
      {"another key pressed while one is held",
       [](OwnInput& in, Facts&) {
         in.key(kShift, true, 45000);
         in.key(kA, true, 49900);
       },
       kMainView, true, 49900},
      {"a key held in another program, repeating once main is in front",
       [](OwnInput& in, Facts& f) {
         // The first down happens with another program in front, so its later repeats with main in
         // front are expected to count for nothing.
         f.foreground = kOther;
         in.key(kA, true, 45000);
         f.foreground = kMain;
         in.key(kA, true, 49900);
       },
       kMainView, false, std::nullopt},
      {"typing in another program",
       [](OwnInput& in, Facts& f) {
         f.foreground = kOther;
         in.key(kA, true, 49900);
       },
       kMainView, false, std::nullopt},
      {"a click in another program, then main in front",
       [](OwnInput& in, Facts& f) {
         f.foreground = kOther;
         in.button_pressed(49900);
         f.foreground = kMain;
       },
       kMainView, false, std::nullopt},
      {"a click in main, which is in the tray now",
       [](OwnInput& in, Facts& f) {
         in.button_pressed(49900);
         // Main is hidden after the click, so both answers are expected empty.
         f.main_shown = false;
       },
       kMainView, false, std::nullopt},
      {"a key pressed while main was minimised",
       [](OwnInput& in, Facts& f) {
         f.main_shown = false;
         in.key(kA, true, 49900);
         f.main_shown = true;
       },
       kMainView, false, std::nullopt},
      {"a click in the popup, main's view asks",
       [](OwnInput& in, Facts& f) {
         // A press made with the popup in front is expected to be recent only to the popup: main's
         // view is refused, even once main is back in front.
         f.foreground = kPopup;
         in.button_pressed(49900);
       },
       kMainView, false, 49900},
      {"a click in the popup, main in front when main asks",
       [](OwnInput& in, Facts& f) {
         f.foreground = kPopup;
         in.button_pressed(49900);
         f.foreground = kMain;
       },
       kMainView, false, 49900},
      {"the popup in front asks itself",
       [](OwnInput& in, Facts& f) {
         f.foreground = kPopup;
         in.button_pressed(49900);
       },
       kPopup, true, 49900},
      {"a press a second ago", [](OwnInput& in, Facts&) { in.button_pressed(49000); }, kMainView,
       false, 49000},
      {"a press just under a second ago", [](OwnInput& in, Facts&) { in.button_pressed(49001); },
       kMainView, true, 49001},
      {"nothing in front",
       [](OwnInput& in, Facts& f) {
         in.button_pressed(49900);
         // With no window in front, the press is expected to be neither recent nor latest.
         f.foreground = nullptr;
       },
       kMainView, false, std::nullopt},
      {"no window asks", [](OwnInput& in, Facts&) { in.button_pressed(49900); }, nullptr, false,
       49900},
      {"the tick count wrapped",
       [](OwnInput& in, Facts& f) {
         // Under unsigned subtraction, 0xFFFFFF00 to 100 is 256 + 100 = 356 ms, so the press still
         // counts as recent.
         in.button_pressed(0xFFFFFF00u);
         f.now = 100;
       },
       kMainView, true, 0xFFFFFF00u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Facts facts;
    // Facts and OwnInput are fresh in each pass, so no press carries over between cases, and facts
    // outlives input within the pass.
    OwnInput input(std::make_unique<FakeFacts>(facts));
    c.input(input, facts);
    EXPECT_EQ(input.recent_to(c.asking), c.recent);
    EXPECT_EQ(input.latest(), c.latest);
  }
}

}  // namespace
}  // namespace qv::shell::win
