// The Win32 shell and platform pieces inside one test process under Wine: the main window, the
// event loop, the tray icon's messages and menu, the hand-over window, icons and threads.
#include <windows.h>
// The system headers below need windows.h before them.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <utility>

#include "app/facilities.h"
#include "app/handlers.h"
#include "core/single_instance.h"
#include "fake_shell.h"
#include "platform/icon_win.h"
#include "platform/platform.h"
#include "shell/win/win_parts.h"
#include "win_test_util.h"

namespace qv::wintest {
namespace {

using shell::TrayEvent;
using shell::TrayEventKind;

// A name no other test process in the prefix uses.
std::string unique(const std::string& base) {
  // Process id and tick count together keep names apart across processes and across calls within
  // this process.
  return base + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

// A minimal context: identifier, product name and a 2x2 default window icon made of 16 white,
// opaque RGBA bytes.
std::shared_ptr<AppContext> context_with(const std::string& identifier) {
  auto context = std::make_shared<AppContext>();
  context->config.identity.identifier = identifier;
  context->config.identity.product_name = "栖禾小筑";
  context->default_window_icon = Icon{2, 2, std::vector<uint8_t>(16, 0xFF)};
  return context;
}

// ---------------------------------------------------------------------------------------------
// The main window and the loop.

WindowConfig main_config(const std::string& title) {
  // Inner size 1280x820, minimum 960x640, centred. The window test reads these exact numbers back.
  WindowConfig c;
  c.label = "main";
  c.title = title;
  c.width = 1280;
  c.height = 820;
  c.min_width = 960;
  c.min_height = 640;
  c.center = true;
  return c;
}

// Filled by the run callback with one "kind:exit code" string per run event, where "-" means the
// event had no exit code.
struct LoopRun {
  std::vector<std::string> events;
  std::vector<DWORD> threads;  // where each event was heard
  int code = -1;
};

// Runs a real application whose Setup hook is `setup`; returns the loop's exit code.
LoopRun run_app(const WindowConfig& config, shell::SetupHook setup) {
  // A fresh identifier for each run keeps the apps of different tests apart.
  auto context = context_with(unique("qv-loop"));
  context->config.windows.push_back(config);
  auto app = shell::win::create_app(shell::AppParts{context, nullptr, std::move(setup)});
  LoopRun run;
  // If create_app fails, code stays -1 and no events are recorded.
  if (!app) return run;
  // run blocks until the loop ends. The callback records each event and the thread it arrived on.
  run.code = (*app)->run([&](shell::App&, const shell::RunEvent& e) {
    run.events.push_back(std::to_string(static_cast<int>(e.kind)) + ":" +
                         (e.exit_code ? std::to_string(*e.exit_code) : "-"));
    run.threads.push_back(GetCurrentThreadId());
  });
  return run;
}

TEST(WindowWin, CreatedFromTheConfigurationCentredWithItsInnerAndMinimumSize) {
  const std::string title = unique("栖禾小筑");
  auto run = run_app(main_config(title), [&](shell::App& app) -> Result<void> {
    // Finds the real window by its class and the unique title.
    HWND w = FindWindowW(shell::win::kWindowClass, win::wide(title).c_str());
    EXPECT_TRUE(w);
    EXPECT_TRUE(app.get_window("main"));
    EXPECT_TRUE(IsWindowVisible(w));
    RECT client{}, outer{};
    GetClientRect(w, &client);
    // The client area equals the configured size, so the outer rectangle is larger by the frame.
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(client.bottom, 820);
    GetWindowRect(w, &outer);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The centre of the outer rectangle must lie within one pixel of the work area's centre.
    EXPECT_NEAR((outer.left + outer.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
    EXPECT_NEAR((outer.top + outer.bottom) / 2.0, (work.top + work.bottom) / 2.0, 1.0);
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU);
    // Shrinking stops at the minimum inner size; there is no maximum.
    SetWindowPos(w, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 960);
    EXPECT_EQ(client.bottom, 640);
    // Growing past the configured size is allowed.
    SetWindowPos(w, nullptr, 0, 0, 1500, 950, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(w, &client);
    EXPECT_GT(client.right, 1280);
    EXPECT_GT(client.bottom, 820);
    // Asking for exit from inside Setup makes the loop return this code.
    app.request_exit(7);
    return {};
  });
  EXPECT_EQ(run.code, 7);
  // Ready, then exit requested with the code, then exit.
  EXPECT_EQ(run.events, (std::vector<std::string>{"0:-", "1:7", "2:7"}));
}

TEST(WindowWin, CloseRequestsReachTheHandlersAndPreventedClosesKeepTheWindow) {
  const std::string title = unique("close");
  int close_requests = 0;
  bool prevent = true;
  auto run = run_app(main_config(title), [&](shell::App& app) -> Result<void> {
    auto window = app.get_window("main");
    // The handler counts every close request; prevent decides whether each one is vetoed.
    window->on_window_event([&](shell::WindowEvent& e) {
      if (e.kind() != shell::WindowEventKind::kCloseRequested) return;
      ++close_requests;
      if (prevent) e.prevent_close();
    });
    HWND w = FindWindowW(shell::win::kWindowClass, win::wide(title).c_str());
    // Posted so that the close messages arrive with the loop already running, not during Setup.
    app.post([&, w] {
      // Closed by the user (Alt+F4, the close button): the handler keeps the window.
      SendMessageW(w, WM_CLOSE, 0, 0);
      EXPECT_TRUE(IsWindow(w));
      EXPECT_EQ(close_requests, 1);
      // Without a handler that prevents it the window goes, and with the last window the app.
      prevent = false;
      // Posted rather than sent: this close happens inside the loop, which then ends with code 0
      // when the last window goes.
      PostMessageW(w, WM_CLOSE, 0, 0);
    });
    return {};
  });
  // Both closes reached the handler; only the first was prevented.
  EXPECT_EQ(close_requests, 2);
  EXPECT_EQ(run.code, 0);
}

TEST(WindowWin, ShowUnminimizeAndFocusBringTheWindowBack) {
  const std::string title = unique("reveal");
  run_app(main_config(title), [&](shell::App& app) -> Result<void> {
    auto window = app.get_window("main");
    HWND w = FindWindowW(shell::win::kWindowClass, win::wide(title).c_str());
    // A second top-level window, used to take the foreground away from the main window.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                                 300, 200, nullptr, nullptr, nullptr, nullptr);
    struct Case {
      const char* name;
      std::function<void()> arrange;
    } cases[] = {
        {"hidden", [&] { (void)window->hide(); }},
        {"minimised", [&] { ShowWindow(w, SW_MINIMIZE); }},
        {"hidden while minimised", [&] { ShowWindow(w, SW_MINIMIZE), (void)window->hide(); }},
        {"behind another", [&] { SetForegroundWindow(other); }},
    };
    // Each case starts from whatever state the previous case left behind.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      c.arrange();
      // Lets the messages caused by arrange be processed before the state is checked.
      pump_for(50);
      // The arrange step must really have hidden, minimised or backgrounded the window, otherwise
      // the case proves nothing.
      EXPECT_FALSE(IsWindowVisible(w) && !IsIconic(w) && GetForegroundWindow() == w);
      app::reveal_main_window(app);
      EXPECT_TRUE(IsWindowVisible(w));
      EXPECT_FALSE(IsIconic(w));
      EXPECT_EQ(GetForegroundWindow(), w);
      EXPECT_TRUE(window->is_visible());
      EXPECT_FALSE(window->is_minimized());
    }
    // Revealing a maximised window in front changes nothing.
    ShowWindow(w, SW_MAXIMIZE);
    app::reveal_main_window(app);
    EXPECT_TRUE(IsZoomed(w));
    DestroyWindow(other);
    app.request_exit(0);
    return {};
  });
}

TEST(WindowWin, WorkPostedFromAnotherThreadRunsOnTheLoop) {
  DWORD ui = 0, ran_on = 0;
  auto run = run_app(main_config(unique("post")), [&](shell::App& app) -> Result<void> {
    ui = GetCurrentThreadId();
    // join waits until post has returned on the other thread, so the work is queued before Setup
    // returns.
    std::thread([&] {
      app.post([&] {
        ran_on = GetCurrentThreadId();
        app.request_exit(3);
      });
    }).join();
    return {};
  });
  EXPECT_EQ(run.code, 3);
  // The work ran on the thread that ran Setup, which is the loop's thread.
  EXPECT_EQ(ran_on, ui);
}

// The loop's message-only window on this thread.
HWND loop_window() {
  // Walks the message-only windows of class qv-loop. Several can exist in the process, so the one
  // owned by this thread is chosen.
  for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, L"qv-loop", nullptr));)
    if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) return w;
  return nullptr;
}

