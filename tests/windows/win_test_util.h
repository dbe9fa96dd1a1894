// Helpers for tests that run under Wine: processes, windows, polling.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/win_owners.h"
#include "platform/win_strings.h"

namespace qv::wintest {

using Clock = std::chrono::steady_clock;

// A path of the build tree as Windows sees it (Wine maps / to Z:\).
inline std::wstring windows_path(const char* unix_path) {
  std::wstring path = L"Z:" + win::wide(unix_path);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

// Pumps this thread's messages while waiting, so windows of this process keep working.
inline void pump_for(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  } while (Clock::now() < end);
}

// Polls until the condition holds or the time is up; generous limits, the machine is shared.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 30000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (condition()) return true;
    pump_for(20);
  }
  return condition();
}

// Asks for the window in front until it is there. One request can be lost: a window that closed a
// moment ago may still be handing the foreground back as the request arrives.
inline bool bring_to_front(HWND w, int timeout_ms = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    SetForegroundWindow(w);
    if (wait_until([&] { return GetForegroundWindow() == w; }, 1000)) return true;
  } while (Clock::now() < end);
  return false;
}

// A child process, ended if still running when the owner goes.
class Process {
 public:
  Process() = default;
  Process(const std::wstring& program, const std::wstring& arguments,
          const wchar_t* directory = nullptr) {
    std::wstring line = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory,
                       &si, &pi)) {
      process_.reset(pi.hProcess);
      win::OwnedHandle thread(pi.hThread);  // not needed
      id_ = pi.dwProcessId;
    }
    command_line_ = line;
  }
  ~Process() { kill(); }
  Process(Process&&) = default;
  Process& operator=(Process&&) = default;

  bool started() const { return static_cast<bool>(process_); }
  DWORD id() const { return id_; }
  const std::wstring& command_line() const { return command_line_; }
  // The exit code, or nothing when it is still running after timeout_ms.
  std::optional<DWORD> wait(int timeout_ms) {
    if (!process_) return std::nullopt;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      if (Clock::now() >= end) return std::nullopt;
      pump_for(20);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  bool running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
  }
  void kill() {
    if (running()) {
      TerminateProcess(process_.get(), 99);
      WaitForSingleObject(process_.get(), 10000);
    }
  }

 private:
  win::OwnedHandle process_;
  DWORD id_ = 0;
  std::wstring command_line_;
};

struct Dialog {
  HWND window = nullptr;
  std::wstring title, text;
};

// The first message box (class #32770) of the process; with `shown`, the first one on screen.
inline Dialog find_message_box(DWORD process, bool shown = false) {
  struct Search {
    DWORD process;
    bool shown;
    HWND found;
  } search{process, shown, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t cls[16] = {};
        GetClassNameW(window, cls, 16);
        if (owner != s->process || std::wstring(cls) != L"#32770") return TRUE;
        if (s->shown && !IsWindowVisible(window)) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  Dialog dialog;
  dialog.window = search.found;
  if (!dialog.window) return dialog;
  wchar_t buffer[2048] = {};
  GetWindowTextW(dialog.window, buffer, 2048);
  dialog.title = buffer;
  // A message box's text is its static control 0xFFFF.
  buffer[0] = 0;
  GetDlgItemTextW(dialog.window, 0xFFFF, buffer, 2048);
  dialog.text = buffer;
  return dialog;
}

// A real key press and release, given to the window in front: new input in the session, as a
// user's next gesture.
inline void user_input() {
  INPUT keys[2]{};
  keys[0].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_SHIFT;
  keys[1] = keys[0];
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
  pump_for(50);
}

// A window of the test's own that takes the foreground from the program.
class OtherWindow {
 public:
  OtherWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"qv-test-other";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                            100, 1400, 900, nullptr, nullptr, wc.hInstance, nullptr);
  }
  ~OtherWindow() { DestroyWindow(hwnd_); }
  HWND get() const { return hwnd_; }
  bool take_foreground() { return bring_to_front(hwnd_); }

 private:
  HWND hwnd_ = nullptr;
};

}  // namespace qv::wintest
