/*
 * Turns the names pages suggest into file names that can be created, picks a free variant of such
 * a name, tracks the names the client holds, and decides which downloads may start.
 * sanitize_download_name and download_name_candidate both stay within kMaxNameBytes and share
 * extension_start. That way a candidate built from a sanitised name stays within the same limit.
 * take_free_download_name walks the candidates through a caller-supplied step. NameReservations
 * compares names with fold_name_case. PageDownloads keeps per-window counters that admit reads and
 * updates and that new_page resets.
 */
#include "core/downloads.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/new_window.h"
#include "core/url.h"
#include "core/utf16.h"

namespace qv {
namespace {

constexpr size_t kMaxNameBytes = 200;
constexpr const char* kNoName = "下载";

// The code point of the valid UTF-8 sequence of `n` bytes at s[i].
uint32_t code_point(std::string_view s, size_t i, size_t n) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte keeps its low 7-n bits. For n = 2 the mask is 0x1F, so C3 A9 gives (0x03 << 6) |
  // 0x29 = 0xE9. A one-byte sequence is its own value.
  uint32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits fix the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
  // and 11110xxx gives 4. Any other lead is rejected, as is a sequence running past the end. After
  // that, kMin (indexed by length) refuses overlong forms such as C0 80, surrogates, and values
  // above U+10FFFF.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  uint32_t cp = code_point(s, i, n);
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
  // A dot at position 0 starts a hidden-file name, not an extension. A tail of more than 15 bytes
  // after the dot counts as part of the name, so truncation never has to keep a long tail.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16) return name.size();
  auto before = name.rfind('.', dot - 1);
  // The condition before > 0 leaves ".tar.gz" alone as ".tar" plus ".gz". For "backup.tar.gz" the
  // start moves back to 6, keeping ".tar.gz" whole.
  if (before != std::string_view::npos && before > 0 &&
      ascii_lower(name.substr(before, dot - before)) == ".tar")
    return before;
  return dot;
}

bool reserved_device_name(std::string_view name) {
  // Only the part before the first dot is compared, lowered and with trailing spaces dropped. So
  // "CON.txt" and "nul .log" match, while "console" does not.
  std::string base = ascii_lower(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::array<const char*, 4> kPlain{"con", "prn", "aux", "nul"};
  for (const char* d : kPlain)
    if (base == d) return true;
  if (!base.starts_with("com") && !base.starts_with("lpt")) return false;
  std::string_view number = std::string_view(base).substr(3);
  // Windows documents the superscript digits ¹ ² ³ as device numbers too.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xc2\xb9" ||
         number == "\xc2\xb2" || number == "\xc2\xb3";
}

// Characters that draw nothing yet change how a name reads: Unicode's format characters
// (direction marks, embeddings, overrides and isolates, zero-width characters, the byte-order
// mark, tags) and the line and paragraph separators.
bool invisible(uint32_t cp) {
  struct Range {
    uint32_t first, last;
  };
  static constexpr std::array<Range, 23> kFormat{{
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0x180B, 0x180D},   {0xFE00, 0xFE0F},
  }};
  return std::any_of(kFormat.begin(), kFormat.end(),
                     [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

}  // namespace

// Filters one UTF-8 sequence at a time, then trims leading and trailing dots and spaces, then
// escapes device names and caps the length. For "../a.txt" the slash becomes "_" and the two
// leading dots are trimmed, giving "_a.txt".
std::string sanitize_download_name(std::string_view suggested) {
  std::string out;
  for (size_t i = 0; i < suggested.size();) {
    size_t n = utf8_length(suggested, i);
    // Each invalid byte gives one "_" and the scan moves on a single byte, so C0 80 becomes "__".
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
    } else if (uint32_t cp = code_point(suggested, i, n); cp >= 0xA0 && !invisible(cp)) {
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
  // Only the stem is cut. The extension is at most 20 bytes (".tar" plus up to 16), so the stem
  // keeps at least 180 bytes.
  if (out.size() > kMaxNameBytes) {
    size_t ext = extension_start(out);
    std::string extension = out.substr(ext);
    out = cut(out.substr(0, ext), kMaxNameBytes - extension.size()) + extension;
  }
  return out;
}

const char* file_problem_text(FileProblem problem) {
  switch (problem) {
    case FileProblem::kNoPermission:
      return "没有写入下载文件夹的权限";
    case FileProblem::kFolderMissing:
      return "下载文件夹不存在";
    case FileProblem::kDiskFull:
      return "磁盘空间不足";
    case FileProblem::kNameTooLong:
      return "文件名或路径太长";
    case FileProblem::kReadOnly:
      return "下载文件夹是只读的";
    case FileProblem::kInUse:
      return "文件正被其他程序占用";
    case FileProblem::kBlocked:
      return "文件被系统的安全检查拦下";
    case FileProblem::kNoFreeName:
      return "下载文件夹中同名的文件太多";
    case FileProblem::kOther:
      break;
  }
  return "文件系统出错";
}

// For "archive.tar.gz" and n = 2, the stem "archive" gets " (2)" before ".tar.gz", giving "archive
// (2).tar.gz". n = 0 returns the name unchanged.
std::string download_name_candidate(const std::string& name, unsigned n) {
  if (n == 0) return name;
  size_t ext = extension_start(name);
  std::string stem = name.substr(0, ext), extension = name.substr(ext);
  std::string suffix = " (" + std::to_string(n) + ")";
  // room is what the stem may keep so that the whole candidate fits kMaxNameBytes. The guard stops
  // the unsigned subtraction from wrapping.
  const size_t room = kMaxNameBytes > suffix.size() + extension.size()
                          ? kMaxNameBytes - suffix.size() - extension.size()
                          : 0;
  return cut(stem, room) + suffix + extension;
}

NameChoice take_free_download_name(const std::string& name,
                                   const std::function<NameStep(const std::string&)>& step) {
  // Candidate 0 is the name itself, so the last one tried is "name (3999)". step must report a
  // real failure as a problem, not as taken, or the search runs on to kNoFreeName.
  for (unsigned n = 0; n < kMaxNameTries; ++n) {
    std::string candidate = download_name_candidate(name, n);
    NameStep result = step(candidate);
    if (result.problem) return {{}, result.problem};
    if (!result.taken) return {candidate, std::nullopt};
  }
  return {{}, FileProblem::kNoFreeName};
}

std::string fold_name_case(std::string_view name) {
  std::u16string text = utf16::from_utf8(name);
  for (char16_t& c : text) {
    // Works per UTF-16 unit. The listed ranges move up by 0x20 ('A' 0x41 becomes 0x61), except
    // 0xD7 and 0x3A2. The range 0x400..0x40F moves up by 0x50 (0x401 becomes 0x451). All other
    // units, surrogates included, pass through.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
      c = static_cast<char16_t>(c + 0x20);
    else if (c >= 0x400 && c <= 0x40F)
      c = static_cast<char16_t>(c + 0x50);
  }
  return utf16::to_utf8_lossy(text);
}

std::string NameReservations::key(const std::string& folder, const std::string& name) {
  // The NUL between the parts keeps "ab"+"c" apart from "a"+"bc", as long as neither part contains
  // a NUL.
  return fold_name_case(folder) + '\0' + fold_name_case(name);
}
bool NameReservations::holds(const std::string& folder, const std::string& name) const {
  return keys_.count(key(folder, name)) > 0;
}
void NameReservations::hold(const std::string& folder, const std::string& name) {
  keys_.insert(key(folder, name));
}
void NameReservations::release(const std::string& folder, const std::string& name) {
  keys_.erase(key(folder, name));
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
  if (ask.foreign_page) {
    // The foreign counter grows on every call, refused ones included, so only the window's first
    // such download starts. That start also uses up the page load's free download.
    if (foreign_pages_++ != 0) return DownloadVerdict::kRefuse;
    ++gestureless_;
    return DownloadVerdict::kStart;
  }
  // The first gesture-less download after new_page() starts without asking. Each later one follows
  // the stored answer, or asks while there is none.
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