// Windows takes 10000 posted messages per queue; beyond that posting fails. Wine sets no such
// limit, so there the case cannot be arranged and the test is skipped.
TEST(WindowWin, ExitRequestedWhileTheLoopsQueueIsFullEndsOnTheUiThread) {
  // Twice the limit named above, so on Windows posting fails before this count is reached.
  constexpr int kEnough = 20000;
  for (bool from_other_thread : {true, false}) {
    SCOPED_TRACE(from_other_thread ? "from another thread" : "on the UI thread");
    DWORD ui = 0;
    bool filled = false, caller_returned = false;
    auto run = run_app(main_config(unique("full")), [&](shell::App& app) -> Result<void> {
      ui = GetCurrentThreadId();
      HWND loop = loop_window();
      EXPECT_TRUE(loop);
      int posted = 0;
      while (posted < kEnough && PostMessageW(loop, WM_NULL, 0, 0)) ++posted;
      // filled is true only when a post failed before reaching kEnough.
      filled = posted < kEnough;
      if (from_other_thread)
        std::thread([&] { app.request_exit(5); }).join();
      else
        app.request_exit(5);
      caller_returned = true;  // the process did not end under the caller
      return {};
    });
    // GTEST_SKIP returns from the whole test, so the second round does not run either.
    if (!filled) GTEST_SKIP() << "the system took " << kEnough << " posted messages";
    EXPECT_TRUE(caller_returned);
    EXPECT_EQ(run.code, 5);
    EXPECT_EQ(run.events, (std::vector<std::string>{"0:-", "1:5", "2:5"}));
    // Every event, including those caused by an exit requested from another thread, was heard on
    // the UI thread.
    EXPECT_EQ(run.threads, (std::vector<DWORD>{ui, ui, ui}));
  }
}

TEST(WindowWin, CloseMessagesToTheLoopWindowAreIgnored) {
  auto run = run_app(main_config(unique("loop-close")), [&](shell::App& app) -> Result<void> {
    HWND loop = loop_window();
    EXPECT_TRUE(loop);
    // The loop window survives WM_CLOSE, shown by the IsWindow check right after.
    SendMessageW(loop, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(loop));
    app.post([&app] { app.request_exit(4); });  // the loop still takes work
    return {};
  });
  EXPECT_EQ(run.code, 4);
}

