#include "core/downloads.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/new_window.h"
#include "core/url.h"

namespace qv {
namespace {

constexpr size_t kMaxNameBytes = 200;
constexpr const char* kNoName = "下载";

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  uint32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  static constexpr std::array<uint32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Cuts to at most `bytes` without splitting a character (the input is valid UTF-8).
std::string cut(std::string_view s, size_t bytes) {
  if (s.size() <= bytes) return std::string(s);
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

bool strip_char(char c) { return c == '.' || c == ' '; }

// Where the extension starts ("" when there is none); ".tar.gz" and the like count as one.
size_t extension_start(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16) return name.size();
  auto before = name.rfind('.', dot - 1);
  if (before != std::string_view::npos && before > 0 &&
      ascii_lower(name.substr(before, dot - before)) == ".tar")
    return before;
  return dot;
}

bool reserved_device_name(std::string_view name) {
  std::string base = ascii_lower(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::array<const char*, 4> kPlain{"con", "prn", "aux", "nul"};
  for (const char* d : kPlain)
    if (base == d) return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
         base[3] >= '0' && base[3] <= '9';
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
  std::string out;
  for (size_t i = 0; i < suggested.size();) {
    size_t n = utf8_length(suggested, i);
    if (n == 0) {
      out += '_';
      ++i;
      continue;
    }
    auto c = static_cast<unsigned char>(suggested[i]);
    if (n == 1) {
      if (c < 0x20 || c == 0x7F) {
        // Control characters (a newline in a header, a NUL) carry nothing a name needs.
      } else if (std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) !=
                 std::string_view::npos) {
        out += '_';
      } else {
        out += static_cast<char>(c);
      }
    } else if (!(n == 2 && c == 0xC2 && static_cast<unsigned char>(suggested[i + 1]) < 0xA0)) {
      out.append(suggested.substr(i, n));  // C1 controls (U+0080..U+009F) are dropped
    }
    i += n;
  }
  size_t first = 0;
  while (first < out.size() && strip_char(out[first])) ++first;
  out.erase(0, first);
  while (!out.empty() && strip_char(out.back())) out.pop_back();
  if (out.empty()) return kNoName;
  if (reserved_device_name(out)) out.insert(0, "_");
  if (out.size() > kMaxNameBytes) {
    size_t ext = extension_start(out);
    std::string extension = out.substr(ext);
    out = cut(out.substr(0, ext), kMaxNameBytes - extension.size()) + extension;
  }
  return out;
}

std::string free_download_name(const std::string& name,
                               const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return name;
  size_t ext = extension_start(name);
  std::string stem = name.substr(0, ext), extension = name.substr(ext);
  for (unsigned n = 1;; ++n) {
    std::string suffix = " (" + std::to_string(n) + ")";
    std::string candidate = cut(stem, kMaxNameBytes > suffix.size() + extension.size()
                                          ? kMaxNameBytes - suffix.size() - extension.size()
                                          : 0) +
                            suffix + extension;
    if (!taken(candidate)) return candidate;
  }
}

bool runs_as_program(std::string_view name) {
  static constexpr std::array<std::string_view, 52> kPrograms{
      // Windows executables, installers, scripts and shortcuts.
      "exe", "com", "scr", "pif", "cpl", "msi", "msp", "mst", "msc", "bat", "cmd", "ps1", "psm1",
      "vbs", "vbe", "js", "jse", "wsf", "wsh", "hta", "lnk", "url", "reg", "inf", "scf", "jar",
      "application", "appref-ms", "gadget", "website",
      // Unix programs, scripts, packages and desktop entries.
      "sh", "bash", "zsh", "csh", "ksh", "fish", "run", "bin", "appimage", "desktop", "py", "pl",
      "rb", "php", "deb", "rpm", "flatpakref", "flatpak", "snap", "command", "dmg", "pkg"};
  std::string_view trimmed = name;
  while (!trimmed.empty() && strip_char(trimmed.back())) trimmed.remove_suffix(1);
  auto dot = trimmed.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension = ascii_lower(trimmed.substr(dot + 1));
  return std::find(kPrograms.begin(), kPrograms.end(), extension) != kPrograms.end();
}

DownloadVerdict PageDownloads::admit(const DownloadAsk& ask) {
  if (ask.user_gesture) return DownloadVerdict::kStart;
  if (ask.from_frame) {
    auto frame = origin_of(ask.url), page = origin_of(ask.page_url);
    if (!frame || frame != page) return DownloadVerdict::kRefuse;
  }
  if (gestureless_++ == 0) return DownloadVerdict::kStart;
  switch (answer_) {
    case Answer::kAllowed:
      return DownloadVerdict::kStart;
    case Answer::kRefused:
      return DownloadVerdict::kRefuse;
    case Answer::kNone:
      break;
  }
  return DownloadVerdict::kAsk;
}

}  // namespace qv
