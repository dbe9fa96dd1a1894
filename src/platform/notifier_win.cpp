// Desktop notifications on Windows as balloons of the program's tray icon: the icon is the
// program's own and always there while it runs, so a balloon speaks with its name and image
// without a Start-menu shortcut or an AppUserModelID registration, which a toast would need.
#include "platform/notifier_win.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>

#include "platform/win_strings.h"

namespace qv::platform {
namespace {

constexpr UINT_PTR kSubclassId = 0x71766e62;  // "qvnb"

class BalloonNotifier final : public Notifier {
 public:
  BalloonNotifier(std::wstring window_class, UINT icon_id, UINT callback_message)
      : class_(std::move(window_class)), icon_id_(icon_id), callback_(callback_message) {}
  ~BalloonNotifier() override {
    if (hooked_ && IsWindow(hooked_)) RemoveWindowSubclass(hooked_, proc, kSubclassId);
  }

  void show(DesktopNotification notification, Callbacks callbacks) override {
    HWND window = icon_window();
    if (!window) {
      if (callbacks.shown) callbacks.shown(fail("the program has no notification-area icon"));
      return;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = icon_id_;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_USER;  // the icon's own image
    wcsncpy(data.szInfoTitle, qv::win::wide(notification.title).c_str(),
            std::size(data.szInfoTitle) - 1);
    std::wstring body = qv::win::wide(notification.body);
    // An empty text would take a balloon away instead of showing one.
    if (body.empty()) body = L" ";
    wcsncpy(data.szInfo, body.c_str(), std::size(data.szInfo) - 1);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
      if (callbacks.shown) callbacks.shown(fail("the notification area refused the balloon"));
      return;
    }
    // One balloon at a time: the one it replaces is gone without a click.
    Callbacks replaced = std::move(current_);
    current_ = std::move(callbacks);
    current_key_ = notification.key;
    if (current_.shown) current_.shown({});
    if (replaced.closed) replaced.closed();
  }

  void withdraw(const std::string& key) override {
    if (key.empty() || key != current_key_) return;
    current_ = {};
    current_key_.clear();
    HWND window = icon_window();
    if (!window) return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = icon_id_;
    data.uFlags = NIF_INFO;  // an empty text takes the balloon down
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void probe(std::function<void(bool)> done) override { done(icon_window() != nullptr); }

 private:
  // This process's window of the class, hooked once for the balloons' messages.
  HWND icon_window() {
    if (hooked_ && IsWindow(hooked_)) return hooked_;
    hooked_ = nullptr;
    const DWORD self = GetCurrentProcessId();
    for (HWND w = FindWindowExW(nullptr, nullptr, class_.c_str(), nullptr); w;
         w = FindWindowExW(nullptr, w, class_.c_str(), nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid != self) continue;
      if (!SetWindowSubclass(w, proc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) continue;
      hooked_ = w;
      return w;
    }
    return nullptr;
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                               DWORD_PTR data) {
    auto* self = reinterpret_cast<BalloonNotifier*>(data);
    if (message == self->callback_ && wparam == self->icon_id_) {
      const UINT event = LOWORD(lparam);
      if (event == NIN_BALLOONUSERCLICK || event == NIN_BALLOONTIMEOUT ||
          event == NIN_BALLOONHIDE) {
        Callbacks ended = std::move(self->current_);
        self->current_ = {};
        self->current_key_.clear();
        if (event == NIN_BALLOONUSERCLICK) {
          if (ended.clicked) ended.clicked();
        } else if (ended.closed) {
          ended.closed();
        }
        return 0;
      }
    }
    if (message == WM_NCDESTROY) {
      RemoveWindowSubclass(hwnd, proc, kSubclassId);
      self->hooked_ = nullptr;
    }
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }

  std::wstring class_;
  UINT icon_id_;
  UINT callback_;
  HWND hooked_ = nullptr;
  Callbacks current_;
  std::string current_key_;
};

// Without a tray to speak through there is no service.
class NoNotifier final : public Notifier {
 public:
  void show(DesktopNotification, Callbacks callbacks) override {
    if (callbacks.shown) callbacks.shown(fail("no notification service"));
  }
  void probe(std::function<void(bool)> done) override { done(false); }
};

}  // namespace

std::shared_ptr<Notifier> make_tray_balloon_notifier(std::wstring window_class, UINT icon_id,
                                                     UINT callback_message) {
  return std::make_shared<BalloonNotifier>(std::move(window_class), icon_id, callback_message);
}

std::shared_ptr<Notifier> make_notifier(std::string, std::string, std::optional<Icon>) {
  return std::make_shared<NoNotifier>();
}

}  // namespace qv::platform