TEST(WindowWin, FailedSetupEndsTheLoopWith101) {
  testing::internal::CaptureStderr();
  auto run = run_app(main_config(unique("fatal")),
                     [](shell::App&) -> Result<void> { return fail("no tray"); });
  std::string err = testing::internal::GetCapturedStderr();
  // A Setup that returns a failure ends the loop with 101, and the failure's text is printed to
  // stderr.
  EXPECT_EQ(run.code, 101);
  EXPECT_NE(err.find("no tray"), std::string::npos) << err;
}

// ---------------------------------------------------------------------------------------------
// The tray icon.

struct TrayRig {
  // Builds a real tray over a FakeApp. Icon events and chosen menu ids are collected into vectors
  // for the tests to inspect.
  test::Log log;
  test::FakeApp app{context_with(unique("qv-tray")), log};
  std::vector<TrayEvent> events;
  std::vector<std::string> menu_events;
  std::unique_ptr<shell::Tray> tray;
  HWND window = nullptr;

  TrayRig() {
    shell::TraySpec spec;
    spec.id = "main-tray";
    spec.icon = Icon{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0x80)};
    // Only autostart has true in the fourth field, and the menu tests see it as the only checked
    // item.
    spec.menu = {{"show", "显示栖禾小筑", true, std::nullopt, std::nullopt},
                 {"autostart", "开机自启", true, true, std::nullopt},
                 {"quit", "退出", true, std::nullopt, std::nullopt}};
    spec.on_event = [this](shell::Tray&, const TrayEvent& e) { events.push_back(e); };
    spec.on_menu = [this](shell::App&, const std::string& id) { menu_events.push_back(id); };
    auto made = shell::win::create_tray(app, std::move(spec));
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message);
    if (made.ok()) tray = std::move(made).value();
    // tray_window gives the window that receives the icon's callback messages.
    if (tray) window = shell::win::tray_window(*tray);
  }
  // Delivers a mouse message the way the shell does: the callback message with the icon id in
  // wParam and the mouse message in lParam.
  LRESULT send(UINT mouse) {
    return SendMessageW(window, shell::win::kTrayCallback, shell::win::kTrayIconId, mouse);
  }
  // NIM_MODIFY with no flags set succeeds only while the shell holds an icon for this window and
  // id.
  bool icon_known_to_the_shell() {
    NOTIFYICONDATAW probe{};
    probe.cbSize = sizeof(probe);
    probe.hWnd = window;
    probe.uID = shell::win::kTrayIconId;
    return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
  }
};

TEST(TrayWin, CallbackMessagesMapToTrayEvents) {
  TrayRig rig;
  ASSERT_TRUE(rig.window);
  struct Case {
    UINT message;
    TrayEventKind kind;
    shell::MouseButton button;
    shell::ButtonState state;
  } cases[] = {
      {WM_LBUTTONDOWN, TrayEventKind::kClick, shell::MouseButton::kLeft, shell::ButtonState::kDown},
      {WM_LBUTTONUP, TrayEventKind::kClick, shell::MouseButton::kLeft, shell::ButtonState::kUp},
      {WM_LBUTTONDBLCLK, TrayEventKind::kDoubleClick, shell::MouseButton::kLeft, {}},
      {WM_RBUTTONDOWN, TrayEventKind::kClick, shell::MouseButton::kRight,
       shell::ButtonState::kDown},
      {WM_RBUTTONDBLCLK, TrayEventKind::kDoubleClick, shell::MouseButton::kRight, {}},
      {WM_MBUTTONDOWN, TrayEventKind::kClick, shell::MouseButton::kMiddle,
       shell::ButtonState::kDown},
      {WM_MBUTTONUP, TrayEventKind::kClick, shell::MouseButton::kMiddle, shell::ButtonState::kUp},
      {WM_MBUTTONDBLCLK, TrayEventKind::kDoubleClick, shell::MouseButton::kMiddle, {}},
  };
  // Each event must carry this cursor position, as read when the message is handled, not a
  // position packed into the message.
  SetCursorPos(321, 456);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    rig.events.clear();
    rig.send(c.message);
    ASSERT_EQ(rig.events.size(), 1u);
    const auto& e = rig.events[0];
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.button, c.button);
    // Double clicks carry no button state, so the state is checked only for clicks.
    if (c.kind == TrayEventKind::kClick) {
      EXPECT_EQ(e.state, c.state);
    }
    EXPECT_EQ(e.id, "main-tray");
    EXPECT_EQ(e.x, 321);
    EXPECT_EQ(e.y, 456);
  }
  // A left release opens no menu: nothing was chosen although a key waits.
  PostMessageW(rig.window, WM_KEYDOWN, VK_RETURN, 0);
  rig.send(WM_LBUTTONUP);
  pump_for(50);
  EXPECT_TRUE(rig.menu_events.empty());
  // Another icon id on the same window is not ours.
  rig.events.clear();
  // wParam 77 is not kTrayIconId, so the message produces no event.
  SendMessageW(rig.window, shell::win::kTrayCallback, 77, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(rig.events.empty());
}

