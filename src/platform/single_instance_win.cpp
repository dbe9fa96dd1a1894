// One instance per log-on session on Windows: a named mutex tells a second launch that a first
// instance runs; the first instance's hand-over window receives the second's working directory
// and command line as WM_COPYDATA. The names, message and payload are fixed: launches of
// different builds must understand each other.
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <memory>
#include <vector>

#include "core/command_line.h"
#include "core/single_instance.h"
#include "platform/single_instance.h"
#include "platform/win_owners.h"
#include "platform/win_strings.h"

namespace qv::platform {
namespace {

constexpr DWORD kWindowExStyle =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW;  // 0x080800A0
constexpr LONG_PTR kWindowStyle = static_cast<LONG>(WS_POPUP | WS_VISIBLE);   // 0x90000000

// The user (SID) and session of processes, from their access tokens. Another user's process
// does not let this one read its token: it stays unknown, which counts as another owner.
class TokenOwners final : public single_instance::OwnerLookup {
 public:
  std::optional<single_instance::ProcessOwner> own() override {
    return of(GetCurrentProcess(), GetCurrentProcessId());
  }
  std::optional<single_instance::ProcessOwner> owner_of(uint32_t process) override {
    if (!process) return std::nullopt;
    win::OwnedHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
    if (!handle) return std::nullopt;
    return of(handle.get(), process);
  }

 private:
  static std::optional<single_instance::ProcessOwner> of(HANDLE process, DWORD id) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    win::OwnedHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
      return std::nullopt;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
      return std::nullopt;
    std::string user = win::narrow(sid);
    LocalFree(sid);
    DWORD session = 0;
    if (!ProcessIdToSessionId(id, &session)) return std::nullopt;
    return single_instance::ProcessOwner{std::move(user), session};
  }
};

// Lives in the hand-over window's user data from WM_CREATE to WM_DESTROY.
struct HandlerRecord {
  HandoverReceiver receive;
};

uint32_t process_of_window(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

// Win32 does not tell a window who sent it a message; WM_COPYDATA's wParam is where a sender
// names its own window. A sender that names another user's window is not heard. This program's
// own launches name none.
bool from_another_owner(WPARAM sender_window) {
  if (!sender_window) return false;
  TokenOwners owners;
  return !single_instance::same_owner(owners,
                                      process_of_window(reinterpret_cast<HWND>(sender_window)));
}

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
      if (!data || from_another_owner(wparam)) return single_instance::kAnswer;
      // The later launch stays blocked in its send until the handler has returned.
      if (auto launch = single_instance::receive(data->dwData, data->lpData, data->cbData)) {
        auto* record = reinterpret_cast<HandlerRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (record && record->receive) record->receive(std::move(*launch), {});
      }
      return single_instance::kAnswer;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

class Win32Peer final : public single_instance::Peer {
 public:
  // Every window with the names counts, not just the first: another user's program on the same
  // desktop may carry them too, and must never be handed this launch's folder and arguments.
  Found find(const single_instance::Names& names) override {
    const std::wstring window_class = win::wide(names.window_class);
    const std::wstring title = win::wide(names.window_title);
    std::vector<uint64_t> candidates;
    for (HWND window = nullptr;
         (window = FindWindowExW(nullptr, window, window_class.c_str(), title.c_str()));)
      candidates.push_back(reinterpret_cast<uint64_t>(window));
    TokenOwners owners;
    return {single_instance::own_endpoint(
                candidates, [this](uint64_t window) { return owner_process(window); }, owners),
            false};
  }
  uint32_t owner_process(uint64_t window) override {
    return process_of_window(reinterpret_cast<HWND>(window));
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
class Guard final : public SingleInstanceGuard {
 public:
  Guard(win::OwnedHandle mutex, win::OwnedWindow window)
      : mutex_(std::move(mutex)), window_(std::move(window)) {}
  ~Guard() {
    if (mutex_) ReleaseMutex(mutex_.get());
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  win::OwnedHandle mutex_;
  win::OwnedWindow window_;
};

}  // namespace

SingleInstanceClaim claim_single_instance(const std::string& identifier, HandoverReceiver receive) {
  const auto names = single_instance::names_for(identifier);
  const std::wstring mutex_name = win::wide(names.mutex);
  win::OwnedHandle mutex(CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    Win32Peer peer;
    (void)single_instance::hand_over(
        peer, names, handover::Launch{current_directory(), command_line_elements()});
    return {nullptr, true};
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

  auto record = std::make_unique<HandlerRecord>(HandlerRecord{std::move(receive)});
  win::OwnedWindow window(CreateWindowExW(kWindowExStyle, class_name.c_str(), title.c_str(), 0, 0,
                                          0, 0, 0, nullptr, nullptr, module, record.get()));
  if (window) {
    record.release();  // the window frees it at WM_DESTROY
    SetWindowLongPtrW(window.get(), GWL_STYLE, kWindowStyle);
  }
  // Without a window later launches find the mutex, give up after about 1 s and end.
  return {std::make_shared<Guard>(std::move(mutex), std::move(window)), false};
}

}  // namespace qv::platform
