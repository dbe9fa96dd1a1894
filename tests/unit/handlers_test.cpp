/*
 * Tests the application's setup hook, tray menu, tray icon events and main-window presentation
 * against the fake shell. `Rig` builds an app with a "main" window and a fake launch-at-login
 * service that share one log. Cases then compare the exact sequence of logged calls. The output of
 * `kNoTrayHostNotice` is checked by capturing stderr.
 */
#include "app/handlers.h"

#include <gtest/gtest.h>

#include "core/launch_at_login_xdg.h"
#include "fake_shell.h"
#include "memory_file_system.h"

namespace qv::test {
namespace {

// The 1×1 default icon is what the tray spec must copy.
std::shared_ptr<const AppContext> context() {
  auto ctx = std::make_shared<AppContext>();
  ctx->default_window_icon = Icon{1, 1, {0, 0, 0, 255}};
  return ctx;
}

// An application with `main` and a launch-at-login service the case prepares.
struct Rig {
  // Declared before `app` and `launch_at_login`, which keep references to it, so members must stay
  // in this order.
  Log log;
  FakeApp app{context(), log};
  FakeWindow& main = app.add_window("main");
  std::shared_ptr<FakeLaunchAtLogin> launch_at_login = std::make_shared<FakeLaunchAtLogin>(log);

  // Registers the fake under `LaunchAtLogin`, where the setup hook and the toggle find it.
  Rig() { app.manage<LaunchAtLogin>(launch_at_login); }

