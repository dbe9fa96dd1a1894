// Desktop notifications on Windows as balloons of the program's tray icon: the icon is the
// program's own and always there while it runs, so a balloon speaks with its name and image
// without a Start-menu shortcut or an AppUserModelID registration, which a toast would need.
#include "platform/notifier_win.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "platform/win_strings.h"

namespace qv::platform {
namespace {

constexpr UINT_PTR kSubclassId = 0x71766e62;  // "qvnb"

// Copies what fits of `text` into a fixed field, never cutting a surrogate pair in half.
template <size_t N>
void put_text(wchar_t (&field)[N], const std::wstring& text) {
  size_t n = std::min(text.size(), N - 1);
  if (n > 0 && n < text.size() && IS_HIGH_SURROGATE(text[n - 1])) --n;
  std::wmemcpy(field, text.data(), n);
  field[n] = L'\0';
}

class BalloonNotifier final : public Notifier {
 public:
  explicit BalloonNotifier(TrayBalloons balloons) : b_(std::move(balloons)) {
    if (!b_.modify)
      b_.modify = [](NOTIFYICONDATAW& data) {
        return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
      };
  }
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
    data.uID = b_.icon_id;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_USER;  // the icon's own image
    put_text(data.szInfoTitle,
             qv::win::wide(notification.title.empty() ? b_.app_name : notification.title));
    std::wstring body = qv::win::wide(notification.body);
    // An empty text would take a balloon away instead of showing one.
    if (body.empty()) body = L" ";
    put_text(data.szInfo, body);
    if (!b_.modify(data)) {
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
    data.uID = b_.icon_id;
    data.uFlags = NIF_INFO;  // an empty text takes the balloon down
    b_.modify(data);
  }

  // A window is not enough: the notification area may have refused its icon (not up yet at
  // log-on). An icon that answers to a modification that changes nothing is there.
  void probe(std::function<void(bool)> done) override {
    HWND window = icon_window();
    if (!window) return done(false);
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = b_.icon_id;
    done(b_.modify(data));
  }

 private:
  // This process's window of the class, hooked once for the balloons' messages.
  HWND icon_window() {
    if (hooked_ && IsWindow(hooked_)) return hooked_;
    hooked_ = nullptr;
    const DWORD self = GetCurrentProcessId();
    for (HWND w = FindWindowExW(nullptr, nullptr, b_.window_class.c_str(), nullptr); w;
         w = FindWindowExW(nullptr, w, b_.window_class.c_str(), nullptr)) {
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
    if (message == self->b_.callback_message && wparam == self->b_.icon_id) {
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

  TrayBalloons b_;
  HWND hooked_ = nullptr;  // the tray's window, borrowed: subclassed, never destroyed here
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

std::shared_ptr<Notifier> make_tray_balloon_notifier(TrayBalloons balloons) {
  return std::make_shared<BalloonNotifier>(std::move(balloons));
}

std::shared_ptr<Notifier> make_notifier(std::string, std::string, std::optional<Icon>) {
  return std::make_shared<NoNotifier>();
}

}  // namespace qv::platform