TEST(TrayWin, PointerEntersMovesOnlyWhenItMovedAndLeaves) {
  TrayRig rig;
  ASSERT_TRUE(rig.window);
  SetCursorPos(200, 200);
  // The first move produces Enter.
  rig.send(WM_MOUSEMOVE);
  rig.send(WM_MOUSEMOVE);  // same place: no event
  SetCursorPos(201, 200);
  rig.send(WM_MOUSEMOVE);
  ASSERT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.events[0].kind, TrayEventKind::kEnter);
  EXPECT_EQ(rig.events[1].kind, TrayEventKind::kMove);
  EXPECT_EQ(rig.events[1].x, 201);
  SetCursorPos(900, 700);
  // Leave arrives without any further callback message once the cursor is away from the icon.
  EXPECT_TRUE(wait_until([&] { return rig.events.size() == 3; }, 10000));
  EXPECT_EQ(rig.events.back().kind, TrayEventKind::kLeave);
}

// What the open menu looked like, read from inside its modal loop.
struct OpenMenu {
  // Filled by inspect_open_menu: the popup's screen rectangle and each item's state by position.
  // keys_down is the number of Down presses before Enter, and 0 means dismiss with Escape.
  RECT rect{};
  std::vector<UINT> states;
  int keys_down = 0;
};
// Set only around a single send; the timer callback does nothing while it is null.
OpenMenu* g_open_menu = nullptr;

// Runs inside the menu's modal loop on every timer tick until the popup exists. It then kills its
// own timer, records the popup and its item states, and queues the keys that choose an item or
// dismiss the menu.
void CALLBACK inspect_open_menu(HWND, UINT, UINT_PTR id, DWORD) {
  HWND popup = FindWindowW(L"#32768", nullptr);
  if (!popup || !g_open_menu) return;
  KillTimer(nullptr, id);
  GetWindowRect(popup, &g_open_menu->rect);
  auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
  for (int i = 0; menu && i < GetMenuItemCount(menu); ++i)
    g_open_menu->states.push_back(GetMenuState(menu, i, MF_BYPOSITION));
  // Keys are posted to the foreground window, where the modal loop reads them.
  HWND owner = GetForegroundWindow();
  for (int i = 0; i < g_open_menu->keys_down; ++i) PostMessageW(owner, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(owner, WM_KEYDOWN, g_open_menu->keys_down ? VK_RETURN : VK_ESCAPE, 0);
}

TEST(TrayWin, MenuOpensAtThePointerOnRightReleaseAndActsOnTheChosenItem) {
  TrayRig rig;
  ASSERT_TRUE(rig.window);
  struct Case {
    int downs;
    std::vector<std::string> menu_events;
    bool checked_while_open;  // autostart's mark, as left by the activations before
  } cases[] = {
      {0, {}, true},  // dismissed
      {1, {"show"}, true}, {2, {"autostart"}, true}, {2, {"autostart"}, false}, {3, {"quit"}, true},
  };
  // Order matters: each autostart activation flips its mark. The second autostart case therefore
  // opens with the mark cleared, and the quit case sees it set again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.downs);
    rig.menu_events.clear();
    rig.events.clear();
    OpenMenu open;
    open.keys_down = c.downs;
    g_open_menu = &open;
    // The menu must open with its left edge and its bottom at this cursor position.
    SetCursorPos(400, 600);
    SetTimer(nullptr, 0, 50, inspect_open_menu);
    rig.send(WM_RBUTTONUP);  // returns once the menu has closed
    g_open_menu = nullptr;
    ASSERT_EQ(rig.events.size(), 1u);  // the click itself comes first
    EXPECT_EQ(rig.events[0].button, shell::MouseButton::kRight);
    EXPECT_EQ(open.rect.left, 400);
    EXPECT_EQ(open.rect.bottom, 600);
    EXPECT_EQ(rig.menu_events, c.menu_events);
    // Labels and marks as built; the mark of autostart as left by the activations so far.
    ASSERT_EQ(open.states.size(), 3u);
    EXPECT_FALSE(open.states[0] & MF_CHECKED);
    EXPECT_EQ((open.states[1] & MF_CHECKED) != 0, c.checked_while_open);
    EXPECT_FALSE(open.states[2] & MF_CHECKED);
  }
  // set_checked changes the mark without a menu event.
  rig.menu_events.clear();
  // set_checked changes the mark without going through on_menu.
  rig.tray->set_checked("autostart", false);
  OpenMenu open;
  g_open_menu = &open;
  SetTimer(nullptr, 0, 50, inspect_open_menu);
  rig.send(WM_RBUTTONUP);
  g_open_menu = nullptr;
  ASSERT_EQ(open.states.size(), 3u);
  EXPECT_FALSE(open.states[1] & MF_CHECKED);
  EXPECT_TRUE(rig.menu_events.empty());
}

TEST(TrayWin, CheckMarkFlipsOnActivation) {
  TrayRig rig;
  ASSERT_TRUE(rig.window);
  std::vector<bool> marks;
  for (int round = 0; round < 3; ++round) {
    OpenMenu open;
    // Two Downs select autostart, the second item.
    open.keys_down = round < 2 ? 2 : 0;  // activate autostart twice, then only look
    g_open_menu = &open;
    SetTimer(nullptr, 0, 50, inspect_open_menu);
    rig.send(WM_RBUTTONUP);
    g_open_menu = nullptr;
    ASSERT_EQ(open.states.size(), 3u);
    marks.push_back(open.states[1] & MF_CHECKED);
  }
  // Seen while open: checked as created, then flipped by the first activation, then back.
  EXPECT_EQ(marks, (std::vector<bool>{true, false, true}));
}

