// Recovering the window from failed loads and lost page processes: which failures the program
// answers with its own error page, what that page says, when it tries again and when it stops.
// No engine in here: each browser binding maps its own errors and signals onto these terms.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv::recovery {

using Clock = std::chrono::steady_clock;

// Why a load of the top-level document failed, in terms every engine can map its errors onto.
enum class Cause {
  kNameNotResolved,     // the host name did not resolve
  kConnectionFailed,    // refused or closed before an answer
  kConnectionReset,     // reset by the other side (or on the way) after it was open
  kTimedOut,            // no answer in time, by the engine's limit or the program's
  kNetworkUnreachable,  // no route to the network or the host
  kHandshakeFailed,     // the TLS handshake broke off without a verdict on the certificate
  kProxyUnreachable,    // the proxy itself could not be reached
  kProxyRefused,        // the proxy answered the tunnel with an error status
  kProxySignIn,         // the proxy wants a sign-in that was not given (cancelled)
  kCertificate,         // the server's certificate is not trusted
  kOther,               // cancelled, replaced by another load, a download, a policy: not a failure
};

// What the error page tells the user.
enum class Problem {
  kUnreachable,  // the service cannot be reached
  kOffline,      // the network is down
  kCertificate,  // the service's certificate is not trusted
  kCrashed,      // the page process stopped twice in a short time
  kForeign,      // an address of another origin than the service's failed: a plain page
  kProxy,        // the proxy cannot be reached or refuses the way to the service
  kProxySignIn,  // the proxy's sign-in was not completed
  kReset,        // the connection was reset
  kTimedOut,     // the service did not answer in time
  kHandshake,    // the secure connection could not be set up
};

// What an engine reports about a failed load, in its own terms: the error's domain (a GLib
// error quark's name, or kWebView2Status) and code, the TLS verdict on the server's
// certificate, and the proxy's part in it.
inline constexpr std::string_view kWebView2Status = "COREWEBVIEW2_WEB_ERROR_STATUS";
struct EngineError {
  std::string_view domain;
  int code = 0;
  unsigned certificate_flags = 0;  // the engine's certificate error flags; 0 for no verdict
  int proxy_status = 0;            // the status of the proxy's answer to the tunnel; 0: none
  bool via_proxy = false;          // the system's proxy settings send this address to a proxy
};

// A failure as the program sees it: its cause, and the proxy's answer where there is one.
struct Failure {
  Cause cause = Cause::kOther;
  int proxy_status = 0;
  bool operator==(const Failure&) const = default;
};

// The one table from what the engines report to the cause: GIO's, the TLS backend's and the
// resolver's errors and WebKit's own (reported by WebKitGTK), and WebView2's WebErrorStatus.
Failure classify(const EngineError& error);

// The codes of the table, by the engines' names (each binding checks them against the engine's
// headers at compile time).
namespace codes {
// GIOErrorEnum (domain "g-io-error-quark").
inline constexpr int kGioCancelled = 19, kGioTimedOut = 24, kGioHostNotFound = 28,
                     kGioPartialInput = 34, kGioHostUnreachable = 37, kGioNetworkUnreachable = 38,
                     kGioConnectionRefused = 39, kGioProxyFailed = 40, kGioProxyAuthFailed = 41,
                     kGioProxyNeedAuth = 42, kGioProxyNotAllowed = 43, kGioConnectionClosed = 44,
                     kGioNotConnected = 45;
// GTlsError (domain "g-tls-error-quark").
inline constexpr int kTlsBadCertificate = 2, kTlsCertificateRequired = 5,
                     kTlsBadCertificatePassword = 8;
// WebKitPolicyError and WebKitNetworkError.
inline constexpr int kWebKitFrameLoadInterrupted = 102, kWebKitCancelled = 302;
// COREWEBVIEW2_WEB_ERROR_STATUS, in the order of WebView2.idl.
inline constexpr int kWv2Unknown = 0, kWv2CommonNameIsIncorrect = 1, kWv2CertificateExpired = 2,
                     kWv2ClientCertificateContainsErrors = 3, kWv2CertificateRevoked = 4,
                     kWv2CertificateIsInvalid = 5, kWv2ServerUnreachable = 6, kWv2Timeout = 7,
                     kWv2InvalidServerResponse = 8, kWv2ConnectionAborted = 9,
                     kWv2ConnectionReset = 10, kWv2Disconnected = 11, kWv2CannotConnect = 12,
                     kWv2HostNameNotResolved = 13, kWv2OperationCanceled = 14,
                     kWv2RedirectFailed = 15, kWv2UnexpectedError = 16,
                     kWv2AuthenticationRequired = 17, kWv2ProxyAuthenticationRequired = 18;
}  // namespace codes

// The problem a failed top-level load is shown as, or none when the engine's own handling stays
// (a cancelled load, another navigation, a download). `network_available` is what the system
// reports right now: a name that does not resolve while no network is up means the network.
std::optional<Problem> problem_for(Cause cause, bool network_available);

