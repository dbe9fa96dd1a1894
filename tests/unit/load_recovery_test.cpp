// The portable driver of a view's recovery against a recording binding, and the reveal path of
// the program's handlers into it.
#include "shell/load_recovery.h"

#include <gtest/gtest.h>

#include "app/handlers.h"
#include "fake_shell.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using recovery::Cause;
using recovery::Problem;

const std::string kService = "https://127.0.0.1:8443/desktop-login";

// What a binding was told, in order: "load URL", "replace URL", "reload", "timer 2000",
// "timer off".
class RecordingView final : public shell::RecoveryView {
 public:
  void load(const std::string& url) override { log.push_back("load " + url); }
  void replace(const std::string& url) override { log.push_back("replace " + url); }
  void reload() override { log.push_back("reload"); }
  void start_timer(std::chrono::milliseconds delay) override {
    log.push_back("timer " + std::to_string(delay.count()));
  }
  void stop_timer() override { log.push_back("timer off"); }
  bool network_available() override { return network; }

  bool network = true;
  Log log;
};

struct Rig {
  recovery::Clock::time_point now{};
  RecordingView view;
  shell::LoadRecovery recovery{view, [this] { return now; }};
  Log take() { return std::exchange(view.log, {}); }
};

TEST(LoadRecovery, CarriesOutOrdersAndKeepsOneTimerInStep) {
  Rig r;
  EXPECT_TRUE(r.recovery.load_failed(kService, Cause::kConnectionFailed));
  const std::string page = recovery::error_page_url(Problem::kUnreachable, kService, 2s);
  EXPECT_EQ(r.take(), (Log{"load " + page, "timer 2000"}));
  r.recovery.committed(page);
  EXPECT_EQ(r.take(), Log{});

  r.now += 2s;
  r.recovery.timer_fired();
  EXPECT_EQ(r.take(), (Log{"replace " + kService, "timer 4000"}));
  r.now += 100ms;
  EXPECT_TRUE(r.recovery.load_failed(kService, Cause::kConnectionFailed));
  // The page is updated in place; the timer already runs for the right moment.
  EXPECT_EQ(r.take(),
            (Log{"replace " + recovery::error_page_url(Problem::kUnreachable, kService, 4s)}));

  r.recovery.network_changed(true);
  EXPECT_EQ(r.take(), (Log{"replace " + kService}));
  r.recovery.committed(kService);
  EXPECT_EQ(r.take(), (Log{"timer off"}));
  r.recovery.user_reload();
  EXPECT_EQ(r.take(), (Log{"reload"}));
}

TEST(LoadRecovery, AskTheSystemWhetherTheNetworkIsUp) {
  Rig r;
  r.view.network = false;
  EXPECT_TRUE(r.recovery.load_failed(kService, Cause::kNameNotResolved));
  EXPECT_EQ(r.recovery.state().problem(), Problem::kOffline);
}

TEST(LoadRecovery, LeavesOtherFailuresToTheEngine) {
  Rig r;
  EXPECT_FALSE(r.recovery.load_failed(kService, Cause::kOther));
  EXPECT_EQ(r.take(), Log{});
}

TEST(LoadRecovery, ACertificateFailureStopsTheTimer) {
  Rig r;
  r.recovery.load_failed(kService, Cause::kConnectionFailed);
  r.recovery.committed(recovery::error_page_url(Problem::kUnreachable, kService, 2s));
  r.take();
  r.recovery.load_failed(kService, Cause::kCertificate);
  EXPECT_EQ(
      r.take(),
      (Log{"replace " + recovery::error_page_url(Problem::kCertificate, kService, std::nullopt),
           "timer off"}));
}

// A browser view that has a recovery, as the bindings give one.
class ViewWithRecovery final : public shell::WebView {
 public:
  explicit ViewWithRecovery(shell::LoadRecovery& r) : recovery_(r) {}
  const std::string& label() const override { return label_; }
  std::string url() const override { return ""; }
  Result<void> evaluate_script(std::string) override { return {}; }
  void evaluate_script_with_result(std::string, ScriptDone) override {}
  Result<void> navigate(const std::string&) override { return {}; }
  shell::LoadRecovery* recovery() override { return &recovery_; }

 private:
  std::string label_ = "main";
  shell::LoadRecovery& recovery_;
};

TEST(LoadRecovery, RevealingTheWindowRetriesWhileTheErrorPageIsUp) {
  Rig r;
  ViewWithRecovery view(r.recovery);
  Log log;
  FakeApp app(std::make_shared<AppContext>(), log);
  FakeWindow& main = app.add_window("main");
  main.view = &view;
  main.visible = false;

  app::reveal_main_window(app);  // nothing failed: nothing to retry
  EXPECT_EQ(r.take(), Log{});

  r.recovery.load_failed(kService, Cause::kConnectionFailed);
  r.recovery.committed(recovery::error_page_url(Problem::kUnreachable, kService, 2s));
  r.take();
  main.visible = false;
  app::reveal_main_window(app);
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(r.take(), (Log{"replace " + kService}));

  // A second launch right after: immediate retries come at most once per two seconds.
  main.visible = false;
  app::handover_handler(app, {}, "/");
  EXPECT_EQ(r.take(), Log{});

  // Tray double click and second launch go the same way.
  r.now += 2s;
  main.visible = false;
  app::handover_handler(app, {}, "/");
  EXPECT_EQ(r.take(), (Log{"replace " + kService}));
}

}  // namespace
}  // namespace qv::test