TEST(TrayWin, TaskbarCreatedAddsTheIconAgain) {
  TrayRig rig;
  ASSERT_TRUE(rig.window);
  ASSERT_TRUE(rig.icon_known_to_the_shell());
  // The shell restarts and forgets every icon.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof(gone);
  gone.hWnd = rig.window;
  gone.uID = shell::win::kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_FALSE(rig.icon_known_to_the_shell());
  // TaskbarCreated is a registered message; when it arrives the tray adds its icon again.
  SendMessageW(rig.window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(rig.icon_known_to_the_shell());
}

// A notification area that refuses icons until told otherwise, and records every offer.
struct FakeArea final : shell::win::NotificationArea {
  // Tests flip this to make later adds succeed.
  bool accepting = false;
  bool takes_while_refusing = false;  // a busy shell that reports a refusal for an icon it took
  bool holds = false;
  std::vector<std::string> calls;
  // Records each offer. holds becomes true when the icon is accepted, or when a busy shell takes
  // it anyway. Returns only whether the add was reported as accepted.
  bool add(NOTIFYICONDATAW&) override {
    calls.push_back(accepting ? "add" : "add refused");
    holds = holds || accepting || takes_while_refusing;
    return accepting;
  }
  // Succeeds only while an icon is held; the test of an icon taken despite a refusal relies on
  // this.
  bool modify(NOTIFYICONDATAW&) override {
    calls.push_back(holds ? "modify" : "modify refused");
    return holds;
  }
  // Reports success only if something was held, and clears holds either way.
  bool remove(NOTIFYICONDATAW&) override {
    calls.push_back("remove");
    return std::exchange(holds, false);
  }
  // Counts refused adds only.
  size_t offers() const { return std::count(calls.begin(), calls.end(), "add refused"); }
};

struct RetryRig {
  test::Log log;
  test::FakeApp app{context_with(unique("qv-retry")), log};
  std::shared_ptr<FakeArea> area = std::make_shared<FakeArea>();
  std::unique_ptr<shell::Tray> tray;
  HWND window = nullptr;
  std::vector<std::string> menu_events;

  void create(shell::win::TrayRetry retry) {
    shell::TraySpec spec;
    spec.id = "main-tray";
    spec.icon = Icon{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0x80)};
    spec.menu = {{"show", "显示栖禾小筑", true, std::nullopt, std::nullopt}};
    spec.on_menu = [this](shell::App&, const std::string& id) { menu_events.push_back(id); };
    // The fake area stands in for the shell, and retry sets how the refused icon is offered again.
    auto made = shell::win::create_tray(app, std::move(spec), area, retry);
    ASSERT_TRUE(made.ok()) << "a refused icon must not fail the tray";
    tray = std::move(made).value();
    window = shell::win::tray_window(*tray);
  }
  void taskbar_created() { SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0); }
};

TEST(TrayWin, RefusedIconIsOfferedAgainUntilTheAttemptsRunOutThenOnTaskbarCreated) {
  RetryRig rig;
  testing::internal::CaptureStderr();
  rig.create({30, 3});
  // The first offer and three more on the timer; then it waits for the taskbar.
  EXPECT_TRUE(wait_until([&] { return rig.area->offers() == 4; }, 10000));
  // No fifth offer comes on the timer once the attempts are used up.
  pump_for(300);
  EXPECT_EQ(rig.area->offers(), 4u);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("refused the tray icon"), std::string::npos) << said;
  EXPECT_NE(said.find("still refuses"), std::string::npos) << said;

  // The menu works without the icon being shown.
  PostMessageW(rig.window, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(rig.window, WM_KEYDOWN, VK_RETURN, 0);
  // Sent, so by the time it returns the menu has opened, read the queued keys and closed.
  SendMessageW(rig.window, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_RBUTTONUP);
  EXPECT_EQ(rig.menu_events, std::vector<std::string>{"show"});

  // The taskbar starts, still busy: refused again, so offered again on the timer until taken.
  rig.taskbar_created();
  // TaskbarCreated triggers one refused offer straight away, within SendMessageW.
  EXPECT_EQ(rig.area->offers(), 5u);
  // From now on adds succeed, and the retry timer keeps offering until holds is true.
  rig.area->accepting = true;
  EXPECT_TRUE(wait_until([&] { return rig.area->holds; }, 10000));
  const size_t calls = rig.area->calls.size();
  // No calls of any kind follow once the icon is held.
  pump_for(200);
  EXPECT_EQ(rig.area->calls.size(), calls) << "offered after it was taken";
  // Destroying the tray removes the icon, and remove finds it held.
  rig.tray.reset();
  EXPECT_EQ(rig.area->calls.back(), "remove");
  EXPECT_FALSE(rig.area->holds);
}

TEST(TrayWin, IconTakenDespiteAReportedRefusalIsNotOfferedAgain) {
  RetryRig rig;
  rig.area->takes_while_refusing = true;
  rig.create({30, 3});
  pump_for(300);
  // One refused add followed by one successful modify, and no further offers.
  EXPECT_EQ(rig.area->calls, (std::vector<std::string>{"add refused", "modify"}));
}

TEST(TrayWin, CloseMessageLeavesTheIconAndItsWindow) {
  TrayRig rig;
  ASSERT_TRUE(rig.window);
  // WM_CLOSE to the tray window destroys neither the window nor the icon.
  SendMessageW(rig.window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(rig.window));
  EXPECT_TRUE(rig.icon_known_to_the_shell());
  rig.events.clear();
  rig.send(WM_LBUTTONDBLCLK);
  EXPECT_EQ(rig.events.size(), 1u);
}

