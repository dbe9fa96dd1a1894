#include "core/page_notifications.h"

namespace qv {
namespace {

// Bytes of the character at `at`: a lead byte and the continuation bytes that follow it, as many
// as it announces. A byte that starts nothing valid is a character of its own.
size_t sequence_length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t announced = 1;
  if (lead >= 0xC2 && lead < 0xE0) announced = 2;
  if (lead >= 0xE0 && lead < 0xF0) announced = 3;
  if (lead >= 0xF0 && lead < 0xF5) announced = 4;
  size_t n = 1;
  while (n < announced && at + n < text.size() &&
         (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80)
    ++n;
  return n;
}

// The byte offset just past the first `count` characters (the end when the text is shorter).
size_t offset_after(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count && at < text.size(); ++i) at += sequence_length(text, at);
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
