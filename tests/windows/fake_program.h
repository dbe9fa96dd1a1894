// The program under test run against the fake WebView2 engine (fake_webview2/): a copy of it in
// the fake's folder, or any program with the fake's loader beside it. Reads the fake's log and
// sends it the test's commands (see fake_webview2/protocol.h).
#pragma once

#include <windows.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_webview2/protocol.h"
#include "win_test_util.h"

namespace qv::wintest {

// The address the configured `main` window opens first.
inline const std::string kStartUrl = "https://127.0.0.1:8443/desktop-login";

// Reads a file of JSON lines (the fake's log, the test program's records): the objects in it.
inline std::vector<nlohmann::json> json_lines(const std::wstring& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path.c_str());
  for (std::string line; std::getline(in, line);) {
    nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (e.is_object()) out.push_back(std::move(e));
  }
  return out;
}

// A fresh file name in the temporary folder; nothing is left of an earlier one.
inline std::wstring fresh_temp_file(const std::wstring& stem) {
  static int count = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring path = std::wstring(temp) + stem + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(++count) + L".txt";
  DeleteFileW(path.c_str());
  return path;
}

// A scheme's default handler replaced, for the test's time, by a command interpreter that appends
// each address it is given to a file; machine-wide, where Wine reads the classes.
class RecordingHandler {
 public:
  explicit RecordingHandler(const std::wstring& scheme)
      : key_(L"Software\\Classes\\" + scheme + L"\\shell\\open\\command"),
        out_(fresh_temp_file(L"qv-opened-" + scheme + L"-")) {
    wchar_t value[2048];
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key_.c_str(), nullptr,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &saved_type_, value,
                     &size) == ERROR_SUCCESS)
      saved_ = value;
    set(L"cmd.exe /c echo %1>>\"" + out_ + L"\"", REG_SZ);
  }
  ~RecordingHandler() {
    if (saved_)
      set(*saved_, saved_type_);
    else
      RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key_.c_str(), nullptr);
    DeleteFileW(out_.c_str());
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::ifstream in(out_.c_str());
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }

 private:
  void set(const std::wstring& command, DWORD type) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_.c_str(), nullptr, type, command.c_str(),
                    DWORD((command.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring key_, out_;
  std::optional<std::wstring> saved_;
  DWORD saved_type_ = REG_SZ;
};

class Program {
 public:
  using json = nlohmann::json;
  // Environment variables set for the program only.
  using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

  // `exe` is a program in the fake's folder, or a full path.
  explicit Program(const std::wstring& exe = L"quorvale-desktop.exe", Environment extra = {})
      : log_(fresh_temp_file(L"qv-fake-webview2-")), extra_(std::move(extra)) {
    const std::wstring path = exe.find(L'\\') == std::wstring::npos
                                  ? windows_path(QV_FAKE_ENGINE_DIR) + L"\\" + exe
                                  : exe;
    extra_.emplace_back(qv_fake::kLogVariable, log_);
    for (auto& [name, value] : extra_) SetEnvironmentVariableW(name.c_str(), value.c_str());
    process_ = Process(path, L"");
    for (auto& [name, value] : extra_) SetEnvironmentVariableW(name.c_str(), nullptr);
  }
  ~Program() {
    process_.kill();
    DeleteFileW(log_.c_str());
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Process& process() { return process_; }

  std::vector<json> events() const { return json_lines(log_); }
  std::vector<json> events(const std::string& name) const {
    std::vector<json> out;
    for (auto& e : events())
      if (e["event"] == name) out.push_back(std::move(e));
    return out;
  }
  json last(const std::string& name) const {
    auto all = events(name);
    return all.empty() ? json() : all.back();
  }
  // The first event of that name for which the condition holds, waited for.
  std::optional<json> wait_for(const std::string& name,
                               const std::function<bool(const json&)>& match = nullptr,
                               int timeout_ms = 30000) const {
    std::optional<json> found;
    wait_until(
        [&] {
          for (auto& e : events(name))
            if (!match || match(e)) {
              found = e;
              return true;
            }
          return false;
        },
        timeout_ms);
    return found;
  }
  // The event of that name carrying the command's id.
  std::optional<json> wait_for(const std::string& name, int id, int timeout_ms = 30000) const {
    return wait_for(
        name, [id](const json& e) { return e["id"] == id; }, timeout_ms);
  }

  bool send(const json& command) const {
    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, qv_fake::kCommandWindowClass, nullptr);
    if (!window) return false;
    std::string text = command.dump();
    COPYDATASTRUCT data{qv_fake::kCommandTag, static_cast<DWORD>(text.size()), text.data()};
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG, 10000, &result) &&
           result;
  }

  // Up and showing its first page: the navigation to the configured address has completed.
  // When it is not, says what the program did instead, for the failure to explain itself.
  bool wait_ready() {
    if (wait_for(
            "navigation_completed", [](const json& e) { return e["url"] == kStartUrl; }, 60000))
      return true;
    const auto code = process_.wait(0);
    const auto all = events();
    std::fprintf(stderr, "the program %s; the engine logged %zu events%s\n",
                 code ? ("ended with " + std::to_string(*code)).c_str() : "still runs", all.size(),
                 all.empty() ? "" : (", the last: " + all.back().dump()).c_str());
    return false;
  }

  // A top-level navigation the test raises, waited for to its end.
  bool navigate(const std::string& url, int id) const {
    return send({{"op", "navigate"}, {"url", url}, {"user", true}, {"id", id}}) &&
           wait_for("navigation_completed", id).has_value();
  }

  // A page asks for a permission (a COREWEBVIEW2_PERMISSION_KIND).
  bool ask(int id, const std::string& uri, int kind, bool user = true) const {
    return send({{"op", "permission"}, {"uri", uri}, {"kind", kind}, {"user", user}, {"id", id}});
  }

 private:
  std::wstring log_;
  Environment extra_;
  Process process_;
};

}  // namespace qv::wintest
