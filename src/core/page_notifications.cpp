#include "core/page_notifications.h"

#include <algorithm>

namespace qv {
namespace {

// Bytes of the UTF-8 sequence that starts with `lead`; a stray continuation byte counts as one.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The byte offset just past the first `count` characters (the end when the text is shorter).
size_t offset_after(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count && at < text.size(); ++i)
    at = std::min(text.size(), at + sequence_length(static_cast<unsigned char>(text[at])));
  return at;
}

}  // namespace

std::string cut_to_chars(std::string_view text, size_t max_chars) {
  if (max_chars == 0) return {};
  if (offset_after(text, max_chars) == text.size()) return std::string(text);
  std::string out(text.substr(0, offset_after(text, max_chars - 1)));
  return out + kEllipsis;
}

std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool NotificationRate::admit(const std::string& origin, Clock::time_point now) {
  auto& times = recent_[origin];
  while (!times.empty() && now - times.front() >= std::chrono::minutes(1)) times.pop_front();
  if (times.size() >= kNotificationsPerMinute) return false;
  times.push_back(now);
  return true;
}

}  // namespace qv
