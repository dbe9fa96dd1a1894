// The Windows program at the screen's density and with what the user drops on it or types into
// it, under Wine, against the fake WebView2 engine (fake_webview2/): the window's size and the
// host's strips follow the density, files dropped outside the page's upload areas never replace
// the page, and the engine keeps the keys that are its own (find, print).
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "fake_program.h"
#include "platform/dpi_win.h"
#include "program_fixture.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/webview2.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

using json = nlohmann::json;

const std::string kServicePage = "https://127.0.0.1:8443/account";
// The configured window, at the default density.
constexpr int kWidth = 1280, kHeight = 820, kMinWidth = 960, kMinHeight = 640;
constexpr int kStripHeight = 40;

SIZE client_size(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

using DisplayInputTest = ProgramDesktopTest;

// ---- The screen's density --------------------------------------------------------------------

TEST(DpiAwareness, TheBestAwarenessTheSystemOffersIsTakenWithTheOlderCallsAsFallbacks) {
  using platform::DpiAwareness;
  using platform::DpiCall;
  // What each way answers; "missing" where the system lacks the call.
  enum Way { kMissing, kDone, kAlready, kRefused };
  struct Case {
    const char* name;
    Way v2, v1, shcore, system;
    DpiAwareness expected;
    std::vector<std::string> tried;
  } cases[] = {
      {"Windows 10 1703 and later",
       kDone,
       kDone,
       kDone,
       kDone,
       DpiAwareness::kPerMonitorV2,
       {"v2"}},
      {"Windows 10 before 1703 knows only the first per-monitor awareness",
       kRefused,
       kDone,
       kDone,
       kDone,
       DpiAwareness::kPerMonitor,
       {"v2", "v1"}},
      {"Windows 8.1: no awareness contexts",
       kMissing,
       kMissing,
       kDone,
       kDone,
       DpiAwareness::kPerMonitor,
       {"shcore"}},
      {"Windows 7: one density for the system",
       kMissing,
       kMissing,
       kMissing,
       kDone,
       DpiAwareness::kSystem,
       {"system"}},
      {"set before (a manifest): left as it is",
       kAlready,
       kAlready,
       kAlready,
       kDone,
       DpiAwareness::kAlreadySet,
       {"v2"}},
      {"set before, seen by the first per-monitor call",
       kRefused,
       kAlready,
       kDone,
       kDone,
       DpiAwareness::kAlreadySet,
       {"v2", "v1"}},
      {"set before, seen by the 8.1 call",
       kMissing,
       kMissing,
       kAlready,
       kDone,
       DpiAwareness::kAlreadySet,
       {"shcore"}},
      {"everything refused",
       kRefused,
       kRefused,
       kRefused,
       kRefused,
       DpiAwareness::kUnaware,
       {"v2", "v1", "shcore", "system"}},
      {"nothing there", kMissing, kMissing, kMissing, kMissing, DpiAwareness::kUnaware, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tried;
    auto answer = [](Way way) {
      return way == kDone      ? DpiCall::kDone
             : way == kAlready ? DpiCall::kAlreadySet
                               : DpiCall::kRefused;
    };
    platform::DpiAwarenessCalls calls;
    if (c.v2 != kMissing)
      calls.set_context = [&](DPI_AWARENESS_CONTEXT context) {
        const bool v2 = context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2;
        tried.push_back(v2 ? "v2" : "v1");
        return answer(v2 ? c.v2 : c.v1);
      };
    if (c.shcore != kMissing)
      calls.set_per_monitor = [&] {
        tried.push_back("shcore");
        return answer(c.shcore);
      };
    if (c.system != kMissing)
      calls.set_system_aware = [&] {
        tried.push_back("system");
        return answer(c.system);
      };
    EXPECT_EQ(platform::make_process_dpi_aware(calls), c.expected);
    EXPECT_EQ(tried, c.tried);
  }
}

// The prefix's density, for the test's time (Wine reads it as each process starts).
class ScreenDensity {
 public:
  static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
  explicit ScreenDensity(DWORD dpi) {
    DWORD size = sizeof(saved_);
    had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &saved_,
                        &size) == ERROR_SUCCESS;
    set(dpi);
  }
  ~ScreenDensity() {
    if (had_)
      set(saved_);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
  }

 private:
  static void set(DWORD dpi) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
  }
  DWORD saved_ = 0;
  bool had_ = false;
};

