// The opener on Windows: the shell's "open" verb for URLs, Explorer for showing a file. Each
// argument is passed as its own parameter; nothing is run through a command interpreter.
#include <windows.h>
// The system headers below need windows.h before them.
#include <shellapi.h>

#include "platform/platform.h"
#include "platform/win_strings.h"

namespace qv::platform {
namespace {

// Quotes one argument so the receiving program's command-line split gives it back unchanged.
std::wstring quote_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"')
      out.append(slashes * 2 + 1, L'\\');
    else
      out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

Result<void> shell_execute(const std::wstring& file, const std::wstring& parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(win::system_message(GetLastError()));
  return {};
}

}  // namespace

Result<void> open_url(const std::string& url) {
  if (url.empty()) return fail("no URL to open");
  return shell_execute(win::wide(url), L"");
}

Result<void> reveal_item_in_dir(const std::string& path) {
  if (path.empty()) return fail("no path to show");
  return shell_execute(L"explorer.exe", L"/select," + quote_argument(win::wide(path)));
}

// Explorer is started, not asked and waited for: the answer is there at once.
void reveal_item_in_dir_async(const std::string& path, RevealDone done) {
  done(reveal_item_in_dir(path));
}

}  // namespace qv::platform