TEST(TrayWin, DoubleClickRevealsThroughTheProgramsHandler) {
  test::Log log;
  test::FakeApp app(context_with(unique("qv-dbl")), log);
  auto& main = app.add_window("main");
  // The main window starts hidden and minimised, so revealing it has work to do.
  main.visible = false;
  main.minimized = true;
  shell::TraySpec spec;
  spec.id = "main-tray";
  spec.icon = Icon{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0x80)};
  spec.on_event = app::tray_icon_handler;
  spec.on_menu = app::tray_menu_handler;
  auto tray = shell::win::create_tray(app, std::move(spec));
  ASSERT_TRUE(tray.ok());
  HWND w = shell::win::tray_window(**tray);
  SendMessageW(w, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_LBUTTONUP);
  // A left release through the program's handler does nothing.
  EXPECT_TRUE(log.empty());
  SendMessageW(w, shell::win::kTrayCallback, shell::win::kTrayIconId, WM_MBUTTONDBLCLK);
  // A middle double click reveals the window: show, unminimize, then focus, in that order.
  EXPECT_EQ(log, (test::Log{"main.show", "main.unminimize", "main.set_focus"}));
}

// ---------------------------------------------------------------------------------------------
// The hand-over window of the first instance.

struct HandoverRig {
  // The id determines the names of the mutex, window class and window title. It is unique per rig,
  // so rigs never see each other's instance.
  std::string id = unique("qv-handover");
  test::Log log;
  test::FakeApp app{context_with(id), log};
  std::vector<std::pair<std::vector<std::string>, std::string>> launches;
  single_instance::Names names = single_instance::names_for(id);

  // Returns nullopt when this is the first instance, the outcome's code otherwise, and -1 if
  // initialize failed.
  std::optional<int> start() {
    auto facility = app::make_single_instance_facility(
        [this](shell::App& a, std::vector<std::string> args, std::string cwd) {
          // The launch callback must receive the same app the facility was initialised with.
          EXPECT_EQ(&a, &app);
          launches.emplace_back(std::move(args), std::move(cwd));
        });
    auto outcome = facility->initialize(app);
    EXPECT_TRUE(outcome.ok());
    return outcome.ok() ? *outcome : std::optional<int>(-1);
  }
  HWND window() {
    return FindWindowW(win::wide(names.window_class).c_str(),
                       win::wide(names.window_title).c_str());
  }
  // Sends WM_COPYDATA to the hand-over window. SendMessageW blocks until the message is handled
  // and returns the window's answer.
  LRESULT copy(ULONG_PTR format, const void* data, DWORD size) {
    COPYDATASTRUCT cds{format, size, const_cast<void*>(data)};
    return SendMessageW(window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  }
};

TEST(HandoverWindow, FirstInstanceCreatesTheWindowAsFixed) {
  HandoverRig rig;
  EXPECT_EQ(rig.start(), std::nullopt);
  HWND w = rig.window();
  ASSERT_TRUE(w);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE)), 0x080800A0u);
  // The system adds WS_CLIPSIBLINGS to every top-level window.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS},
            0x90000000u);
  EXPECT_NE(GetWindowLongPtrW(w, GWLP_USERDATA), 0);
  // Created on the calling thread, so this thread's SendMessageW calls run its window procedure
  // directly.
  EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  ASSERT_TRUE(
      GetClassInfoExW(GetModuleHandleW(nullptr), win::wide(rig.names.window_class).c_str(), &wc));
  EXPECT_EQ(wc.style, 0u);
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.cbWndExtra, 0);
  EXPECT_EQ(wc.hIcon, nullptr);
  EXPECT_EQ(wc.hCursor, nullptr);
  EXPECT_EQ(wc.hbrBackground, nullptr);
  EXPECT_EQ(wc.lpszMenuName, nullptr);
  // The mutex exists now, owned by this instance.
  win::OwnedHandle m(OpenMutexW(SYNCHRONIZE, FALSE, win::wide(rig.names.mutex).c_str()));
  EXPECT_TRUE(m);
}

TEST(HandoverWindow, CopyDataFormatsAreAnsweredWithOneAndOthersIgnored) {
  HandoverRig rig;
  rig.start();
  ASSERT_TRUE(rig.window());
  // 19 bytes with no trailing NUL. Format 1543 splits them at NULs: the first field is the
  // directory, the rest are arguments, and the lone 0xFF byte comes back as U+FFFD.
  const std::string nul("C:\\d\0C:\\q.exe\0a|b\0\xff", 19);
  // Format 1542 splits at pipes: the first field is the directory, and the last field stops at the
  // first NUL, so "tail" is dropped.
  const std::string pipe("C:\\d|q.exe|a\0tail", 17);
  struct Case {
    const char* name;
    ULONG_PTR format;
    const void* data;
    DWORD size;
    bool handled;
    std::vector<std::string> args;
    std::string cwd;
  } cases[] = {
      {"1543", 1543, nul.data(), DWORD(nul.size()), true, {"C:\\q.exe", "a|b", "\uFFFD"}, "C:\\d"},
      {"1542", 1542, pipe.data(), DWORD(pipe.size()), true, {"q.exe", "a"}, "C:\\d"},
      {"empty", 1543, nul.data(), 0, true, {}, ""},
      {"no data", 1543, nullptr, 0, true, {}, ""},
      {"other id", 1544, nul.data(), DWORD(nul.size()), false, {}, ""},
      {"high bits", (ULONG_PTR{1} << 32) | 1543, nul.data(), DWORD(nul.size()), false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.launches.clear();
    // Every case answers 1, handled or not. The high-bits case shows that the full pointer-width
    // format is compared, not only its low 32 bits.
    EXPECT_EQ(rig.copy(c.format, c.data, c.size), 1);
    ASSERT_EQ(rig.launches.size(), c.handled ? 1u : 0u);
    if (c.handled) {
      EXPECT_EQ(rig.launches[0].first, c.args);
      EXPECT_EQ(rig.launches[0].second, c.cwd);
    }
  }
}

TEST(HandoverWindow, LaterLaunchHandsItsDirectoryAndCommandLineOverAndEnds) {
  HandoverRig first;
  first.start();
  // A second start with the same identifier: the mutex exists, so it hands over and ends with 0.
  test::Log log;
  test::FakeApp second(context_with(first.id), log);
  // This callback must never run: the second facility hands over and receives nothing.
  auto facility = app::make_single_instance_facility(
      [](shell::App&, std::vector<std::string>, std::string) { ADD_FAILURE(); });
  auto outcome = facility->initialize(second);
  ASSERT_TRUE(outcome.ok());
  // Code 0 tells the second start to end.
  EXPECT_EQ(*outcome, std::optional<int>(0));
  ASSERT_EQ(first.launches.size(), 1u);
  wchar_t dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, dir);
  // The first instance receives the second instance's current directory.
  EXPECT_EQ(first.launches[0].second, win::narrow(dir));
  ASSERT_FALSE(first.launches[0].first.empty());
  // The first argument is the path of this test program.
  EXPECT_NE(first.launches[0].first[0].find("shell_win_tests"), std::string::npos);
}

