#include "core/handover.h"

namespace qv::handover {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at the start of `s`, or of its longest prefix that could
// still begin a valid sequence (its "maximal subpart") negated, so that each ill-formed part
// becomes exactly one U+FFFD, as the Unicode standard recommends and as the system converters do.
int sequence_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return -1;  // continuation byte, C0/C1 overlong lead, or F5..FF
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return -i;
  }
  return need + 1;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const int n = sequence_length(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(-n);
    }
  }
  return out;
}

std::string encode(const Launch& launch) {
  std::string out = launch.working_directory;
  for (const auto& arg : launch.args) {
    out.push_back('\0');
    out.append(arg);
  }
  return out;
}

std::optional<Launch> decode(uint32_t format, std::string_view payload) {
  char separator;
  if (format == kFormatNul) {
    separator = '\0';
  } else if (format == kFormatPipe) {
    separator = '|';
    payload = payload.substr(0, payload.find('\0'));
  } else {
    return std::nullopt;
  }
  // Both separators are ASCII, which never belongs to an ill-formed sequence, so sanitising
  // before splitting gives the same fields as splitting first.
  const std::string text = sanitize_utf8(payload);
  Launch launch;
  if (text.empty()) return launch;
  auto fields = split(text, separator);
  launch.working_directory = std::string(fields[0]);
  for (size_t i = 1; i < fields.size(); ++i) launch.args.emplace_back(fields[i]);
  return launch;
}

}  // namespace qv::handover
