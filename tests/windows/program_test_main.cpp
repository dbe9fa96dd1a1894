// The test variant of the Windows program: the same start-up, plus switches the shipped program
// does not have. QV_TEST_HANDOVER_LOG names a file where every hand-over this instance receives
// is appended (its payload in format 1543, hex, one line each); QV_TEST_FAIL_SETUP makes the
// Setup hook fail, the way a tray menu that cannot be built would; QV_TEST_REFUSE_TRAY_WHILE
// names a file: while it exists the notification area refuses the tray icon, as one that is not
// up yet at log-on does.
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

// The system's notification area, except that it refuses icons while the file exists.
class RefusingArea final : public qv::shell::win::NotificationArea {
 public:
  explicit RefusingArea(std::wstring file) : file_(std::move(file)) {}
  bool add(NOTIFYICONDATAW& data) override { return !refusing() && real_->add(data); }
  bool modify(NOTIFYICONDATAW& data) override { return !refusing() && real_->modify(data); }
  bool remove(NOTIFYICONDATAW& data) override { return real_->remove(data); }

 private:
  bool refusing() const { return GetFileAttributesW(file_.c_str()) != INVALID_FILE_ATTRIBUTES; }
  std::wstring file_;
  std::shared_ptr<qv::shell::win::NotificationArea> real_ =
      qv::shell::win::system_notification_area();
};

std::wstring variable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? value : L"";
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto s = qv::app::platform_startup();
  if (const wchar_t* log = _wgetenv(L"QV_TEST_HANDOVER_LOG"); log && *log) {
    std::wstring path = log;
    s.single_instance = [path](qv::app::HandoverHandler handler) {
      return qv::app::make_single_instance_facility(
          [path, handler](qv::shell::App& app, std::vector<std::string> args, std::string cwd) {
            record(path, cwd, args);
            handler(app, std::move(args), std::move(cwd));
          });
    };
  }
  const bool fail_setup = !variable(L"QV_TEST_FAIL_SETUP").empty();
  const std::wstring refuse_while = variable(L"QV_TEST_REFUSE_TRAY_WHILE");
  if (fail_setup || !refuse_while.empty()) {
    s.builder = qv::shell::Builder([fail_setup, refuse_while](qv::shell::AppParts parts) {
      if (fail_setup) {
        parts.setup = [](qv::shell::App&) -> qv::Result<void> {
          return qv::fail("the tray menu cannot be built (injected by the test)");
        };
      }
      if (refuse_while.empty()) return qv::shell::win::create_app(std::move(parts));
      return qv::shell::win::create_app(std::move(parts),
                                        std::make_shared<RefusingArea>(refuse_while));
    });
  }
  return qv::app::startup(std::move(s));
}
