// Feeds arbitrary bytes to the hand-over decoder. The first byte picks the format; the decoded
// fields must be valid UTF-8 and, joined again, give back the sanitised payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/handover.h"

using namespace qv::handover;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t formats[] = {kFormatNul, kFormatPipe, 0, 1544};
  const uint32_t format = formats[data[0] % 4];
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto launch = decode(format, payload);
  if (format != kFormatNul && format != kFormatPipe) {
    if (launch) abort();
    return 0;
  }
  if (!launch) abort();

  const char separator = format == kFormatNul ? '\0' : '|';
  std::string joined = launch->working_directory;
  for (const auto& arg : launch->args) {
    if (arg.find(separator) != std::string::npos) abort();
    joined.push_back(separator);
    joined += arg;
  }
  if (sanitize_utf8(launch->working_directory) != launch->working_directory) abort();
  for (const auto& arg : launch->args) {
    if (sanitize_utf8(arg) != arg) abort();
  }
  const std::string_view text =
      format == kFormatPipe ? payload.substr(0, payload.find('\0')) : payload;
  if (joined != sanitize_utf8(text)) abort();
  if (format == kFormatNul && decode(kFormatNul, encode(*launch)) != launch) abort();
  return 0;
}
