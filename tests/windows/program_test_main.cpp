// The test variant of the Windows program: the same start-up, plus switches the shipped program
// does not have. QV_TEST_HANDOVER_LOG names a file where every hand-over this instance receives
// is appended (its payload in format 1543, hex, one line each); QV_TEST_FAIL_SETUP makes the
// Setup hook fail, the way a tray menu that cannot be built would; QV_TEST_REFUSE_TRAY_WHILE
// names a file: while it exists the notification area refuses the tray icon, as one that is not
// up yet at log-on does. QV_TEST_TRAY_LOG names a file where every call to the notification area
// is appended as a JSON line ({"event": "tray_add" / "tray_modify" / "tray_remove", "ms" since the
// process was created, "accepted", a balloon's "info_title", "info", "info_flags", and the
// "icon" handle when the image changes), and every taskbar flash a window asks for
// ({"event": "taskbar_flash", "hwnd", "flags"}: Wine shows no taskbar); balloons are then only
// recorded, so that the test alone decides how they end, unless QV_TEST_REAL_BALLOONS is set too.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "core/handover.h"
#include "platform/win_strings.h"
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

// The notification area, except that it refuses icons while the file exists.
class RefusingArea final : public qv::shell::win::NotificationArea {
 public:
  RefusingArea(std::wstring file, std::shared_ptr<NotificationArea> inner)
      : file_(std::move(file)), real_(std::move(inner)) {}
  bool add(NOTIFYICONDATAW& data) override { return !refusing() && real_->add(data); }
  bool modify(NOTIFYICONDATAW& data) override { return !refusing() && real_->modify(data); }
  bool remove(NOTIFYICONDATAW& data) override { return real_->remove(data); }

 private:
  bool refusing() const { return GetFileAttributesW(file_.c_str()) != INVALID_FILE_ATTRIBUTES; }
  std::wstring file_;
  std::shared_ptr<qv::shell::win::NotificationArea> real_;
};

void append_line(const std::wstring& file, const nlohmann::json& line) {
  std::string text = line.dump() + "\n";
  if (FILE* f = _wfopen(file.c_str(), L"ab")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

double ms_since_process_start() {
  FILETIME created, exited, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;
}

// Records what the program asks of the notification area, then hands it on.
class RecordingArea final : public qv::shell::win::NotificationArea {
 public:
  RecordingArea(std::wstring file, std::shared_ptr<NotificationArea> inner, bool real_balloons)
      : file_(std::move(file)), inner_(std::move(inner)), real_balloons_(real_balloons) {}
  bool add(NOTIFYICONDATAW& data) override {
    return record("tray_add", data, [&] { return inner_->add(data); });
  }
  bool modify(NOTIFYICONDATAW& data) override {
    const bool balloon = (data.uFlags & NIF_INFO) != 0;
    return record("tray_modify", data,
                  [&] { return balloon && !real_balloons_ ? true : inner_->modify(data); });
  }
  bool remove(NOTIFYICONDATAW& data) override {
    return record("tray_remove", data, [&] { return inner_->remove(data); });
  }

 private:
  template <class Call>
  bool record(const char* event, const NOTIFYICONDATAW& data, Call call) {
    nlohmann::json line = {{"event", event},
                           {"ms", ms_since_process_start()},
                           {"id", data.uID},
                           {"flags", data.uFlags}};
    if (data.uFlags & NIF_INFO) {
      line["info_title"] = qv::win::narrow(data.szInfoTitle);
      line["info"] = qv::win::narrow(data.szInfo);
      line["info_flags"] = data.dwInfoFlags;
    }
    if (data.uFlags & NIF_TIP) line["tip"] = qv::win::narrow(data.szTip);
    if (data.uFlags & NIF_ICON) line["icon"] = reinterpret_cast<uintptr_t>(data.hIcon);
    const bool accepted = call();
    line["accepted"] = accepted;
    line["done_ms"] = ms_since_process_start();
    append_line(file_, line);
    return accepted;
  }

  std::wstring file_;
  std::shared_ptr<NotificationArea> inner_;
  bool real_balloons_;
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
  const std::wstring tray_log = variable(L"QV_TEST_TRAY_LOG");
  const bool real_balloons = !variable(L"QV_TEST_REAL_BALLOONS").empty();
  if (fail_setup || !refuse_while.empty() || !tray_log.empty()) {
    s.builder = qv::shell::Builder([=](qv::shell::AppParts parts) {
      if (fail_setup) {
        parts.setup = [](qv::shell::App&) -> qv::Result<void> {
          return qv::fail("the tray menu cannot be built (injected by the test)");
        };
      }
      std::shared_ptr<qv::shell::win::NotificationArea> area =
          qv::shell::win::system_notification_area();
      // What a refusing area turns down never reaches the records.
      if (!tray_log.empty()) {
        area = std::make_shared<RecordingArea>(tray_log, std::move(area), real_balloons);
        qv::shell::win::taskbar_flasher() = [tray_log](const FLASHWINFO& info) {
          append_line(tray_log, {{"event", "taskbar_flash"},
                                 {"ms", ms_since_process_start()},
                                 {"hwnd", reinterpret_cast<uintptr_t>(info.hwnd)},
                                 {"flags", info.dwFlags}});
          return true;
        };
      }
      if (!refuse_while.empty())
        area = std::make_shared<RefusingArea>(refuse_while, std::move(area));
      return qv::shell::win::create_app(std::move(parts), std::move(area));
    });
  }
  return qv::app::startup(std::move(s));
}
