// The application's life both platforms share: run from ready to exit, windows by label, the
// last window's end, the fatal end of start-up and the clean-up, over an in-memory loop.
#include "shell/loop_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "fake_shell.h"

namespace qv::test {
namespace {

using shell::RunEvent;
using shell::RunEventKind;

// A loop that runs queued tasks in order until it is quit.
class ScriptedApp final : public shell::LoopApp {
 public:
  ScriptedApp(std::vector<std::string> labels, Log& log, shell::SetupHook setup = {})
      : LoopApp(parts(std::move(labels), std::move(setup))), log_(log) {}
  ~ScriptedApp() override { clean_up(); }

  Result<std::unique_ptr<shell::Tray>> make_tray(shell::TraySpec spec) override {
    return std::unique_ptr<shell::Tray>(std::make_unique<FakeTray>(*this, std::move(spec), log_));
  }

  // Runs the queued tasks outside run(), as a loop that is already going would.
  void drain() {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }

  using LoopApp::forget_window;

  bool display = true;         // open_loop fails without one
  bool queue_full = false;     // queue() refuses every task
  std::string failing_window;  // create_window fails for this label
  std::vector<int> unqueued_exits;
  int quits = 0;

 private:
  static shell::AppParts parts(std::vector<std::string> labels, shell::SetupHook setup) {
    AppContext context;
    for (auto& label : labels) {
      context.config.windows.push_back(WindowConfig{});
      context.config.windows.back().label = std::move(label);
    }
    return shell::AppParts{std::make_shared<const AppContext>(std::move(context)), nullptr,
                           std::move(setup)};
  }

