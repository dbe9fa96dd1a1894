// The test variant of the Windows program: the same start-up, plus two switches the shipped
// program does not have. QV_TEST_HANDOVER_LOG names a file where every hand-over this instance
// receives is appended (its payload in format 1543, hex, one line each); QV_TEST_FAIL_SETUP
// makes the Setup hook fail, the way a tray icon that cannot be built would.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "core/handover.h"
#include "shell/win/win_parts.h"

namespace {

void record(const std::wstring& path, const std::string& cwd,
            const std::vector<std::string>& args) {
  const std::string payload = qv::handover::encode(qv::handover::Launch{cwd, args});
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (unsigned char c : payload) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  hex += '\n';
  if (FILE* f = _wfopen(path.c_str(), L"ab")) {
    std::fwrite(hex.data(), 1, hex.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto s = qv::app::platform_startup();
  if (const wchar_t* log = _wgetenv(L"QV_TEST_HANDOVER_LOG"); log && *log) {
    std::wstring path = log;
    s.single_instance = [path](qv::platform::SecondLaunchHandler handler) {
      return qv::platform::make_single_instance_facility(
          [path, handler](qv::shell::App& app, std::vector<std::string> args, std::string cwd) {
            record(path, cwd, args);
            handler(app, std::move(args), std::move(cwd));
          });
    };
  }
  if (const wchar_t* fail = _wgetenv(L"QV_TEST_FAIL_SETUP"); fail && *fail) {
    s.builder = qv::shell::Builder([](qv::shell::AppParts parts) {
      parts.setup = [](qv::shell::App&) -> qv::Result<void> {
        return qv::fail("the tray icon cannot be built (injected by the test)");
      };
      return qv::shell::win::create_app(std::move(parts));
    });
  }
  return qv::app::startup(std::move(s));
}
