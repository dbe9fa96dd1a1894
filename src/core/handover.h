// What a second launch hands to the running instance: its working directory and command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::handover {

// Format ids carried with the payload.
inline constexpr uint32_t kFormatNul = 1543;   // 0x00 separators; what a launch sends
inline constexpr uint32_t kFormatPipe = 1542;  // "|" separators; accepted only

struct Launch {
  std::string working_directory;
  std::vector<std::string> args;  // element 0 is the program path
  bool operator==(const Launch&) const = default;
};

// Format 1543: the directory, then each element preceded by one 0x00 byte.
std::string encode(const Launch& launch);

// Decodes a payload of either format; another format id gives nothing. Invalid UTF-8 becomes
// U+FFFD; an empty payload gives an empty directory and no elements.
std::optional<Launch> decode(uint32_t format, std::string_view payload);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace qv::handover