// The prompt strip on the main window, once a page has asked.
HWND prompt_strip(HWND main) {
  return FindWindowExW(main, nullptr, shell::win::kPermissionPromptClass, nullptr);
}

TEST_F(DisplayInputTest, TheWindowAndTheHostsStripsAreSizedForTheScreensDensity) {
  struct Case {
    const char* name;
    DWORD dpi;
  } cases[] = {{"100 %", 96}, {"150 %", 144}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenDensity density(c.dpi);
    Program program;
    ASSERT_TRUE(program.wait_ready());
    HWND main = main_window();
    ASSERT_TRUE(main);
    const double scale = c.dpi / 96.0;

    // The configured size in the user's terms; a screen too small for it takes what fits, and the
    // title bar stays on it.
    const SIZE client = client_size(main);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (c.dpi == 96) {
      EXPECT_EQ(client.cx, kWidth);
      EXPECT_EQ(client.cy, kHeight);
    } else {
      EXPECT_GT(client.cx, kWidth * 1.2) << client.cx;
      EXPECT_GT(client.cy, kHeight * 1.1) << client.cy;
    }
    RECT frame{};
    GetWindowRect(main, &frame);
    EXPECT_GE(frame.top, work.top);

    // The smallest size the user can drag it to.
    SetWindowPos(main, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
    const SIZE smallest = client_size(main);
    EXPECT_EQ(smallest.cx, static_cast<LONG>(kMinWidth * scale));
    EXPECT_EQ(smallest.cy, static_cast<LONG>(kMinHeight * scale));

    // A prompt strip above the view, as tall as the density wants; the view right below it.
    ASSERT_TRUE(program.ask(1, kServicePage, COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION));
    HWND strip = nullptr;
    ASSERT_TRUE(wait_until([&] { return (strip = prompt_strip(main)) != nullptr; }));
    const LONG height = static_cast<LONG>(kStripHeight * scale);
    EXPECT_TRUE(wait_until([&] { return client_size(strip).cy == height; }))
        << client_size(strip).cy;
    EXPECT_TRUE(wait_until([&] { return program.last("bounds")["top"] == height; }))
        << program.last("bounds");
    // Its buttons too.
    HWND allow = FindWindowExW(strip, nullptr, L"Button", nullptr);
    ASSERT_TRUE(allow);
    EXPECT_EQ(client_size(allow).cy, static_cast<LONG>((kStripHeight - 2 * 6) * scale));
    program.process().kill();
    ASSERT_TRUE(wait_until([] { return main_window() == nullptr; }));
  }
}

TEST_F(DisplayInputTest, MovedToAMonitorOfAnotherDensityTheWindowTakesTheSuggestedRectangle) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  const RECT suggested{120, 80, 120 + 1100, 80 + 760};
  ASSERT_TRUE(program.send({{"op", "dpi_changed"},
                            {"dpi", 120},
                            {"left", suggested.left},
                            {"top", suggested.top},
                            {"right", suggested.right},
                            {"bottom", suggested.bottom},
                            {"id", 1}}));
  ASSERT_TRUE(program.wait_for("dpi_changed_sent", 1));
  RECT now{};
  GetWindowRect(main, &now);
  EXPECT_EQ(now.left, suggested.left);
  EXPECT_EQ(now.top, suggested.top);
  EXPECT_EQ(now.right, suggested.right);
  EXPECT_EQ(now.bottom, suggested.bottom);
  // The view fills the new client area.
  const SIZE client = client_size(main);
  EXPECT_TRUE(wait_until([&] {
    json b = program.last("bounds");
    return b["right"] == client.cx && b["bottom"] == client.cy;
  })) << program.last("bounds");
}

// ---- The page in the tray ---------------------------------------------------------------------

