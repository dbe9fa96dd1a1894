#include "core/recovery.h"

#include <algorithm>

#include "core/build_info.h"
#include "core/local_content.h"
#include "core/url.h"

namespace qv::recovery {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of one field of a form-encoded text ("a=1&b=2"), decoded; none when it is missing
// or malformed.
std::optional<std::string> form_field(std::string_view form, std::string_view name) {
  while (!form.empty()) {
    auto amp = form.find('&');
    std::string_view pair = form.substr(0, amp);
    form = amp == std::string_view::npos ? std::string_view() : form.substr(amp + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string out;
    std::string_view value = pair.substr(eq + 1);
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '+') {
        out.push_back(' ');
      } else if (value[i] != '%') {
        out.push_back(value[i]);
      } else {
        if (value.size() - i < 3) return std::nullopt;
        int high = hex_value(value[i + 1]), low = hex_value(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      }
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace

namespace {

constexpr std::string_view kGio = "g-io-error-quark", kTls = "g-tls-error-quark",
                           kResolver = "g-resolver-error-quark",
                           kWebKitNetwork = "WebKitNetworkError",
                           kWebKitPolicy = "WebKitPolicyError";

// One engine error and what it means, for a load that went straight to the server and for one
// that went through a proxy. Through a proxy, every failure to connect is the proxy's: the
// service's own (refused, down) come back as the proxy's answer to the tunnel.
struct Row {
  std::string_view domain;
  int code;  // -1: every code of the domain not named before
  Cause direct, via_proxy;
};

using namespace codes;
constexpr Row kTable[] = {
    {kGio, kGioConnectionRefused, Cause::kConnectionFailed, Cause::kProxyUnreachable},
    {kGio, kGioNotConnected, Cause::kConnectionFailed, Cause::kProxyUnreachable},
    {kGio, kGioHostNotFound, Cause::kNameNotResolved, Cause::kProxyUnreachable},
    {kGio, kGioHostUnreachable, Cause::kNetworkUnreachable, Cause::kNetworkUnreachable},
    {kGio, kGioNetworkUnreachable, Cause::kNetworkUnreachable, Cause::kNetworkUnreachable},
    // Reset by the peer (the same code as a broken pipe), or closed before a whole answer.
    {kGio, kGioConnectionClosed, Cause::kConnectionReset, Cause::kConnectionReset},
    {kGio, kGioPartialInput, Cause::kConnectionReset, Cause::kConnectionReset},
    {kGio, kGioTimedOut, Cause::kTimedOut, Cause::kTimedOut},
    // The network layer's own cancel: the engine gave up on a silent link. A load that another
    // one replaced is cancelled in WebKit's domain instead.
    {kGio, kGioCancelled, Cause::kTimedOut, Cause::kTimedOut},
    {kGio, kGioProxyFailed, Cause::kProxyUnreachable, Cause::kProxyUnreachable},
    {kGio, kGioProxyNotAllowed, Cause::kProxyRefused, Cause::kProxyRefused},
    {kGio, kGioProxyAuthFailed, Cause::kProxySignIn, Cause::kProxySignIn},
    {kGio, kGioProxyNeedAuth, Cause::kProxySignIn, Cause::kProxySignIn},
    {kGio, -1, Cause::kOther, Cause::kOther},
    {kResolver, -1, Cause::kNameNotResolved, Cause::kProxyUnreachable},
    // A verdict on a certificate, or one the server wants of us: trying again changes nothing.
    {kTls, kTlsBadCertificate, Cause::kCertificate, Cause::kCertificate},
    {kTls, kTlsCertificateRequired, Cause::kCertificate, Cause::kCertificate},
    {kTls, kTlsBadCertificatePassword, Cause::kCertificate, Cause::kCertificate},
    // Not TLS, end of stream, reset during the handshake: the link, not the certificate.
    {kTls, -1, Cause::kHandshakeFailed, Cause::kHandshakeFailed},
    {kWebView2Status, kWv2CannotConnect, Cause::kConnectionFailed, Cause::kProxyUnreachable},
    {kWebView2Status, kWv2ConnectionReset, Cause::kConnectionReset, Cause::kConnectionReset},
    {kWebView2Status, kWv2ConnectionAborted, Cause::kConnectionReset, Cause::kConnectionReset},
    {kWebView2Status, kWv2Disconnected, Cause::kConnectionReset, Cause::kConnectionReset},
    {kWebView2Status, kWv2InvalidServerResponse, Cause::kConnectionReset, Cause::kConnectionReset},
    {kWebView2Status, kWv2HostNameNotResolved, Cause::kNameNotResolved, Cause::kProxyUnreachable},
    {kWebView2Status, kWv2Timeout, Cause::kTimedOut, Cause::kTimedOut},
    {kWebView2Status, kWv2ServerUnreachable, Cause::kNetworkUnreachable,
     Cause::kNetworkUnreachable},
    {kWebView2Status, kWv2CommonNameIsIncorrect, Cause::kCertificate, Cause::kCertificate},
    {kWebView2Status, kWv2CertificateExpired, Cause::kCertificate, Cause::kCertificate},
    {kWebView2Status, kWv2ClientCertificateContainsErrors, Cause::kCertificate,
     Cause::kCertificate},
    {kWebView2Status, kWv2CertificateRevoked, Cause::kCertificate, Cause::kCertificate},
    {kWebView2Status, kWv2CertificateIsInvalid, Cause::kCertificate, Cause::kCertificate},
    {kWebView2Status, kWv2ProxyAuthenticationRequired, Cause::kProxySignIn, Cause::kProxySignIn},
    // Cancelled, replaced, a failed redirect, the server's own sign-in: not ours.
    {kWebView2Status, -1, Cause::kOther, Cause::kOther},
};

bool error_status(int status) { return status != 0 && (status < 200 || status > 299); }

}  // namespace

Failure classify(const EngineError& error) {
  if (error.certificate_flags != 0) return {Cause::kCertificate};
  // The proxy answered the tunnel with an error (the service is down, a filter refuses the
  // site, a sign-in was cancelled): WebKit reports the answer as a response it would not show,
  // or the load as cancelled once the sign-in was.
  const bool proxy_answered = error.via_proxy && error_status(error.proxy_status);
  if (proxy_answered && error.domain == kWebKitPolicy && error.code == kWebKitFrameLoadInterrupted)
    return {error.proxy_status == 407 ? Cause::kProxySignIn : Cause::kProxyRefused,
            error.proxy_status};
  if (error.proxy_status == 407 && error.domain == kWebKitNetwork && error.code == kWebKitCancelled)
    return {Cause::kProxySignIn, 407};
  for (const Row& row : kTable) {
    if (row.domain != error.domain || (row.code != -1 && row.code != error.code)) continue;
    Cause cause = error.via_proxy ? row.via_proxy : row.direct;
    return {cause, cause == Cause::kProxySignIn ? 407 : 0};
  }
  return {Cause::kOther};
}

std::optional<Problem> problem_for(Cause cause, bool network_available) {
  switch (cause) {
    case Cause::kCertificate:
      return Problem::kCertificate;
    case Cause::kNetworkUnreachable:
      return Problem::kOffline;
    case Cause::kNameNotResolved:
      return network_available ? Problem::kUnreachable : Problem::kOffline;
    case Cause::kTimedOut:
      return network_available ? Problem::kTimedOut : Problem::kOffline;
    case Cause::kConnectionFailed:
      // Somebody answered, if only to refuse: the network is there, the service is not.
      return Problem::kUnreachable;
    case Cause::kConnectionReset:
      return Problem::kReset;
    case Cause::kHandshakeFailed:
      return Problem::kHandshake;
    case Cause::kProxyUnreachable:
      return network_available ? Problem::kProxy : Problem::kOffline;
    case Cause::kProxyRefused:
      return Problem::kProxy;
    case Cause::kProxySignIn:
      return Problem::kProxySignIn;
    case Cause::kOther:
      break;
  }
  return std::nullopt;
}

std::string_view problem_id(Problem problem) {
  switch (problem) {
    case Problem::kUnreachable:
      return "unreachable";
    case Problem::kOffline:
      return "offline";
    case Problem::kCertificate:
      return "certificate";
    case Problem::kCrashed:
      return "crashed";
    case Problem::kForeign:
      return "foreign";
    case Problem::kProxy:
      return "proxy";
    case Problem::kProxySignIn:
      return "proxy-sign-in";
    case Problem::kReset:
      return "reset";
    case Problem::kTimedOut:
      return "timeout";
    case Problem::kHandshake:
      return "handshake";
  }
  return "unreachable";
}

namespace {

// What the proxy's status says, in a few words.
std::string_view proxy_status_words(int status) {
  switch (status) {
    case 403:
      return "拒绝访问此网站";
    case 407:
      return "需要登录";
    case 500:
    case 502:
      return "无法连接到服务";
    case 503:
      return "暂时无法提供服务";
    case 504:
      return "连接服务超时";
    default:
      return "";
  }
}

}  // namespace

PageText page_text(Problem problem, int proxy_status) {
  const std::string comes_back = "恢复后会自动重新打开，也可以点击“重试”。";
  constexpr std::string_view via_proxy = "无法通过代理服务器连接到栖禾小筑";
  switch (problem) {
    case Problem::kUnreachable:
      return {"无法连接到栖禾小筑", "服务暂时无法访问。" + comes_back};
    case Problem::kOffline:
      return {"网络未连接", "请检查网络连接。网络恢复后会自动重新打开，也可以点击“重试”。"};
    case Problem::kCertificate:
      return {"服务的证书不受信任",
              "无法确认对方是真正的栖禾小筑服务，为保护你的账号，连接已停止。"
              "网络可能被拦截，或服务的证书有误。请联系网络管理员，问题解决后点击“重试”。"};
    case Problem::kCrashed:
      return {"页面意外停止运行", "页面短时间内连续停止运行。点击“重试”重新打开，登录状态会保留。"};
    case Problem::kForeign:
      // Not the service: nothing of the service's wording, only what failed.
      return {"无法打开此网页", ""};
    case Problem::kProxy: {
      if (!error_status(proxy_status))
        return {via_proxy, "无法连接到代理服务器。请检查代理设置，或联系网络管理员。" + comes_back};
      std::string_view words = proxy_status_words(proxy_status);
      return {via_proxy, "代理服务器的回答：" + std::to_string(proxy_status) +
                             (words.empty() ? "" : " " + std::string(words)) + "。" + comes_back};
    }
    case Problem::kProxySignIn:
      return {via_proxy,
              "代理服务器需要用户名和密码，登录没有完成。点击“重试”再试一次；"
              "仍然不行时，请退出栖禾小筑后重新打开。"};
    case Problem::kReset:
      return {"与栖禾小筑的连接被重置", "连接中途断开。" + comes_back};
    case Problem::kTimedOut:
      return {"连接栖禾小筑超时", "服务长时间没有回应。" + comes_back};
    case Problem::kHandshake:
      return {"无法与栖禾小筑建立安全连接",
              "安全连接在建立时中断，通常是网络不稳定所致。" + comes_back};
  }
  return {};
}

bool retries_by_itself(Problem problem) {
  switch (problem) {
    case Problem::kUnreachable:
    case Problem::kOffline:
    case Problem::kProxy:
    case Problem::kReset:
    case Problem::kTimedOut:
    case Problem::kHandshake:
      return true;
    case Problem::kCertificate:
    case Problem::kCrashed:
    case Problem::kForeign:
    case Problem::kProxySignIn:
      return false;
  }
  return false;
}

milliseconds retry_delay(int attempt) {
  constexpr milliseconds first{2000}, longest{60000};
  milliseconds delay = first;
  for (int i = 0; i < attempt && delay < longest; ++i) delay *= 2;
  return std::min(delay, longest);
}

std::string error_page_url_prefix() { return local_content_origin() + std::string(kErrorPagePath); }

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string error_page_url(Problem problem, std::string_view address,
                           std::optional<seconds> retry_in, int proxy_status) {
  PageText text = page_text(problem, proxy_status);
  std::string url = error_page_url_prefix() + "#kind=" + std::string(problem_id(problem)) +
                    "&title=" + form_encode(text.title) + "&detail=" + form_encode(text.detail) +
                    "&url=" + form_encode(address);
  if (retry_in) url += "&retry=" + std::to_string(std::max<long long>(0, retry_in->count()));
  return url;
}

bool is_error_page_url(std::string_view url) {
  const std::string base = error_page_url_prefix();
  if (url.substr(0, base.size()) != base) return false;
  url.remove_prefix(base.size());
  return url.empty() || url.front() == '#' || url.front() == '?';
}

// The address an error page stands for, read back from its fragment.
std::optional<std::string> error_page_address(std::string_view url) {
  if (!is_error_page_url(url)) return std::nullopt;
  auto hash = url.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  auto address = form_field(url.substr(hash + 1), "url");
  if (!address) return std::nullopt;
  // Whatever else a forged page might carry (javascript:, the program's own pages) is never
  // loaded from here.
  auto parsed = Url::parse(*address);
  if (!parsed || (parsed.value().scheme != "https" && parsed.value().scheme != "http"))
    return std::nullopt;
  return address;
}

Machine::Machine() : service_origin_("https://" + std::string(build_info::kServiceHost)) {}

bool Machine::service_address(const std::string& url) const {
  if (url.empty() || is_local_content_url(url)) return true;
  auto origin = origin_of(url);
  return origin && origin == origin_of(service_origin_);
}

Order Machine::load_started(const std::string& url, Clock::time_point now) {
  // The program's own page is never slow, and never what a reload should bring back.
  if (is_error_page_url(url)) return {};
  abandoned_.clear();
  started_ = url;
  load_deadline_ = now + kLoadTimeLimit;
  return {};
}

std::optional<Clock::time_point> Machine::timer_due() const {
  if (!retry_at_ || !load_deadline_) return retry_at_ ? retry_at_ : load_deadline_;
  return std::min(*retry_at_, *load_deadline_);
}

Order Machine::load_failed(const std::string& url, Failure failure, bool network_available,
                           Clock::time_point now) {
  // A load the program gave up on ends when its error page replaces it: already answered.
  if (!abandoned_.empty() && url == abandoned_) {
    abandoned_.clear();
    return {};
  }
  // The pending load has ended (a load that another replaced ends with an address of its own).
  if (url == started_) load_deadline_.reset();
  auto problem = problem_for(failure.cause, network_available);
  // Our own page never fails over to itself.
  if (!problem || is_error_page_url(url)) return {Order::Kind::kPassOn};
  address_ = url;
  proxy_status_ = failure.proxy_status;
  return show(service_address(url) ? *problem : Problem::kForeign, now);
}

Order Machine::show(Problem problem, Clock::time_point now) {
  const bool was_retrying = problem_ && retries_by_itself(*problem_) && retry_at_;
  problem_ = problem;
  if (!retries_by_itself(problem)) {
    retry_at_.reset();
  } else if (!was_retrying) {
    attempt_ = 0;
    retry_at_ = now + retry_delay(0);
  }
  std::optional<seconds> retry_in;
  if (retry_at_) {
    // Rounded up: the page never says "0 s" while the attempt is still ahead.
    retry_in = std::chrono::ceil<seconds>(std::max(*retry_at_ - now, Clock::duration::zero()));
  }
  return {Order::Kind::kLoad, error_page_url(problem, address_, retry_in, proxy_status_),
          error_page_committed_};
}

Order Machine::committed(const std::string& url, Clock::time_point now) {
  if (!is_error_page_url(url)) {
    started_.clear();
    load_deadline_.reset();
    problem_.reset();
    error_page_committed_ = false;
    address_ = url;
    attempt_ = 0;
    retry_at_.reset();
    return {};
  }
  error_page_committed_ = true;
  if (problem_) return {};
  // An error page that comes back from the history after its problem was over: try its
  // address again rather than show an old message.
  auto address = error_page_address(url);
  if (!address) return {};
  address_ = *address;
  if (!service_address(address_)) {
    // Another site's address is tried again only when the user asks.
    problem_ = Problem::kForeign;
    retry_at_.reset();
    return {};
  }
  problem_ = Problem::kUnreachable;
  attempt_ = 0;
  retry_at_ = now + retry_delay(0);
  return retry(now);
}

Order Machine::process_gone(Clock::time_point now) {
  error_page_committed_ = false;  // whatever was shown is gone with the process
  const bool again = last_crash_ && now - *last_crash_ < kCrashWindow;
  last_crash_ = now;
  if (!again || address_.empty()) return {Order::Kind::kReload};
  return show(Problem::kCrashed, now);
}

Order Machine::network_changed(bool available, Clock::time_point now) {
  if (!available || !problem_ || !retries_by_itself(*problem_)) return {};
  return immediate_retry(now);
}

Order Machine::user_reload(Clock::time_point now) {
  // A load that never committed leaves nothing to reload: it is sent again.
  if (!problem_ && !started_.empty()) return {Order::Kind::kLoad, started_};
  if (!problem_) return {Order::Kind::kReload};
  return retry(now);
}

Order Machine::revealed(Clock::time_point now) {
  if (!problem_ || *problem_ == Problem::kForeign) return {};
  return immediate_retry(now);
}

Order Machine::immediate_retry(Clock::time_point now) {
  if (last_immediate_ && now - *last_immediate_ < kImmediateRetryGap) return {};
  last_immediate_ = now;
  return retry(now);
}

Order Machine::timer_fired(Clock::time_point now, bool network_available) {
  // A timer may fire a little early, or late for a schedule that has moved on since.
  constexpr auto kSlack = std::chrono::milliseconds(50);
  if (load_deadline_ && now + kSlack >= *load_deadline_) {
    // The engine neither committed nor failed: the program gives up on the load itself (its
    // error page replaces the load).
    load_deadline_.reset();
    Order order = load_failed(started_, Cause::kTimedOut, network_available, now);
    abandoned_ = started_;
    return order;
  }
  if (!problem_ || !retries_by_itself(*problem_) || !retry_at_ || now + kSlack < *retry_at_)
    return {};
  // The next attempt is already planned, in case this one ends without a verdict.
  ++attempt_;
  retry_at_ = now + retry_delay(attempt_);
  return retry(now);
}

Order Machine::retry(Clock::time_point now) {
  if (address_.empty()) return {Order::Kind::kReload};
  // Engines report a load from the error page under the error page's address at first: the
  // attempt is known here.
  started_ = address_;
  load_deadline_ = now + kLoadTimeLimit;
  return {Order::Kind::kLoad, address_, error_page_committed_};
}

}  // namespace qv::recovery
