#include "core/recovery.h"

#include <gtest/gtest.h>

#include "core/local_content.h"

namespace qv::recovery {
namespace {

using namespace std::chrono_literals;
using Kind = Order::Kind;

const std::string kService = "https://127.0.0.1:8443/desktop-login";
const std::string kWorkbench = "https://127.0.0.1:8443/workbench";

TEST(Recovery, FailuresAndWhatThePageSays) {
  struct Case {
    Cause cause;
    bool network;
    std::optional<Problem> problem;
  };
  const Case cases[] = {
      {Cause::kConnectionFailed, true, Problem::kUnreachable},
      {Cause::kConnectionFailed, false,
       Problem::kUnreachable},  // somebody refused: not the network
      {Cause::kNameNotResolved, true, Problem::kUnreachable},
      {Cause::kNameNotResolved, false, Problem::kOffline},
      {Cause::kTimedOut, true, Problem::kTimedOut},
      {Cause::kTimedOut, false, Problem::kOffline},
      {Cause::kConnectionReset, true, Problem::kReset},
      {Cause::kConnectionReset, false, Problem::kReset},
      {Cause::kHandshakeFailed, true, Problem::kHandshake},
      {Cause::kProxyUnreachable, true, Problem::kProxy},
      {Cause::kProxyUnreachable, false, Problem::kOffline},
      {Cause::kProxyRefused, true, Problem::kProxy},
      {Cause::kProxyRefused, false, Problem::kProxy},  // the proxy answered: it is there
      {Cause::kProxySignIn, true, Problem::kProxySignIn},
      {Cause::kNetworkUnreachable, true, Problem::kOffline},
      {Cause::kCertificate, true, Problem::kCertificate},
      {Cause::kCertificate, false, Problem::kCertificate},
      {Cause::kOther, true, std::nullopt},  // cancelled, another load, a download
      {Cause::kOther, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(problem_for(c.cause, c.network), c.problem)
        << static_cast<int>(c.cause) << " network " << c.network;

  struct Text {
    Problem problem;
    std::string_view id, title;
    bool by_itself;
  };
  const Text texts[] = {
      {Problem::kUnreachable, "unreachable", "无法连接到栖禾小筑", true},
      {Problem::kOffline, "offline", "网络未连接", true},
      {Problem::kCertificate, "certificate", "服务的证书不受信任", false},
      {Problem::kCrashed, "crashed", "页面意外停止运行", false},
      {Problem::kProxy, "proxy", "无法通过代理服务器连接到栖禾小筑", true},
      {Problem::kProxySignIn, "proxy-sign-in", "无法通过代理服务器连接到栖禾小筑", false},
      {Problem::kReset, "reset", "与栖禾小筑的连接被重置", true},
      {Problem::kTimedOut, "timeout", "连接栖禾小筑超时", true},
      {Problem::kHandshake, "handshake", "无法与栖禾小筑建立安全连接", true},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(problem_id(t.problem), t.id);
    EXPECT_EQ(page_text(t.problem).title, t.title);
    EXPECT_NE(page_text(t.problem).detail.find("“重试”"), std::string_view::npos) << t.id;
    EXPECT_EQ(retries_by_itself(t.problem), t.by_itself) << t.id;
  }
}

// What each engine reports, straight and through a proxy, and the cause it is shown as.
TEST(Recovery, EngineErrorsMapOntoCauses) {
  using namespace codes;
  constexpr std::string_view kGio = "g-io-error-quark", kTls = "g-tls-error-quark",
                             kResolver = "g-resolver-error-quark", kPolicy = "WebKitPolicyError",
                             kNetwork = "WebKitNetworkError", kWv2 = kWebView2Status;
  struct Case {
    EngineError error;
    Failure failure;
  };
  const Case cases[] = {
      // WebKitGTK, straight to the service.
      {{kGio, kGioConnectionRefused}, {Cause::kConnectionFailed}},
      {{kGio, kGioNotConnected}, {Cause::kConnectionFailed}},
      {{kGio, kGioConnectionClosed}, {Cause::kConnectionReset}},
      {{kGio, kGioPartialInput}, {Cause::kConnectionReset}},
      {{kGio, kGioHostNotFound}, {Cause::kNameNotResolved}},
      {{kResolver, 0}, {Cause::kNameNotResolved}},
      {{kGio, kGioTimedOut}, {Cause::kTimedOut}},
      {{kGio, kGioCancelled}, {Cause::kTimedOut}},  // the engine gave up on a silent link
      {{kGio, kGioNetworkUnreachable}, {Cause::kNetworkUnreachable}},
      {{kGio, kGioHostUnreachable}, {Cause::kNetworkUnreachable}},
      {{kGio, 0}, {Cause::kOther}},
      // TLS: a reset or a non-TLS answer during the handshake is the link's fault; only a
      // verdict on the certificate is the certificate's.
      {{kTls, 3}, {Cause::kHandshakeFailed}},  // not TLS: "connection reset by peer"
      {{kTls, 6}, {Cause::kHandshakeFailed}},  // end of stream
      {{kTls, 1}, {Cause::kHandshakeFailed}},
      {{kTls, 3, 0x2}, {Cause::kCertificate}},  // with the certificate's flags
      {{kTls, kTlsBadCertificate, 0x1}, {Cause::kCertificate}},
      {{kTls, kTlsBadCertificate}, {Cause::kCertificate}},
      {{kTls, kTlsCertificateRequired}, {Cause::kCertificate}},
      // WebKit's own: a download or another load, not a failure...
      {{kPolicy, kWebKitFrameLoadInterrupted}, {Cause::kOther}},
      {{kPolicy, kWebKitFrameLoadInterrupted, 0, 200, true}, {Cause::kOther}},
      {{kPolicy, kWebKitFrameLoadInterrupted, 0, 500, false}, {Cause::kOther}},
      {{kNetwork, kWebKitCancelled}, {Cause::kOther}},
      {{kNetwork, kWebKitCancelled, 0, 0, true}, {Cause::kOther}},
      // ... unless the proxy answered the tunnel with an error.
      {{kPolicy, kWebKitFrameLoadInterrupted, 0, 500, true}, {Cause::kProxyRefused, 500}},
      {{kPolicy, kWebKitFrameLoadInterrupted, 0, 403, true}, {Cause::kProxyRefused, 403}},
      {{kPolicy, kWebKitFrameLoadInterrupted, 0, 407, true}, {Cause::kProxySignIn, 407}},
      {{kNetwork, kWebKitCancelled, 0, 407, true}, {Cause::kProxySignIn, 407}},
      // Through a proxy, failing to connect is the proxy's failure.
      {{kGio, kGioConnectionRefused, 0, 0, true}, {Cause::kProxyUnreachable}},
      {{kGio, kGioHostNotFound, 0, 0, true}, {Cause::kProxyUnreachable}},
      {{kResolver, 1, 0, 0, true}, {Cause::kProxyUnreachable}},
      {{kGio, kGioProxyFailed}, {Cause::kProxyUnreachable}},
      {{kGio, kGioProxyNotAllowed}, {Cause::kProxyRefused}},
      {{kGio, kGioProxyNeedAuth}, {Cause::kProxySignIn, 407}},
      {{kGio, kGioConnectionClosed, 0, 0, true}, {Cause::kConnectionReset}},
      {{kGio, kGioNetworkUnreachable, 0, 0, true}, {Cause::kNetworkUnreachable}},
      {{kTls, 3, 0, 0, true}, {Cause::kHandshakeFailed}},
      // WebView2's WebErrorStatus.
      {{kWv2, kWv2CannotConnect}, {Cause::kConnectionFailed}},
      {{kWv2, kWv2CannotConnect, 0, 0, true}, {Cause::kProxyUnreachable}},
      {{kWv2, kWv2ConnectionReset}, {Cause::kConnectionReset}},
      {{kWv2, kWv2ConnectionAborted}, {Cause::kConnectionReset}},
      {{kWv2, kWv2Disconnected}, {Cause::kConnectionReset}},
      {{kWv2, kWv2InvalidServerResponse}, {Cause::kConnectionReset}},
      {{kWv2, kWv2HostNameNotResolved}, {Cause::kNameNotResolved}},
      {{kWv2, kWv2Timeout}, {Cause::kTimedOut}},
      {{kWv2, kWv2ServerUnreachable}, {Cause::kNetworkUnreachable}},
      {{kWv2, kWv2CommonNameIsIncorrect}, {Cause::kCertificate}},
      {{kWv2, kWv2CertificateExpired}, {Cause::kCertificate}},
      {{kWv2, kWv2ClientCertificateContainsErrors}, {Cause::kCertificate}},
      {{kWv2, kWv2CertificateRevoked}, {Cause::kCertificate}},
      {{kWv2, kWv2CertificateIsInvalid}, {Cause::kCertificate}},
      {{kWv2, kWv2ProxyAuthenticationRequired}, {Cause::kProxySignIn, 407}},
      {{kWv2, kWv2OperationCanceled}, {Cause::kOther}},
      {{kWv2, kWv2RedirectFailed}, {Cause::kOther}},
      {{kWv2, kWv2Unknown}, {Cause::kOther}},
      {{kWv2, kWv2UnexpectedError}, {Cause::kOther}},
      {{kWv2, kWv2AuthenticationRequired}, {Cause::kOther}},  // the site's own sign-in
      {{"SomeOtherDomain", 39}, {Cause::kOther}},
  };
  for (const auto& c : cases) {
    const Failure got = classify(c.error);
    EXPECT_EQ(got.cause, c.failure.cause)
        << c.error.domain << " " << c.error.code << " flags " << c.error.certificate_flags
        << " proxy " << c.error.proxy_status << " via " << c.error.via_proxy;
    EXPECT_EQ(got.proxy_status, c.failure.proxy_status) << c.error.domain << " " << c.error.code;
  }
}

TEST(Recovery, TheProxysAnswerIsOnItsPage) {
  const std::pair<int, std::string_view> cases[] = {
      {403, "代理服务器的回答：403 拒绝访问此网站。"},
      {500, "代理服务器的回答：500 无法连接到服务。"},
      {502, "代理服务器的回答：502 无法连接到服务。"},
      {418, "代理服务器的回答：418。"},
      {0, "无法连接到代理服务器。"},
  };
  for (auto [status, start] : cases) {
    const std::string detail = page_text(Problem::kProxy, status).detail;
    EXPECT_TRUE(detail.starts_with(start)) << status << ": " << detail;
    EXPECT_NE(detail.find("“重试”"), std::string::npos);
  }
  const std::string url = error_page_url(Problem::kProxy, kService, 2s, 403);
  EXPECT_NE(url.find("&detail=" + form_encode(page_text(Problem::kProxy, 403).detail)),
            std::string::npos);
}

TEST(Recovery, RetryScheduleDoublesFromTwoSecondsToAMinute) {
  const std::pair<int, std::chrono::milliseconds> cases[] = {
      {0, 2s}, {1, 4s}, {2, 8s}, {3, 16s}, {4, 32s}, {5, 60s}, {6, 60s}, {1000, 60s}, {-1, 2s}};
  for (auto [attempt, delay] : cases) EXPECT_EQ(retry_delay(attempt), delay) << attempt;
}

TEST(Recovery, ErrorPageAddressCarriesEverythingAsText) {
  // Whatever the failed address holds comes back unchanged and cannot add or change fields.
  for (std::string address :
       {kService, std::string("https://127.0.0.1:8443/a?x=1&retry=0&kind=crashed#t"),
        std::string("https://h/<b>\"'%zz+ 栖禾"), std::string("")}) {
    std::string url = error_page_url(Problem::kUnreachable, address, 16s);
    EXPECT_TRUE(url.starts_with("qv://localhost/error.html#kind=unreachable&title=")) << url;
    EXPECT_TRUE(url.ends_with("&retry=16")) << url;
    EXPECT_EQ(url.find_first_of("<>\"' #", url.find('#') + 1), std::string::npos) << url;
    EXPECT_TRUE(is_error_page_url(url));
    EXPECT_EQ(error_page_address(url), address.empty() ? std::nullopt : std::optional(address));
  }
  EXPECT_EQ(error_page_url(Problem::kCertificate, kService, std::nullopt).find("retry="),
            std::string::npos);
  for (const char* other :
       {"qv://localhost/", "qv://localhost/error.htmlx", "https://127.0.0.1:8443/error.html",
        "qv://localhost.evil/error.html", "qv://localhost/index.html#url=x"})
    EXPECT_FALSE(is_error_page_url(other)) << other;
  EXPECT_TRUE(is_error_page_url("qv://localhost/error.html"));
  EXPECT_EQ(error_page_address("qv://localhost/error.html#url=%zz"), std::nullopt);
}

// A machine with a clock of its own: t(5) is five seconds after the start.
class MachineTest : public ::testing::Test {
 protected:
  Clock::time_point t(double seconds) {
    return Clock::time_point{} +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  Order error_page(Problem p, const std::string& address, std::optional<std::chrono::seconds> in,
                   bool replace) {
    return {Kind::kLoad, error_page_url(p, address, in), replace};
  }
  Machine m;
};

TEST_F(MachineTest, UnreachableServiceRetriesOnAGrowingScheduleInPlaceOfTheErrorPage) {
  // Start-up before the network: the first load fails, the error page comes as a new load.
  EXPECT_EQ(m.load_failed(kService, Cause::kConnectionFailed, true, t(0)),
            error_page(Problem::kUnreachable, kService, 2s, false));
  EXPECT_EQ(m.retry_at(), t(2));
  m.committed(error_page_url(Problem::kUnreachable, kService, 2s), t(0.1));
  EXPECT_EQ(m.timer_fired(t(1)), Order{});  // early: not yet
  // Each attempt replaces the error page; its failure updates the page in place.
  double now = 2;
  for (int attempt = 1; attempt <= 7; ++attempt) {
    EXPECT_EQ(m.timer_fired(t(now)), (Order{Kind::kLoad, kService, true})) << attempt;
    auto wait = std::chrono::duration<double>(retry_delay(attempt)).count();
    EXPECT_EQ(m.retry_at(), t(now + wait));
    auto secs = std::chrono::seconds(static_cast<int>(wait - 0.5 + 0.999));
    EXPECT_EQ(m.load_failed(kService, Cause::kConnectionFailed, true, t(now + 0.5)),
              error_page(Problem::kUnreachable, kService, secs, true));
    now += wait;
  }
  EXPECT_EQ(m.retry_at(), t(now));
  // The service answers: its page commits and the error state is over.
  EXPECT_EQ(m.timer_fired(t(now)), (Order{Kind::kLoad, kService, true}));
  m.committed(kService, t(now + 0.2));
  EXPECT_EQ(m.problem(), std::nullopt);
  EXPECT_EQ(m.retry_at(), std::nullopt);
  EXPECT_EQ(m.timer_fired(t(now + 100)), Order{});
  EXPECT_EQ(m.revealed(t(now + 100)), Order{});
  EXPECT_EQ(m.network_changed(true, t(now + 100)), Order{});
}

TEST_F(MachineTest, NetworkBackRevealAndReloadRetryAtOnce) {
  m.load_failed(kService, Cause::kNameNotResolved, false, t(0));
  EXPECT_EQ(m.problem(), Problem::kOffline);
  m.committed(error_page_url(Problem::kOffline, kService, 2s), t(0));
  EXPECT_EQ(m.network_changed(false, t(1)), Order{});  // gone, not back
  const Order retry{Kind::kLoad, kService, true};
  EXPECT_EQ(m.network_changed(true, t(1)), retry);
  EXPECT_EQ(m.revealed(t(3.1)), retry);
  EXPECT_EQ(m.user_reload(t(3.2)), retry);
  EXPECT_EQ(m.retry_at(), t(2));  // still planned, should these end without a verdict
  // Out of the error state, F5 reloads and the rest does nothing.
  m.committed(kService, t(3.5));
  EXPECT_EQ(m.user_reload(t(2)), Order{Kind::kReload});
  EXPECT_EQ(m.revealed(t(2)), Order{});
  EXPECT_EQ(m.network_changed(true, t(2)), Order{});
}

TEST_F(MachineTest, CertificateFailureWaitsForTheUser) {
  EXPECT_EQ(m.load_failed(kService, Cause::kCertificate, true, t(0)),
            error_page(Problem::kCertificate, kService, std::nullopt, false));
  m.committed(error_page_url(Problem::kCertificate, kService, std::nullopt), t(0.1));
  EXPECT_EQ(m.retry_at(), std::nullopt);
  EXPECT_EQ(m.timer_fired(t(100)), Order{});
  EXPECT_EQ(m.network_changed(true, t(100)), Order{});
  // The user asks: one attempt, and its failure shows the page again without a timer.
  EXPECT_EQ(m.user_reload(t(101)), (Order{Kind::kLoad, kService, true}));
  EXPECT_EQ(m.load_failed(kService, Cause::kCertificate, true, t(101.2)),
            error_page(Problem::kCertificate, kService, std::nullopt, true));
  EXPECT_EQ(m.retry_at(), std::nullopt);
  EXPECT_EQ(m.revealed(t(102)), (Order{Kind::kLoad, kService, true}));
  // Once the certificate is fixed but the service is down, the schedule starts afresh.
  m.load_failed(kService, Cause::kConnectionFailed, true, t(103));
  EXPECT_EQ(m.retry_at(), t(105));
}

TEST_F(MachineTest, FailuresThatAreNotOursStayWithTheEngine) {
  m.committed(kWorkbench, t(0));
  EXPECT_EQ(m.load_failed(kService, Cause::kOther, true, t(1)), Order{Kind::kPassOn});
  EXPECT_EQ(m.problem(), std::nullopt);
  // The error page itself failing never loops into itself.
  EXPECT_EQ(m.load_failed("qv://localhost/error.html#kind=x", Cause::kConnectionFailed, true, t(1)),
            Order{Kind::kPassOn});
  // A link to another page fails: the error page stands for that address.
  EXPECT_EQ(m.load_failed(kService + "/x", Cause::kTimedOut, true, t(2)),
            error_page(Problem::kTimedOut, kService + "/x", 2s, false));
}

TEST_F(MachineTest, ALoadThatNeverEndsTimesOutOnTheProgramsLimit) {
  m.committed(kWorkbench, t(0));
  m.load_started(kService, t(1));
  EXPECT_EQ(m.timer_due(), t(1) + kLoadTimeLimit);
  EXPECT_EQ(m.timer_fired(t(20)), Order{});  // early
  // The limit ends it as timed out, with the usual retries from then on.
  EXPECT_EQ(m.timer_fired(t(31)), error_page(Problem::kTimedOut, kService, 2s, false));
  EXPECT_EQ(m.timer_due(), t(33));
  // The engine reports the end of the load the error page replaced: nothing more to do.
  EXPECT_EQ(m.load_failed(kService, Failure{Cause::kProxySignIn, 407}, true, t(31.05)), Order{});
  EXPECT_EQ(m.problem(), Problem::kTimedOut);
  m.committed(error_page_url(Problem::kTimedOut, kService, 2s), t(31.1));
  // The retry hangs too: its limit comes before the retry after it only if that is further.
  EXPECT_EQ(m.timer_fired(t(33)), (Order{Kind::kLoad, kService, true}));
  m.load_started(kService, t(33));
  EXPECT_EQ(m.timer_due(), t(37));
  // The engine gives up first: the same page, in place, the schedule kept.
  EXPECT_EQ(m.load_failed(kService, Cause::kTimedOut, true, t(36)),
            error_page(Problem::kTimedOut, kService, 1s, true));
  EXPECT_EQ(m.timer_due(), t(37));
  // A load that commits has no limit; nor has one that ends as a download.
  m.load_started(kService, t(40));
  m.committed(kService, t(40.5));
  EXPECT_EQ(m.timer_due(), std::nullopt);
  m.load_started(kWorkbench + "/file", t(41));
  EXPECT_EQ(m.load_failed(kWorkbench + "/file", Cause::kOther, true, t(41.2)),
            Order{Kind::kPassOn});
  EXPECT_EQ(m.timer_due(), std::nullopt);
  // Our own page never counts as a pending load.
  m.load_started(error_page_url(Problem::kTimedOut, kService, 2s), t(50));
  EXPECT_EQ(m.timer_due(), std::nullopt);
}

TEST_F(MachineTest, ReloadSendsTheWindowWhereItWasSentWhenNothingCommitted) {
  // The first load neither failed nor committed (white window): F5 loads it again.
  m.load_started(kService, t(0));
  EXPECT_EQ(m.user_reload(t(1)), (Order{Kind::kLoad, kService}));
  // The same after a page: the last address sent to, not the page shown.
  m.committed(kService, t(2));
  EXPECT_EQ(m.user_reload(t(3)), Order{Kind::kReload});
  m.load_started(kWorkbench, t(4));
  EXPECT_EQ(m.user_reload(t(5)), (Order{Kind::kLoad, kWorkbench}));
  m.committed(kWorkbench, t(6));
  EXPECT_EQ(m.user_reload(t(7)), Order{Kind::kReload});
}

TEST_F(MachineTest, AProxyRefusalRetriesAndACancelledSignInWaitsForTheUser) {
  EXPECT_EQ(m.load_failed(kService, Failure{Cause::kProxyRefused, 403}, true, t(0)),
            (Order{Kind::kLoad, error_page_url(Problem::kProxy, kService, 2s, 403)}));
  EXPECT_EQ(m.retry_at(), t(2));
  m.committed(error_page_url(Problem::kProxy, kService, 2s, 403), t(0.1));
  EXPECT_EQ(m.timer_fired(t(2)), (Order{Kind::kLoad, kService, true}));
  // The proxy now wants a sign-in, which the user cancels: no new question by itself.
  EXPECT_EQ(m.load_failed(kService, Failure{Cause::kProxySignIn, 407}, true, t(2.5)),
            (Order{Kind::kLoad, error_page_url(Problem::kProxySignIn, kService, std::nullopt, 407),
                   true}));
  EXPECT_EQ(m.retry_at(), std::nullopt);
  EXPECT_EQ(m.network_changed(true, t(10)), Order{});
  EXPECT_EQ(m.user_reload(t(11)), (Order{Kind::kLoad, kService, true}));
}

TEST_F(MachineTest, CrashLoopLimit) {
  struct Case {
    const char* name;
    std::vector<double> crashes;  // seconds
    std::vector<Kind> orders;
  };
  const Case cases[] = {
      {"one crash reloads", {10}, {Kind::kReload}},
      {"two within a minute", {10, 30}, {Kind::kReload, Kind::kLoad}},
      {"just inside the minute", {10, 69.9}, {Kind::kReload, Kind::kLoad}},
      {"a minute apart", {10, 70}, {Kind::kReload, Kind::kReload}},
      {"spread out", {10, 100, 200}, {Kind::kReload, Kind::kReload, Kind::kReload}},
      {"the crash page crashes too", {10, 20, 25}, {Kind::kReload, Kind::kLoad, Kind::kLoad}},
  };
  for (const auto& c : cases) {
    Machine machine;
    machine.committed(kWorkbench, t(0));
    std::vector<Kind> got;
    for (double at : c.crashes) {
      Order order = machine.process_gone(t(at));
      got.push_back(order.kind);
      if (order.kind == Kind::kLoad) {
        EXPECT_EQ(order, error_page(Problem::kCrashed, kWorkbench, std::nullopt, false)) << c.name;
        EXPECT_EQ(machine.retry_at(), std::nullopt) << c.name;
      } else {
        machine.committed(kWorkbench, t(at + 1));  // the reload brought the page back
      }
    }
    EXPECT_EQ(got, c.orders) << c.name;
  }
}

TEST_F(MachineTest, CrashPageRetriesOnlyWhenAskedAndInPlace) {
  m.committed(kWorkbench, t(0));
  EXPECT_EQ(m.process_gone(t(1)).kind, Kind::kReload);
  m.committed(kWorkbench, t(2));
  EXPECT_EQ(m.process_gone(t(3)).kind, Kind::kLoad);
  EXPECT_EQ(m.problem(), Problem::kCrashed);
  m.committed(error_page_url(Problem::kCrashed, kWorkbench, std::nullopt), t(3.5));
  EXPECT_EQ(m.timer_fired(t(100)), Order{});
  EXPECT_EQ(m.network_changed(true, t(100)), Order{});
  EXPECT_EQ(m.user_reload(t(101)), (Order{Kind::kLoad, kWorkbench, true}));
  // A page process lost while the error page is up: reload that page as it is.
  EXPECT_EQ(m.process_gone(t(200)).kind, Kind::kReload);
}

TEST_F(MachineTest, NothingLoadedYetCrashReloads) {
  EXPECT_EQ(m.process_gone(t(1)).kind, Kind::kReload);
  EXPECT_EQ(m.process_gone(t(2)).kind, Kind::kReload);  // no address to stand for
}

TEST_F(MachineTest, AnErrorPageBackFromTheHistoryTriesItsAddressAgain) {
  const std::string page = error_page_url(Problem::kUnreachable, kWorkbench, 4s);
  m.committed(kService, t(0));
  EXPECT_EQ(m.committed(page, t(1)), (Order{Kind::kLoad, kWorkbench, true}));
  EXPECT_EQ(m.problem(), Problem::kUnreachable);
  EXPECT_EQ(m.retry_at(), t(3));
}

TEST_F(MachineTest, ImmediateRetriesComeAtMostOncePerTwoSeconds) {
  m.load_failed(kService, Cause::kConnectionFailed, true, t(0));
  m.committed(error_page_url(Problem::kUnreachable, kService, 2s), t(0.1));
  // A burst of network signals, reveals and hand-overs.
  int loads = 0;
  for (int i = 0; i < 1000; ++i) {
    Clock::time_point at = t(0.5) + std::chrono::microseconds(i);
    loads += m.network_changed(true, at).kind == Kind::kLoad;
    loads += m.revealed(at).kind == Kind::kLoad;
  }
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(m.revealed(t(2.4)), Order{});
  EXPECT_EQ(m.network_changed(true, t(2.5)), (Order{Kind::kLoad, kService, true}));
  EXPECT_EQ(m.revealed(t(4.4)), Order{});
  // The user's own reload is never held back.
  EXPECT_EQ(m.user_reload(t(4.45)), (Order{Kind::kLoad, kService, true}));
}

TEST_F(MachineTest, AFailingForeignAddressGetsThePlainPageAndNoRetryByItself) {
  const std::string gateway = "https://pay.example/checkout";
  m.committed(kWorkbench, t(0));
  for (Cause cause : {Cause::kConnectionFailed, Cause::kNameNotResolved, Cause::kCertificate}) {
    EXPECT_EQ(m.load_failed(gateway, cause, true, t(1)),
              error_page(Problem::kForeign, gateway, std::nullopt, false))
        << static_cast<int>(cause);
  }
  m.committed(error_page_url(Problem::kForeign, gateway, std::nullopt), t(1.1));
  EXPECT_EQ(m.retry_at(), std::nullopt);
  EXPECT_EQ(m.timer_fired(t(10)), Order{});
  EXPECT_EQ(m.network_changed(true, t(10)), Order{});
  EXPECT_EQ(m.revealed(t(20)), Order{});
  // Its 重试: the user asks, once.
  EXPECT_EQ(m.user_reload(t(30)), (Order{Kind::kLoad, gateway, true}));
  // Another port of the service's host is another site too.
  Machine other;
  EXPECT_EQ(other.load_failed("https://127.0.0.1:8444/x", Cause::kTimedOut, true, t(0)).url,
            error_page_url(Problem::kForeign, "https://127.0.0.1:8444/x", std::nullopt));
  // The page's own words: nothing of the service's.
  EXPECT_EQ(page_text(Problem::kForeign).title, "无法打开此网页");
  EXPECT_EQ(problem_id(Problem::kForeign), "foreign");
  EXPECT_FALSE(retries_by_itself(Problem::kForeign));
}

TEST_F(MachineTest, ErrorPagesFromTheHistoryRetryOnlyTheServicesWebAddresses) {
  struct Case {
    std::string address;
    Order order;
    std::optional<Problem> problem;
  };
  const Case cases[] = {
      {kWorkbench, {Kind::kLoad, kWorkbench, true}, Problem::kUnreachable},
      {"https://elsewhere.example/", {}, Problem::kForeign},
      {"javascript:alert(1)", {}, std::nullopt},
      {"qv://localhost/index.html", {}, std::nullopt},
      {"file:///etc/passwd", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Machine machine;
    machine.committed(kService, t(0));
    // A page that claims to stand for the address, however it got into the history.
    const std::string page =
        error_page_url_prefix() + "#kind=unreachable&url=" + form_encode(c.address);
    EXPECT_EQ(machine.committed(page, t(1)), c.order) << c.address;
    EXPECT_EQ(machine.problem(), c.problem) << c.address;
    EXPECT_EQ(machine.timer_fired(t(100)).kind,
              c.problem == Problem::kUnreachable ? Kind::kLoad : Kind::kNone)
        << c.address;
  }
}

}  // namespace
}  // namespace qv::recovery
