// Text in the Windows system's own form (UTF-16) and in ours (UTF-8). Portable, so the rules
// that depend on the exact conversion are tested without Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::utf16 {

inline constexpr char16_t kReplacement = 0xFFFD;

// Every invalid UTF-8 sequence becomes U+FFFD.
std::u16string from_utf8(std::string_view text);

// Every unpaired surrogate becomes U+FFFD.
std::string to_utf8_lossy(std::u16string_view text);

// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::u16string_view text);

// Little-endian bytes, as the registry stores strings; with_nul appends the terminating NUL.
std::vector<uint8_t> to_bytes(std::u16string_view text, bool with_nul);

// Little-endian bytes back to code units; an odd last byte is dropped.
std::u16string from_bytes(std::span<const uint8_t> bytes);

}  // namespace qv::utf16