TEST(HandoverWindow, CloseMessageLeavesTheWindowReceiving) {
  HandoverRig rig;
  rig.start();
  HWND w = rig.window();
  ASSERT_TRUE(w);
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(rig.window(), w);
  // Still answers and still delivers one launch after WM_CLOSE.
  EXPECT_EQ(rig.copy(1543, "C:\\d", 4), 1);
  EXPECT_EQ(rig.launches.size(), 1u);
}

TEST(HandoverWindow, WindowGoesWithTheApplication) {
  std::string id;
  HWND w = nullptr;
  {
    HandoverRig rig;
    id = rig.id;
    rig.start();
    w = rig.window();
    ASSERT_TRUE(w);
  }
  // Destroying the rig at the end of the block is what removed the window.
  EXPECT_FALSE(IsWindow(w));
  // The mutex was released and closed: a new start is a first instance again.
  test::Log log;
  test::FakeApp again(context_with(id), log);
  // An empty launch callback is enough, because a first instance receives nothing in this test.
  auto outcome = app::make_single_instance_facility({})->initialize(again);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Icons, threads, paths.

// The reference image of the icon group at a size, as raw RGBA made by the build.
std::vector<uint8_t> reference_rgba(int size) {
  std::ifstream in(
      win::narrow(windows_path(QV_ICON_REFERENCE_DIR)) + "\\icon-" + std::to_string(size) + ".rgba",
      std::ios::binary);
  // Reads the whole file. A missing file yields an empty vector, which then fails the size check
  // in expect_same_image.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Counts pixels whose alpha differs by more than 1, or whose red, green or blue differs by more
// than 1 where the reference alpha is above 0. Each pixel counts at most once. Example: a
// reference of alpha 0 and RGB (0,0,0) against an icon of alpha 1 and RGB (200,0,0) counts as no
// difference.
void expect_same_image(const Icon& icon, int size) {
  ASSERT_EQ(icon.width, static_cast<uint32_t>(size));
  ASSERT_EQ(icon.height, static_cast<uint32_t>(size));
  auto ref = reference_rgba(size);
  ASSERT_EQ(ref.size(), icon.rgba.size());
  size_t differing = 0;
  for (size_t i = 0; i < ref.size(); i += 4) {
    if (std::abs(ref[i + 3] - icon.rgba[i + 3]) > 1) ++differing;
    // Colour only counts where the pixel shows.
    else if (ref[i + 3] > 0)
      for (int k = 0; k < 3; ++k)
        if (std::abs(ref[i + k] - icon.rgba[i + k]) > 1) {
          ++differing;
          break;
        }
  }
  EXPECT_EQ(differing, 0u);
}

TEST(IconWin, DefaultWindowIconIsTheGroupImageAtTheLargeIconSize) {
  for (int size : {16, 32, 48, 256}) {
    SCOPED_TRACE(size);
    // load_icon_resource must give the group's image at each requested size.
    auto icon = platform::load_icon_resource(size, size);
    ASSERT_TRUE(icon);
    expect_same_image(*icon, size);
  }
  // Wine reports 32 as the large-icon size at the default resolution.
  ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
  auto icon = platform::load_default_window_icon();
  ASSERT_TRUE(icon);
  expect_same_image(*icon, 32);
}

// The display's resolution for processes started while it lives (Wine reads it at start-up);
// the previous setting comes back afterwards.
class DisplayDpi {
 public:
  // Saves the current LogPixels value if one exists, then writes the new value.
  explicit DisplayDpi(DWORD dpi) {
    DWORD size = sizeof(old_);
    had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &old_,
                        &size) == ERROR_SUCCESS;
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
  }
  // Restores the saved value, or deletes the value when there was none before.
  ~DisplayDpi() {
    if (had_)
      RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &old_, sizeof(old_));
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
  }

 private:
  static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
  DWORD old_ = 0;
  bool had_ = false;
};

