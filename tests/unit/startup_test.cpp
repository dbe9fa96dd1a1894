/*
 * Checks the application start-up sequence by wiring app::Startup to fakes that all append to one
 * Log, then comparing that log and the exit code. Rig supplies a builder for the app, factories
 * for three facilities, a context maker and a thread runner, and setting one of its flags breaks a
 * single step. The expected log fixes the order: facilities are registered before the context is
 * made, the app is created, facilities are initialised in registration order, and only then does
 * the app run. Any fatal failure must end with exit code 101 and exactly one line on standard
 * error.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace qv::test {
namespace {

// initialize logs its name and returns its preset outcome: an error, an empty optional to let
// start-up continue, or a code that ends it.
class RecordingFacility final : public shell::Facility {
 public:
  RecordingFacility(std::string name, Log& log, Result<std::optional<int>> outcome)
      : name_(std::move(name)), log_(log), outcome_(std::move(outcome)) {}
  std::string_view name() const override { return name_; }
  Result<std::optional<int>> initialize(shell::App&) override {
    log_.push_back("init " + name_);
    return outcome_;
  }

 private:
  std::string name_;
  Log& log_;
  Result<std::optional<int>> outcome_;
};

AppContext test_context() {
  AppContext ctx;
  ctx.config.windows.push_back(WindowConfig{});
  ctx.config.windows.back().label = "main";
  ctx.default_window_icon = Icon{1, 1, {0, 0, 0, 255}};
  return ctx;
}

// Start-up wired to recording fakes; each knob makes one step fail.
struct Rig {
  Log log;
  bool thread_fails = false, context_fails = false, tray_fails = false;
  std::string failing_facility;
  std::optional<int> handover_exit;
  std::size_t stack = 0;

  int run() {
    auto facility = [this](std::string name) -> std::unique_ptr<shell::Facility> {
      log.push_back("register " + name);
      Result<std::optional<int>> outcome = std::optional<int>{};
      if (name == failing_facility) outcome = fail(name + " broke");
      // The hand-over code is assigned last, so it overrides a failure set for the same name.
      if (name == "single-instance" && handover_exit) outcome = handover_exit;
      return std::make_unique<RecordingFacility>(name, log, outcome);
    };
    app::Startup s{
        shell::Builder([this](shell::AppParts parts) -> Result<std::unique_ptr<shell::App>> {
          log.push_back(std::string("create app page_load=") + (parts.page_load ? "1" : "0") +
                        " setup=" + (parts.setup ? "1" : "0"));
          auto app = std::make_unique<FakeApp>(parts.context, log);
          app->add_window("main");
          app->fail_tray = tray_fails;
          app->setup = parts.setup;
          return std::unique_ptr<shell::App>(std::move(app));
        }),
        [=](app::HandoverHandler h) {
          EXPECT_TRUE(h);
          return facility("single-instance");
        },
        [=] { return facility("launch-at-login"); },
        [=](bool on_click) { return facility(on_click ? "opener(links)" : "opener"); },
        [this]() -> Result<AppContext> {
          log.push_back("make context");
          if (context_fails) return fail("out of memory");
          return test_context();
        },
        [this](std::size_t stack_bytes, const std::function<void()>& work) -> Result<void> {
          stack = stack_bytes;
          if (thread_fails) return fail("Resource temporarily unavailable");
          work();
          return {};
        },
    };
    return app::startup(std::move(s));
  }
};

TEST(Startup, RegistersInFixedOrderAndRuns) {
  Rig rig;
  EXPECT_EQ(rig.run(), 0);
  // 8 MiB is the stack start-up requests; the thread failure message names the same size.
  EXPECT_EQ(rig.stack, 8u * 1024 * 1024);
  const Log expected = {
      "register single-instance",
      "register launch-at-login",
      "register opener(links)",
      "make context",
      "create app page_load=1 setup=1",
      "init single-instance",
      "init launch-at-login",
      "init opener(links)",
      "run",
      "tray.create main-tray",
      "tray.set_checked autostart=0",
      "main.on_window_event",
  };
  EXPECT_EQ(rig.log, expected);
}

// A code from the single-instance facility ends start-up with that code, so nothing after its
// initialize appears in the log and the app never runs.
TEST(Startup, HandOverEndsBeforeAnythingElseIsInitialised) {
  Rig rig;
  rig.handover_exit = 0;
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.log.back(), "init single-instance");
}

// line_start must begin the captured output; a build failure puts the facility's name in front of
// its own error message.
TEST(Startup, FatalFailuresEndWith101AndOneLine) {
  struct Case {
    const char* name;
    void (*arm)(Rig&);
    const char* line_start;
  } cases[] = {
      {"thread", [](Rig& r) { r.thread_fails = true; },
       "unable to create thread with 8MiB stack: "},
      {"context", [](Rig& r) { r.context_fails = true; },
       "error: the generated application context failed during creation: "},
      {"build", [](Rig& r) { r.failing_facility = "launch-at-login"; },
       "error while building the application: launch-at-login: launch-at-login broke"},
      {"setup", [](Rig& r) { r.tray_fails = true; },
       "error while running the application setup: tray failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.arm(rig);
    testing::internal::CaptureStderr();
    int code = rig.run();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    // rfind with position 0 tests for a prefix, and the newline count of 1 proves the failure is
    // reported as one line.
    EXPECT_EQ(err.rfind(c.line_start, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace qv::test
