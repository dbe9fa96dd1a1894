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
  kNameNotResolved,   // the host name did not resolve
  kConnectionFailed,  // refused, reset or closed before an answer
  kTimedOut,
  kNetworkUnreachable,  // no route to the network or the host
  kCertificate,         // the server's certificate is not trusted (or the TLS handshake failed)
  kOther,               // cancelled, replaced by another load, a download, a policy: not a failure
};

// What the error page tells the user.
enum class Problem {
  kUnreachable,  // the service cannot be reached
  kOffline,      // the network is down
  kCertificate,  // the service's certificate is not trusted
  kCrashed,      // the page process stopped twice in a short time
  kForeign,      // an address of another origin than the service's failed: a plain page
};

// The problem a failed top-level load is shown as, or none when the engine's own handling stays
// (a cancelled load, another navigation, a download). `network_available` is what the system
// reports right now: a name that does not resolve while no network is up means the network.
std::optional<Problem> problem_for(Cause cause, bool network_available);

// "unreachable", "offline", "certificate", "crashed", "foreign".
std::string_view problem_id(Problem problem);

struct PageText {
  std::string_view title;
  std::string_view detail;
};
PageText page_text(Problem problem);

// Whether the program tries again on its own (timer, network back). A certificate failure is
// never retried unless the user asks, and a crash loop waits for the user too.
bool retries_by_itself(Problem problem);

// The wait before automatic attempt `attempt` (0 for the first): 2 s, doubling, at most 60 s.
std::chrono::milliseconds retry_delay(int attempt);

// Retries that come at once (network back, reveal, hand-over) come at most this often.
inline constexpr std::chrono::seconds kImmediateRetryGap{2};

// A second crash within this time shows the crash page instead of reloading again.
inline constexpr std::chrono::seconds kCrashWindow{60};

// The error page on the local-content origin. Everything it shows travels in the fragment, so
// updating it (a new countdown, another problem) never adds a history entry or reloads it.
inline constexpr std::string_view kErrorPagePath = "/error.html";
std::string error_page_url(Problem problem, std::string_view address,
                           std::optional<std::chrono::seconds> retry_in);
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

  // A top-level load of `url` failed.
  Order load_failed(const std::string& url, Cause cause, bool network_available,
                    Clock::time_point now);
  // A top-level document committed (the error page or any other page).
  Order committed(const std::string& url, Clock::time_point now);
  // The page process died (crash, kill, out of memory).
  Order process_gone(Clock::time_point now);
  Order network_changed(bool available, Clock::time_point now);
  // F5 or Ctrl+R.
  Order user_reload(Clock::time_point now);
  // The window was revealed (tray, second launch).
  Order revealed(Clock::time_point now);
  Order timer_fired(Clock::time_point now);

  std::optional<Clock::time_point> retry_at() const { return retry_at_; }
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
};

}  // namespace qv::recovery
