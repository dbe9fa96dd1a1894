/*
 * Asks Windows for the running executable's full path in a wide buffer that doubles until the path
 * fits, then returns it narrowed.
 */
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win_strings.h"

namespace qv::platform {

Result<std::string> executable_path() {
  // Long paths exceed MAX_PATH; grow until the path fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(win::system_message(GetLastError()));
    // A count equal to the buffer size means the path was cut short; from 260 the size doubles up
    // to 33280, then fails.
    if (n < buffer.size()) return win::narrow(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return fail(win::system_message(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace qv::platform