// "unreachable", "offline", "certificate", "crashed", "foreign", "proxy", "proxy-sign-in",
// "reset", "timeout", "handshake".
std::string_view problem_id(Problem problem);

struct PageText {
  std::string_view title;
  std::string detail;
};
// With the proxy's answer (an HTTP status) where there is one.
PageText page_text(Problem problem, int proxy_status = 0);

// Whether the program tries again on its own (timer, network back). A certificate failure is
// never retried unless the user asks, a crash loop waits for the user too, and so does a proxy
// sign-in the user cancelled (trying again would only ask again).
bool retries_by_itself(Problem problem);

// The wait before automatic attempt `attempt` (0 for the first): 2 s, doubling, at most 60 s.
std::chrono::milliseconds retry_delay(int attempt);

// Retries that come at once (network back, reveal, hand-over) come at most this often.
inline constexpr std::chrono::seconds kImmediateRetryGap{2};

// A top-level load that has neither committed nor failed after this long counts as timed out.
inline constexpr std::chrono::seconds kLoadTimeLimit{30};

// A second crash within this time shows the crash page instead of reloading again.
inline constexpr std::chrono::seconds kCrashWindow{60};

// The error page on the local-content origin. Everything it shows travels in the fragment, so
// updating it (a new countdown, another problem) never adds a history entry or reloads it.
inline constexpr std::string_view kErrorPagePath = "/error.html";
std::string error_page_url(Problem problem, std::string_view address,
                           std::optional<std::chrono::seconds> retry_in, int proxy_status = 0);
bool is_error_page_url(std::string_view url);
// "qv://localhost/error.html": every address of the error page starts with it.
std::string error_page_url_prefix();
// The address an error page stands for (its "url" field), when it is a web (http or https)
// address; none for any other address.
std::optional<std::string> error_page_address(std::string_view url);

// Percent-encodes everything but unreserved characters (for a form-encoded fragment).
std::string form_encode(std::string_view text);

// What the binding must do next.
struct Order {
  enum class Kind {
    kNone,
    kPassOn,  // a failure that is not ours: the engine handles it as usual
    kLoad,    // load `url`; with `replace`, in place of the error page's history entry
    kReload,  // reload the current page
  };
  Order() = default;
  Order(Kind kind, std::string url = {}, bool replace = false)
      : kind(kind), url(std::move(url)), replace(replace) {}

  Kind kind = Kind::kNone;
  std::string url;
  bool replace = false;

  bool operator==(const Order&) const = default;
};

// The state of one browser view. Every event takes the current time so the rules are tested
// without a clock; retry_at() says when timer_fired() is due (none: no timer).
class Machine {
 public:
  // Only addresses of `service_origin` get the service's error text and retries by themselves;
  // the default is the service this program was built for.
  Machine();
  explicit Machine(std::string service_origin) : service_origin_(std::move(service_origin)) {}

  // A top-level load of `url` started (the address the window is sent to, committed or not).
  Order load_started(const std::string& url, Clock::time_point now);
  // A top-level load of `url` failed.
  Order load_failed(const std::string& url, Failure failure, bool network_available,
                    Clock::time_point now);
  Order load_failed(const std::string& url, Cause cause, bool network_available,
                    Clock::time_point now) {
    return load_failed(url, Failure{cause}, network_available, now);
  }
  // A top-level document committed (the error page or any other page).
  Order committed(const std::string& url, Clock::time_point now);
  // The page process died (crash, kill, out of memory).
  Order process_gone(Clock::time_point now);
  Order network_changed(bool available, Clock::time_point now);
  // F5 or Ctrl+R.
  Order user_reload(Clock::time_point now);
  // The window was revealed (tray, second launch).
  Order revealed(Clock::time_point now);
  Order timer_fired(Clock::time_point now, bool network_available = true);

  std::optional<Clock::time_point> retry_at() const { return retry_at_; }
  // When timer_fired() is due next: the next retry or the time limit of a pending load.
  std::optional<Clock::time_point> timer_due() const;
  std::optional<Problem> problem() const { return problem_; }
  const std::string& address() const { return address_; }

 private:
  Order retry(Clock::time_point now);
  Order show(Problem problem, Clock::time_point now);
  bool service_address(const std::string& url) const;
  // An immediate retry, unless one came less than kImmediateRetryGap ago.
  Order immediate_retry(Clock::time_point now);

  std::string service_origin_;
  std::optional<Clock::time_point> last_immediate_;

  std::optional<Problem> problem_;     // set while the error page is up (or on its way)
  bool error_page_committed_ = false;  // its document is the current one
  std::string address_;                // the address the window is meant to show
  int attempt_ = 0;                    // automatic attempts since the failure
  std::optional<Clock::time_point> retry_at_;
  std::optional<Clock::time_point> last_crash_;
  int proxy_status_ = 0;  // the proxy's answer that the page shows
  std::string started_;   // the address of a load that has not committed yet
  std::optional<Clock::time_point> load_deadline_;
  std::string abandoned_;  // a load ended by the time limit, whose own end is still to come
};

}  // namespace qv::recovery
