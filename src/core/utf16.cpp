/*
 * Converts text between UTF-8 and UTF-16, and UTF-16 to and from little-endian bytes. The UTF-16
 * to UTF-8 direction goes through convert, which pairs surrogates and hands each lone one to a
 * callback. to_utf8_lossy writes U+FFFD there and goes on, while to_utf8 stops and answers
 * nothing. from_utf8 checks each sequence by its lead byte and the range allowed for its second
 * byte.
 */
#include "core/utf16.h"

namespace qv::utf16 {
namespace {

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Expects a code point no higher than 0x10FFFF and picks 1 to 4 bytes by its size. For example,
// U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Converts, calling on_unpaired for each lone surrogate; stops when it returns false.
template <class OnUnpaired>
bool convert(std::u16string_view text, std::string& out, OnUnpaired on_unpaired) {
  // Three bytes per unit is enough: a lone unit writes at most 3 bytes, and a pair writes 4 for
  // its 2 units.
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A high unit followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    if (is_high(c) && i + 1 < text.size() && is_low(text[i + 1])) {
      append_utf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high(c) || is_low(c)) {
      if (!on_unpaired(out)) return false;
    } else {
      append_utf8(out, c);
    }
  }
  return true;
}

}  // namespace

std::u16string from_utf8(std::string_view text) {
  std::u16string out;
  // Each input byte yields at most one unit, since a 4-byte sequence becomes 2 units.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += char16_t(b);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (rules out overlongs and surrogates).
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // 0xC0 and 0xC1 would only start overlong forms. Continuation bytes and 0xF5 to 0xFF as leads
    // fall to the else branch.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
      // Below 0xA0 after E0 would be overlong (under U+0800). Above 0x9F after ED would encode
      // D800 to DFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
      // Below 0x90 after F0 would be overlong, and above 0x8F after F4 would go past U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of a broken sequence becomes one U+FFFD.
    size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < len; ++k, ++j) {
      unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
      if (j >= n || s[j] < lo_k || s[j] > hi_k) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[j] & 0x3F);
    }
    if (!ok) {
      out += kReplacement;
      // The byte that broke the sequence is not consumed but read again as a lead. "E2 82 41"
      // gives one U+FFFD, then "A".
      i = j;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i = j;
  }
  return out;
}

std::string to_utf8_lossy(std::u16string_view text) {
  std::string out;
  convert(text, out, [](std::string& o) {
    append_utf8(o, kReplacement);
    return true;
  });
  return out;
}

std::optional<std::string> to_utf8(std::u16string_view text) {
  std::string out;
  if (!convert(text, out, [](std::string&) { return false; })) return std::nullopt;
  return out;
}

std::vector<uint8_t> to_bytes(std::u16string_view text, bool with_nul) {
  std::vector<uint8_t> out;
  // The extra unit leaves room for the NUL.
  out.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    // Low byte first, so U+00E9 is stored as E9 00.
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (with_nul) out.insert(out.end(), {0, 0});
  return out;
}

std::u16string from_bytes(std::span<const uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // The i + 1 bound skips an odd last byte.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out += char16_t(bytes[i] | (bytes[i + 1] << 8));
  return out;
}

}  // namespace qv::utf16