  Result<void> open_loop() override {
    if (!display) return fail("no display");
    return {};
  }
  void run_loop() override {
    running_ = true;
    while (running_ && !tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }
  void quit_loop(int) override {
    ++quits;
    running_ = false;
  }
  bool queue(std::function<void()> task) override {
    if (queue_full) return false;
    tasks_.push_back(std::move(task));
    return true;
  }
  void exit_unqueued(int code) override { unqueued_exits.push_back(code); }
  Result<void> create_window(const WindowConfig& config) override {
    if (config.label == failing_window) return fail("cannot create " + config.label);
    log_.push_back(config.label + ".create");
    adopt(std::make_shared<FakeWindow>(config.label, log_));
    return {};
  }
  void release_platform() override { log_.push_back("platform.release"); }

  Log& log_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
};

// The run events as text: "ready", "exit-requested 3", "exit 3".
struct EventLog {
  std::vector<std::string> events;
  shell::RunEventHandler handler() {
    return [this](shell::App&, const RunEvent& event) {
      const std::string code = event.exit_code ? " " + std::to_string(*event.exit_code) : "";
      switch (event.kind) {
        case RunEventKind::kReady:
          events.push_back("ready");
          break;
        case RunEventKind::kExitRequested:
          events.push_back("exit-requested" + code);
          break;
        case RunEventKind::kExit:
          events.push_back("exit" + code);
          break;
        default:
          events.push_back("other");
      }
    };
  }
};

TEST(LoopApp, RunsFromReadyThroughTheWindowsAndSetupToTheRequestedExit) {
  Log log;
  EventLog events;
  ScriptedApp* self = nullptr;
  ScriptedApp app({"main", "side"}, log, [&](shell::App& a) -> Result<void> {
    log.push_back("setup");
    EXPECT_TRUE(a.get_window("main"));
    EXPECT_TRUE(a.get_window("side"));
    EXPECT_FALSE(a.get_window("other"));
    a.request_exit(3);
    return {};
  });
  self = &app;
  EXPECT_EQ(app.run(events.handler()), 3);
  EXPECT_EQ(events.events, (std::vector<std::string>{"ready", "exit-requested 3", "exit 3"}));
  // Windows hidden and dropped at the end, before what the platform keeps for them.
  EXPECT_EQ(log, (Log{"main.create", "side.create", "setup", "main.hide", "side.hide",
                      "platform.release"}));
  EXPECT_FALSE(self->get_window("main"));
}

TEST(LoopApp, TheLastWindowGoneEndsTheApplication) {
  Log log;
  EventLog events;
  ScriptedApp* self = nullptr;
  ScriptedApp app({"main", "side"}, log, [&](shell::App&) -> Result<void> {
    self->forget_window("side");
    self->drain();
    EXPECT_FALSE(self->get_window("side"));
    EXPECT_TRUE(self->get_window("main"));
    EXPECT_TRUE(events.events == std::vector<std::string>{"ready"});  // one left: no exit yet
    self->forget_window("main");
    return {};
  });
  self = &app;
  EXPECT_EQ(app.run(events.handler()), 0);
  EXPECT_EQ(events.events, (std::vector<std::string>{"ready", "exit-requested 0", "exit 0"}));
}

// Start-up failures end the run with the fatal code, told once, and never as an exit request.
TEST(LoopApp, StartUpFailuresEndTheRunAsFatal) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    std::string failing_window;
    bool display;
    bool setup_fails;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"window", {"main"}, "main", true, false, {"ready", "exit 101"}},
      {"duplicate label", {"main", "main"}, "", true, false, {"ready", "exit 101"}},
      {"setup", {"main"}, "", true, true, {"ready", "exit 101"}},
      {"no display", {"main"}, "", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    EventLog events;
    int setups = 0;
    ScriptedApp app(c.labels, log, [&](shell::App&) -> Result<void> {
      ++setups;
      if (c.setup_fails) return fail("setup failed");
      return {};
    });
    app.failing_window = c.failing_window;
    app.display = c.display;
    EXPECT_EQ(app.run(events.handler()), 101);
    EXPECT_EQ(events.events, c.events);
    EXPECT_EQ(setups, c.setup_fails ? 1 : 0);  // never after a failed window
  }
}

TEST(LoopApp, AnExitThatCannotBeQueuedGoesTheOtherWay) {
  Log log;
  ScriptedApp app({"main"}, log);
  app.queue_full = true;
  app.request_exit(7);
  EXPECT_EQ(app.unqueued_exits, std::vector<int>{7});
  EXPECT_EQ(app.quits, 0);
}

TEST(LoopApp, WindowsThatGoDuringTheCleanUpAreNotMournedTwice) {
  Log log;
  EventLog events;
  ScriptedApp* self = nullptr;
  ScriptedApp app({"main"}, log, [&](shell::App& a) -> Result<void> {
    a.request_exit(0);
    return {};
  });
  self = &app;
  EXPECT_EQ(app.run(events.handler()), 0);
  // A platform window reporting its end while the application cleans up asks nothing more.
  self->forget_window("main");
  self->drain();
  EXPECT_EQ(events.events, (std::vector<std::string>{"ready", "exit-requested 0", "exit 0"}));
}

// The user's quit asks every window's page, `main` first, and exits only once all let go.
TEST(LoopApp, AQuitAsksEveryPageAndExitsOnlyWhenAllLetGo) {
  struct Case {
    const char* name;
    std::optional<bool> main_lets_go, popup_lets_go;  // unset: the question stays open
    Log asked;
    bool exits;
  };
  const std::vector<Case> cases = {
      {"nobody asks", true, true, {"main.ask_to_leave", "popup-1.ask_to_leave"}, true},
      {"main stays", false, true, {"main.ask_to_leave"}, false},
      {"the popup stays", true, false, {"main.ask_to_leave", "popup-1.ask_to_leave"}, false},
      {"main's question open", std::nullopt, true, {"main.ask_to_leave"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    EventLog events;
    ScriptedApp app({"popup-1", "main"}, log, [&](shell::App& a) -> Result<void> {
      static_cast<FakeWindow&>(*a.get_window("main")).lets_go = c.main_lets_go;
      static_cast<FakeWindow&>(*a.get_window("popup-1")).lets_go = c.popup_lets_go;
      a.request_quit(0);
      a.request_quit(0);  // pressed again while asking: one round of questions
      return {};
    });
    (void)app.run(events.handler());
    Log asked;
    for (const auto& entry : log)
      if (entry.find(".ask_to_leave") != std::string::npos) asked.push_back(entry);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "exit-requested 0"),
              c.exits ? 1 : 0);
  }
}

TEST(LoopApp, AfterTheUserStayedTheNextQuitAsksAgain) {
  Log log;
  EventLog events;
  ScriptedApp* self = nullptr;
  ScriptedApp app({"main"}, log, [&](shell::App& a) -> Result<void> {
    auto& main = static_cast<FakeWindow&>(*a.get_window("main"));
    main.lets_go.reset();
    a.request_quit(0);
    std::exchange(main.question, nullptr)(false);
    self->drain();
    main.lets_go = true;
    a.request_quit(0);
    return {};
  });
  self = &app;
  EXPECT_EQ(app.run(events.handler()), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "main.ask_to_leave"), 2);
  EXPECT_EQ(events.events, (std::vector<std::string>{"ready", "exit-requested 0", "exit 0"}));
}

}  // namespace
}  // namespace qv::test
