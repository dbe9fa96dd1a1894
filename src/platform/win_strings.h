// Text between the Win32 API (UTF-16 wchar_t) and the program (UTF-8), and the system's own
// message for an error number. Windows-only; the conversions themselves live in core.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/utf16.h"

namespace qv::win {

inline std::wstring wide(std::string_view utf8) {
  std::u16string u = utf16::from_utf8(utf8);
  return std::wstring(u.begin(), u.end());
}

inline std::string narrow(std::wstring_view text) {
  return utf16::to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// FormatMessageW's text for a system error number, without the trailing line break.
inline std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return narrow(text);
}

}  // namespace qv::win
