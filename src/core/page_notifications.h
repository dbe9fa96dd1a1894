// What a page's desktop notifications may be: how long their texts run and how many a site may
// show. A page granted notifications is still a page: it must not flood the desktop or fill it
// with text.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace qv {

inline constexpr size_t kNotificationTitleChars = 100;
inline constexpr size_t kNotificationBodyChars = 400;
inline constexpr size_t kNotificationsPerMinute = 5;
inline constexpr char kEllipsis[] = "\u2026";

// At most `max_chars` characters (code points) of `text`; a text cut short ends with an
// ellipsis within the limit. Never splits a character; an invalid byte counts as one.
std::string cut_to_chars(std::string_view text, size_t max_chars);

// Escapes the five characters that the notification markup (a subset of XML) gives meaning to,
// so a page's text shows as written on a server that renders markup.
std::string escape_notification_markup(std::string_view text);

// Admits at most kNotificationsPerMinute notifications per site in any sliding minute; the rest
// are dropped, not queued (a late notification is worse than none).
class NotificationRate {
 public:
  using Clock = std::chrono::steady_clock;
  bool admit(const std::string& origin, Clock::time_point now);

 private:
  std::map<std::string, std::deque<Clock::time_point>> recent_;
};

}  // namespace qv