TEST(IconWin, DefaultWindowIconFollowsTheLargeIconMetric) {
  // The test runs itself again as a child process, and this variable selects the child's branch.
  if (const char* want = std::getenv("QV_EXPECT_ICON_SIZE")) {
    // In the child process started below.
    const int size = std::atoi(want);
    ASSERT_EQ(GetSystemMetrics(SM_CXICON), size);
    auto icon = platform::load_default_window_icon();
    ASSERT_TRUE(icon);
    expect_same_image(*icon, size);
    return;
  }
  // At 144 dpi the large-icon size is 48: the icon must be the group's 48-pixel image.
  DisplayDpi dpi(144);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Set only around starting the child, and cleared right after, so this process does not keep it.
  SetEnvironmentVariableW(L"QV_EXPECT_ICON_SIZE", L"48");
  Process child(self, L"--gtest_filter=IconWin.DefaultWindowIconFollowsTheLargeIconMetric");
  SetEnvironmentVariableW(L"QV_EXPECT_ICON_SIZE", nullptr);
  ASSERT_TRUE(child.started());
  // Exit code 0 from the child means its assertions held.
  EXPECT_EQ(child.wait(60000), std::optional<DWORD>(0));
}

TEST(IconWin, RgbaRoundTripsThroughAnIconHandle) {
  // A 3x2 image of 24 bytes with alphas 255, 128, 0, 4, 255 and 9. Exact equality means partial
  // and zero alpha, and colour under zero alpha, survive unchanged.
  Icon in{3, 2, {255, 0, 0, 255, 0,  255, 0,  128, 0, 0, 255, 0,
                 1,   2, 3, 4,   10, 20,  30, 255, 9, 9, 9,   9}};
  win::OwnedIcon handle = platform::icon_to_handle(in);
  ASSERT_TRUE(handle);
  auto out = platform::icon_from_handle(handle.get(), 3, 2);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->rgba, in.rgba);
  // Three bytes do not fill a 4x4 RGBA image, so no handle is made.
  EXPECT_FALSE(platform::icon_to_handle(Icon{4, 4, {1, 2, 3}}));
}

TEST(ThreadWin, ContextThreadHasItsStackReserved) {
  ULONG_PTR low = 0, high = 0;
  DWORD thread = 0;
  // Runs the body on a new thread reserving 8 MiB. The stack limits measured there must span at
  // least that much.
  auto done = platform::run_on_thread_with_stack(8u << 20, [&] {
    GetCurrentThreadStackLimits(&low, &high);
    thread = GetCurrentThreadId();
  });
  ASSERT_TRUE(done.ok());
  EXPECT_NE(thread, GetCurrentThreadId());
  EXPECT_GE(high - low, 8u << 20);
}

// A URL scheme of this test whose handler, a command interpreter, writes the URL it was given to
// a file; removed again afterwards. Machine-wide: Wine reads the classes only there.
class RecordingScheme {
 public:
  // The handler runs cmd.exe, which echoes the quoted URL into out_. opened() then strips the
  // trailing CR or spaces and the surrounding quotes.
  RecordingScheme() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    out_ = std::wstring(temp) + L"qv-opened-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    // Removes any leftover file, so opened() cannot match an older write.
    DeleteFileW(out_.c_str());
    key_ = L"Software\\Classes\\" + scheme_;
    const std::wstring command = L"cmd.exe /c echo \"%1\">\"" + out_ + L"\"";
    const std::wstring marker = L"URL:qv test";
    // Sizes are in bytes and include the terminating NUL, hence (size + 1) * 2 for UTF-16. The
    // empty string below is 2 bytes, just its NUL.
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_.c_str(), nullptr, REG_SZ, marker.c_str(),
                    DWORD((marker.size() + 1) * 2));
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_.c_str(), L"URL Protocol", REG_SZ, L"", 2);
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, (key_ + L"\\shell\\open\\command").c_str(), nullptr, REG_SZ,
                    command.c_str(), DWORD((command.size() + 1) * 2));
  }
  ~RecordingScheme() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    DeleteFileW(out_.c_str());
  }
  std::string url(const std::string& rest) const { return win::narrow(scheme_) + ":" + rest; }
  std::string opened() const {
    std::ifstream in(win::narrow(out_));
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
      line = line.substr(1, line.size() - 2);
    return line;
  }

 private:
  std::wstring scheme_ = L"qv-test-open";
  std::wstring key_, out_;
};

TEST(OpenerWin, UrlGoesToTheSchemesRegisteredHandler) {
  RecordingScheme scheme;
  const std::string url = scheme.url("hello/world?x=1&y=2");
  auto opened = platform::open_url(url);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // The handler runs on its own, so the file is polled for up to 30 seconds.
  EXPECT_TRUE(wait_until([&] { return scheme.opened() == url; }, 30000)) << scheme.opened();
  EXPECT_FALSE(platform::open_url("").ok());
  EXPECT_FALSE(platform::reveal_item_in_dir("").ok());
  // An address nothing handles is a failure with the system's message.
  auto unknown = platform::open_url("qv-no-such-scheme-" + std::to_string(GetTickCount64()) + ":x");
  ASSERT_FALSE(unknown.ok());
  EXPECT_FALSE(unknown.error().message.empty());
}

TEST(PathsWin, ExecutablePathAndProfileFolder) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe.ok());
  EXPECT_NE(exe->find("shell_win_tests.exe"), std::string::npos);
  // The WebView data folder is the identifier directly under LOCALAPPDATA.
  auto dir = shell::win::webview_data_directory(*context_with("com.pinecourt.quorvale"));
  ASSERT_TRUE(dir);
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  ASSERT_TRUE(local);
  EXPECT_EQ(*dir, std::wstring(local) + L"\\com.pinecourt.quorvale");
}

}  // namespace
}  // namespace qv::wintest
