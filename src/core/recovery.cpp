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

std::optional<Problem> problem_for(Cause cause, bool network_available) {
  switch (cause) {
    case Cause::kCertificate:
      return Problem::kCertificate;
    case Cause::kNetworkUnreachable:
      return Problem::kOffline;
    case Cause::kNameNotResolved:
    case Cause::kTimedOut:
      return network_available ? Problem::kUnreachable : Problem::kOffline;
    case Cause::kConnectionFailed:
      // Somebody answered, if only to refuse: the network is there, the service is not.
      return Problem::kUnreachable;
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
  }
  return "unreachable";
}

PageText page_text(Problem problem) {
  switch (problem) {
    case Problem::kUnreachable:
      return {"无法连接到栖禾小筑", "服务暂时无法访问。恢复后会自动重新打开，也可以点击“重试”。"};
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
  }
  return {};
}

bool retries_by_itself(Problem problem) {
  return problem == Problem::kUnreachable || problem == Problem::kOffline;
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
                           std::optional<seconds> retry_in) {
  PageText text = page_text(problem);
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

Order Machine::load_failed(const std::string& url, Cause cause, bool network_available,
                           Clock::time_point now) {
  auto problem = problem_for(cause, network_available);
  // Our own page never fails over to itself.
  if (!problem || is_error_page_url(url)) return {Order::Kind::kPassOn};
  address_ = url;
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
  return {Order::Kind::kLoad, error_page_url(problem, address_, retry_in), error_page_committed_};
}

Order Machine::committed(const std::string& url, Clock::time_point now) {
  if (!is_error_page_url(url)) {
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

Order Machine::timer_fired(Clock::time_point now) {
  // A timer may fire a little early, or late for a schedule that has moved on since.
  constexpr auto kSlack = std::chrono::milliseconds(50);
  if (!problem_ || !retries_by_itself(*problem_) || !retry_at_ || now + kSlack < *retry_at_)
    return {};
  // The next attempt is already planned, in case this one ends without a verdict.
  ++attempt_;
  retry_at_ = now + retry_delay(attempt_);
  return retry(now);
}

Order Machine::retry(Clock::time_point) {
  if (address_.empty()) return {Order::Kind::kReload};
  return {Order::Kind::kLoad, address_, error_page_committed_};
}

}  // namespace qv::recovery