  // Runs the setup hook, then forgets what it logged.
  FakeTray& set_up() {
    // Clearing the log leaves each case only the calls made after setup.
    EXPECT_TRUE(app::setup_hook(app));
    log.clear();
    return *app.tray();
  }
};

// Setup switches launch-at-login on only when a successful query says it is off. The tray mark
// reflects the real state afterwards: a failed query or a failed enable leaves it unchecked.
TEST(SetupHook, SwitchesLaunchAtLoginOnAndMarksWhatIsTrue) {
  struct Case {
    const char* name;
    bool enabled, fail_query, fail_write;
    bool enable_called, mark;
  } cases[] = {
      {"first start: off -> enabled", false, false, false, true, true},
      {"already on: left alone", true, false, false, false, true},
      {"failing query enables nothing", false, true, false, false, false},
      {"enable fails: mark stays off", false, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.launch_at_login->enabled = c.enabled;
    rig.launch_at_login->fail_query = c.fail_query;
    rig.launch_at_login->fail_write = c.fail_write;
    ASSERT_TRUE(app::setup_hook(rig.app));
    // `std::count` gives 0 or 1, compared against the bool flag.
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "launch_at_login.enable"),
              c.enable_called);
    EXPECT_EQ(rig.app.tray()->marks["autostart"], c.mark);
    // Exactly one window-event handler, the close-to-tray one, must be attached.
    EXPECT_EQ(rig.main.handlers.size(), 1u) << "close-to-tray attached";
  }
}

// A real launch-at-login entry switched off outside the program is switched on at the next start.
TEST(SetupHook, SwitchedOffEntryIsSwitchedOnAtNextStart) {
  // The entry on disk is marked `Hidden=true` with a stale command. Setup must rewrite the whole
  // file to the standard entry for the current name and path.
  const std::string path = "/h/.config/autostart/com.pinecourt.quorvale.desktop";
  auto fs = std::make_shared<MemoryFileSystem>();
  fs->files[path] = "[Desktop Entry]\nType=Application\nExec=/old/qv\nHidden=true\n";
  Log log;
  FakeApp app(context(), log);
  app.manage<LaunchAtLogin>(
      std::make_shared<xdg::LaunchAtLoginEntry>(fs, path, "栖禾小筑", "/opt/qv/quorvale-desktop"));
  ASSERT_TRUE(app::setup_hook(app));
  EXPECT_EQ(fs->files[path], xdg::launch_at_login_entry("栖禾小筑", "/opt/qv/quorvale-desktop"));
  EXPECT_TRUE(app.tray()->marks["autostart"]);
}

// The tray id, icon, menu order, labels and flags are fixed. Only "autostart" is checkable.
TEST(SetupHook, BuildsTheTrayFromTheContext) {
  Rig rig;
  ASSERT_TRUE(app::setup_hook(rig.app));
  const auto& spec = rig.app.tray()->spec;
  EXPECT_EQ(spec.id, "main-tray");
  EXPECT_EQ(spec.icon.rgba, rig.app.default_window_icon()->rgba);
  EXPECT_FALSE(spec.menu_on_left_click);
  EXPECT_FALSE(spec.tooltip);
  EXPECT_FALSE(spec.title);
  // The three items of old keep their places, ids, labels and kinds; the reset of notification
  // answers comes after them.
  ASSERT_EQ(spec.menu.size(), 4u);
  const char* ids[] = {"show", "autostart", "quit", "notify-reset"};
  const char* labels[] = {"显示栖禾小筑", "开机自启", "退出", "重置通知权限"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(spec.menu[i].id, ids[i]);
    EXPECT_EQ(spec.menu[i].label, labels[i]);
    EXPECT_TRUE(spec.menu[i].enabled);
    EXPECT_EQ(spec.menu[i].checked.has_value(), i == 1);
    EXPECT_FALSE(spec.menu[i].accelerator);
  }
}

// A failed tray creation ends setup with the tray's error before the close handler is attached.
TEST(SetupHook, TrayFailureEndsIt) {
  Rig rig;
  rig.app.fail_tray = true;
  auto done = app::setup_hook(rig.app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "tray failed");
  EXPECT_TRUE(rig.main.handlers.empty()) << "nothing attached after a failed step";
}

// The toggle queries first, writes the opposite, queries again, and marks what the second query
// returns, so the mark shows the true state. If the first query fails, nothing is written. The
// second query still runs, and the mark is cleared.
TEST(TrayMenu, LaunchAtLoginToggleActsOnTheQueriedStateAndMarksIt) {
  struct Case {
    const char* name;
    bool enabled, fail_query, fail_write;
    const char* write;  // the call the toggle makes, or nullptr
    bool enabled_after, mark;
  } cases[] = {
      {"on -> off", true, false, false, "launch_at_login.disable", false, false},
      {"off -> on", false, false, false, "launch_at_login.enable", true, true},
      {"query fails: nothing, unchecked", true, true, false, nullptr, true, false},
      {"disable fails: still on, checked", true, false, true, "launch_at_login.disable", true,
       true},
      {"enable fails: still off, unchecked", false, false, true, "launch_at_login.enable", false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    FakeTray& tray = rig.set_up();
    // Set after setup, so the toggle must act on the state as it is now, not as setup saw it.
    rig.launch_at_login->enabled = c.enabled;  // as the user or another program left it
    rig.launch_at_login->fail_query = c.fail_query;
    rig.launch_at_login->fail_write = c.fail_write;
    // The fake flips the mark before the handler runs, so the final `set_checked` is what leaves
    // the mark correct.
    tray.activate("autostart");
    Log want = {"launch_at_login.is_enabled"};
    if (c.write) want.push_back(c.write);
    want.push_back("launch_at_login.is_enabled");
    want.push_back(std::string("tray.set_checked autostart=") + (c.mark ? "1" : "0"));
    EXPECT_EQ(rig.log, want);
    EXPECT_EQ(rig.launch_at_login->enabled, c.enabled_after);
    EXPECT_EQ(tray.marks["autostart"], c.mark);
  }
}

// Item ids match exactly: different case, surrounding spaces, empty or unknown ids do nothing and
// log nothing.
TEST(TrayMenu, ItemIds) {
  const Log reveal = {"main.show", "main.unminimize", "main.set_focus"};
  struct Case {
    std::string id;
    Log want;
  } cases[] = {
      {"show", reveal}, {"quit", {"quit 0"}}, {"Show", {}},  {"QUIT", {}},
      {"", {}},         {"show ", {}},        {"other", {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.main.visible = false;
    rig.main.minimized = true;
    rig.set_up().activate(c.id);
    EXPECT_EQ(rig.log, c.want) << "'" << c.id << "'";
    EXPECT_EQ(rig.main.visible && rig.main.focused, c.want == reveal) << c.id;
  }
}

// Each event is sent twice, button down and up. Only a double click reveals, with any button.
TEST(TrayIcon, DoubleClickWithAnyButtonReveals) {
  using K = shell::TrayEventKind;
  using B = shell::MouseButton;
  struct Case {
    K kind;
    B button;
    bool reveals;
  } cases[] = {
      {K::kDoubleClick, B::kLeft, true},   {K::kDoubleClick, B::kRight, true},
      {K::kDoubleClick, B::kMiddle, true}, {K::kClick, B::kLeft, false},
      {K::kClick, B::kRight, false},       {K::kClick, B::kMiddle, false},
      {K::kEnter, B::kLeft, false},        {K::kMove, B::kLeft, false},
      {K::kLeave, B::kLeft, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    FakeTray& tray = rig.set_up();
    rig.main.visible = false;
    shell::TrayEvent event;
    event.kind = c.kind;
    event.button = c.button;
    for (auto state : {shell::ButtonState::kDown, shell::ButtonState::kUp}) {
      event.state = state;
      tray.spec.on_event(tray, event);
    }
    EXPECT_EQ(rig.main.visible, c.reveals)
        << static_cast<int>(c.kind) << static_cast<int>(c.button);
  }
}

// All three reveal steps run even when each reports a failure. An app without a "main" window is
// left untouched by both reveal and handover.
TEST(Presentation, RevealRunsEveryStepInOrderWhateverFails) {
  Rig rig;
  rig.main.fail_ops = true;
  rig.main.visible = false;
  rig.main.minimized = true;
  app::reveal_main_window(rig.app);
  EXPECT_EQ(rig.log, (Log{"main.show", "main.unminimize", "main.set_focus"}));
  EXPECT_TRUE(rig.main.focused);

  Log log;
  FakeApp empty(context(), log);
  app::reveal_main_window(empty);
  app::handover_handler(empty, {"/p"}, "/d");
  EXPECT_TRUE(log.empty());
}

// Other events neither prevent anything nor log. A close request is always prevented and hides the
// window, even when hiding reports failure.
TEST(Presentation, CloseRequestHidesAndOtherEventsPass) {
  using K = shell::WindowEventKind;
  Rig rig;
  rig.set_up();
  for (K kind : {K::kResized, K::kMoved, K::kFocused, K::kUnfocused, K::kScaleFactorChanged,
                 K::kThemeChanged, K::kDragDrop, K::kDestroyed})
    EXPECT_FALSE(rig.main.send(kind));
  EXPECT_TRUE(rig.log.empty());
  rig.main.fail_ops = true;  // a failed hide still keeps the window
  EXPECT_TRUE(rig.main.send(K::kCloseRequested));
  EXPECT_EQ(rig.log, Log{"main.hide"});
  EXPECT_FALSE(rig.main.visible);
}

TEST(Presentation, HandOverIgnoresItsArgumentsAndReveals) {
  Rig rig;
  rig.main.visible = false;
  app::handover_handler(rig.app, {"/usr/bin/qv", "a|b", "--whatever"}, "/tmp");
  EXPECT_EQ(rig.log, (Log{"main.show", "main.unminimize", "main.set_focus"}));
}

// Without anything that shows the tray icon, a hidden window could only come back through a
// second launch: close minimises instead, and says why once.
TEST(Presentation, CloseMinimisesWhileNoHostShowsTheIcon) {
  using K = shell::WindowEventKind;
  // With no host, each close minimises instead of hiding, and the notice appears on stderr only
  // once across both closes.
  Rig rig;
  FakeTray& tray = rig.set_up();
  tray.host = false;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(rig.main.send(K::kCloseRequested));
  EXPECT_TRUE(rig.main.send(K::kCloseRequested));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), app::kNoTrayHostNotice) << "said once";
  EXPECT_EQ(rig.log, (Log{"main.minimize", "main.minimize"}));
  EXPECT_TRUE(rig.main.visible && rig.main.minimized);

  // A second launch brings it back as from any state.
  rig.log.clear();
  // Handover reveals the window from minimised as well, focusing it.
  app::handover_handler(rig.app, {"/p"}, "/d");
  EXPECT_TRUE(rig.main.visible && !rig.main.minimized && rig.main.focused);

  // A host appears: close hides again.
  tray.set_host(true);
  rig.log.clear();
  EXPECT_TRUE(rig.main.send(K::kCloseRequested));
  EXPECT_EQ(rig.log, Log{"main.hide"});
}

// Losing the host while the window is hidden minimises it and then shows it, so it stays
// reachable, and the notice is printed. A visible window, or a host coming back, changes nothing.
TEST(Presentation, HostGoingWhileHiddenLeavesTheWindowMinimised) {
  struct Case {
    const char* name;
    bool visible, present;
    Log want;
  } cases[] = {
      {"hidden, host gone: minimised and shown", false, false, {"main.minimize", "main.show"}},
      {"visible, host gone: left alone", true, false, {}},
      {"hidden, host back: left alone", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    FakeTray& tray = rig.set_up();
    rig.main.visible = c.visible;
    testing::internal::CaptureStderr();
    tray.set_host(c.present);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.log, c.want);
    EXPECT_EQ(said, c.want.empty() ? "" : app::kNoTrayHostNotice);
  }
  // The notice is shared between losing the host and closing without one, so after one has printed
  // it the other stays silent.
  Rig rig;
  FakeTray& tray = rig.set_up();
  rig.main.visible = false;
  testing::internal::CaptureStderr();
  tray.set_host(false);
  rig.main.send(shell::WindowEventKind::kCloseRequested);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), app::kNoTrayHostNotice)
      << "one notice for both ways";
}

}  // namespace
}  // namespace qv::test
