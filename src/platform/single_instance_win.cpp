// One instance per log-on session on Windows: a named mutex tells a second launch that a first
// instance runs; the first instance's hand-over window receives the second's working directory
// and command line as WM_COPYDATA. The names, message and payload are fixed: launches of
// different builds must understand each other.
#include <windows.h>

#include <memory>

#include "core/command_line.h"
#include "core/exit_code.h"
#include "core/second_launch.h"
#include "platform/platform.h"
#include "platform/win_text.h"

namespace qv::platform {
namespace {

constexpr DWORD kWindowExStyle =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW;  // 0x080800A0
constexpr LONG_PTR kWindowStyle = static_cast<LONG>(WS_POPUP | WS_VISIBLE);   // 0x90000000

// Lives in the hand-over window's user data from WM_CREATE to WM_DESTROY.
struct HandlerRecord {
  shell::App* app;
  SecondLaunchHandler handler;
};

LRESULT CALLBACK handover_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY: {
      delete reinterpret_cast<HandlerRecord*>(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0));
      return 0;
    }
    case WM_CLOSE:
      // A polite close (taskkill without /F) must not take the window while the instance runs:
      // later launches would find the mutex, no window, and give up. It goes with the guard.
      return 0;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (!data) return second_launch::kAnswer;
      // The second process stays blocked in its send until the handler has returned.
      if (auto launch = second_launch::receive(data->dwData, data->lpData, data->cbData)) {
        auto* record = reinterpret_cast<HandlerRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (record && record->handler)
          record->handler(*record->app, std::move(launch->args),
                          std::move(launch->working_directory));
      }
      return second_launch::kAnswer;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

class Win32Peer final : public second_launch::Peer {
 public:
  uint64_t find_window(const second_launch::Names& names) override {
    return reinterpret_cast<uint64_t>(
        FindWindowW(win::wide(names.window_class).c_str(), win::wide(names.window_title).c_str()));
  }
  uint32_t window_process(uint64_t window) override {
    DWORD process = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &process);
    return process;
  }
  void allow_set_foreground(uint32_t process) override { AllowSetForegroundWindow(process); }
  void sleep_ms(int ms) override { Sleep(static_cast<DWORD>(ms)); }
  bool send(uint64_t window, uint64_t format, std::string_view payload,
            uint32_t timeout_ms) override {
    COPYDATASTRUCT data{};
    data.dwData = static_cast<ULONG_PTR>(format);
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = const_cast<char*>(payload.data());
    return SendMessageTimeoutW(reinterpret_cast<HWND>(window), WM_COPYDATA, 0,
                               reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, timeout_ms,
                               nullptr) != 0;
  }
};

std::string current_directory() {
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring dir(needed, L'\0');
  DWORD n = GetCurrentDirectoryW(needed, dir.data());
  if (n == 0 || n >= needed) return {};
  dir.resize(n);
  return win::narrow(dir);
}

std::vector<std::string> command_line_elements() {
  std::wstring_view line = GetCommandLineW();
  std::vector<std::string> out;
  for (const auto& element : split_command_line(
           std::u16string_view(reinterpret_cast<const char16_t*>(line.data()), line.size())))
    out.push_back(utf16::to_utf8_lossy(element));
  return out;
}

// What the first instance keeps until it ends.
class Guard {
 public:
  Guard(HANDLE mutex, HWND window) : mutex_(mutex), window_(window) {}
  ~Guard() {
    if (mutex_) ReleaseMutex(mutex_.get());
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  win::OwnedHandle mutex_;
  win::OwnedWindow window_;
};

class SingleInstance final : public shell::Facility {
 public:
  explicit SingleInstance(SecondLaunchHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }

  Result<std::optional<int>> initialize(shell::App& app) override {
    const auto names = second_launch::names_for(app.context().config.identity.identifier);
    const std::wstring mutex_name = win::wide(names.mutex);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
      Win32Peer peer;
      (void)second_launch::hand_over(
          peer, names, handover::Launch{current_directory(), command_line_elements()});
      // The mutex handle is left to the process's end.
      (void)mutex;
      return std::optional<int>(kExitOk);
    }

    // A failed create still makes this the first instance.
    HINSTANCE module = GetModuleHandleW(nullptr);
    const std::wstring class_name = win::wide(names.window_class);
    const std::wstring title = win::wide(names.window_title);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = handover_window_proc;
    window_class.hInstance = module;
    window_class.lpszClassName = class_name.c_str();
    (void)RegisterClassExW(&window_class);

    auto record = std::make_unique<HandlerRecord>(HandlerRecord{&app, handler_});
    HWND window = CreateWindowExW(kWindowExStyle, class_name.c_str(), title.c_str(), 0, 0, 0, 0, 0,
                                  nullptr, nullptr, module, record.get());
    if (window) {
      record.release();  // the window frees it at WM_DESTROY
      SetWindowLongPtrW(window, GWL_STYLE, kWindowStyle);
    }
    // Without a window later launches find the mutex, give up after about 1 s and end.
    app.manage(std::make_shared<Guard>(mutex, window));
    return std::optional<int>{};
  }

 private:
  SecondLaunchHandler handler_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_single_instance_facility(SecondLaunchHandler handler) {
  return std::make_unique<SingleInstance>(std::move(handler));
}

}  // namespace qv::platform