TEST_F(DisplayInputTest, AHiddenWindowsPageRunsOnAsABackgroundTabNeverSuspended) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  HWND main = main_window();
  ASSERT_TRUE(main);
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }));
  // Hidden as a background tab is (its timers at background rates), with less memory.
  EXPECT_TRUE(wait_until([&] { return program.last("visible")["value"] == false; }));
  EXPECT_TRUE(wait_until([&] { return program.last("memory_target")["level"] == "low"; }));
  // Its script still runs: what it posts arrives, and the host answers.
  ASSERT_TRUE(program.send({{"op", "message"},
                            {"source", kServicePage},
                            {"json", R"({"id":7,"cmd":"ping"})"},
                            {"id", 1}}));
  ASSERT_TRUE(program.wait_for("message_delivered", 1));
  EXPECT_TRUE(program.wait_for("post_message", [](const json& e) {
    return e["json"].get<std::string>().find("\"id\":7") != std::string::npos;
  }));
  // Never suspended, which would stop its timers (the fake has no TrySuspend of its own).
  pump_for(500);
  EXPECT_TRUE(program.events("not_implemented").empty()) << program.events("not_implemented")[0];
}

// ---- Files dropped on the view ----------------------------------------------------------------

TEST_F(DisplayInputTest, AFileDroppedOutsideAnUploadAreaLeavesThePageWhereItIs) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.navigate(kServicePage, 1));
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"a file of this computer", "file:///C:/Users/me/Desktop/%E6%8A%A5%E8%A1%A8.pdf"},
      {"a file on a share", "file://fileserver/share/orders.xlsx"},
      {"the scheme in capitals", "FILE:///C:/notes.txt"},
  };
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(program.send({{"op", "drop"}, {"url", c.url}, {"id", id}}));
    auto starting = program.wait_for("navigation_starting", id);
    ASSERT_TRUE(starting);
    EXPECT_EQ((*starting)["cancelled"], true) << starting->dump();
    ASSERT_TRUE(program.wait_for("navigation_completed", id));
    ++id;
  }
  // Dropped on an upload area, the page has it, and stays.
  ASSERT_TRUE(program.send(
      {{"op", "drop"}, {"url", "file:///C:/photo.png"}, {"upload_area", true}, {"id", id}}));
  ASSERT_TRUE(program.wait_for("files_dropped_on_page", id));
  pump_for(300);
  EXPECT_FALSE(program.wait_for("navigation_starting", id, 0).has_value());

  // The service's page is still the document; nothing replaced it, not even the error page.
  for (auto& e : program.events("content_loading"))
    EXPECT_FALSE(e["id"].is_number() && e["id"] >= 10) << e.dump();
  EXPECT_EQ(program.last("content_loading")["url"], kServicePage);
  for (auto& e : program.events("navigate"))
    EXPECT_EQ(e["url"].get<std::string>().find("error.html"), std::string::npos) << e.dump();
}

// ---- Keys -------------------------------------------------------------------------------------

TEST_F(DisplayInputTest, FindAndPrintKeysAreLeftToTheEngineAndOnlyReloadIsTheProgramsOwn) {
  Program program;
  ASSERT_TRUE(program.wait_ready());
  ASSERT_TRUE(program.navigate(kServicePage, 1));
  struct Case {
    const char* name;
    UINT key;
    bool ctrl;
    bool reloads;
  } cases[] = {
      {"Ctrl+F: the engine's find bar", 'F', true, false},
      {"Ctrl+P: the engine's print preview", 'P', true, false},
      {"F3: the engine's next match", VK_F3, false, false},
      {"Ctrl+R: the program's reload", 'R', true, true},
      {"F5: the program's reload", VK_F5, false, true},
  };
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t loads_before = program.events("navigation_starting").size();
    ASSERT_TRUE(program.send({{"op", "accelerator"},
                              {"key", c.key},
                              {"kind", COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN},
                              {"ctrl", c.ctrl},
                              {"id", id}}));
    auto key = program.wait_for("accelerator_key", id);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)["handled"], c.reloads) << key->dump();
    if (c.reloads) {
      // Reloaded, and done with it before the next key.
      EXPECT_TRUE(wait_until([&] {
        const size_t started = program.events("navigation_starting").size();
        return started > loads_before && program.events("navigation_completed").size() >= started;
      }));
    } else {
      pump_for(500);
      EXPECT_EQ(program.events("navigation_starting").size(), loads_before);
    }
    ++id;
  }
}

}  // namespace
}  // namespace qv::wintest
