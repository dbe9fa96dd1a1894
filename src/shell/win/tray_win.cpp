// The notification-area icon on Win32: Shell_NotifyIconW with a hidden top-level window that
// receives the icon's callback messages (a message-only window would miss the "TaskbarCreated"
// broadcast), and a popup menu opened at the pointer on right-button release.
#include <windows.h>
// The system headers below need windows.h before them.
#include <shellapi.h>

#include <cstdio>

#include "platform/icon_win.h"
#include "platform/win_owners.h"
#include "platform/win_strings.h"
#include "shell/win/win_parts.h"

namespace qv::shell::win {
namespace {

constexpr UINT_PTR kLeaveTimer = 1;
constexpr UINT kLeaveCheckMs = 100;
constexpr UINT_PTR kRetryTimer = 2;
// While attention is wanted the icon alternates with a quiet (empty) frame about twice a second.
constexpr UINT_PTR kAttentionTimer = 3;
constexpr UINT kAttentionFrameMs = 500;

class SystemNotificationArea final : public NotificationArea {
 public:
  bool add(NOTIFYICONDATAW& data) override { return Shell_NotifyIconW(NIM_ADD, &data); }
  bool modify(NOTIFYICONDATAW& data) override { return Shell_NotifyIconW(NIM_MODIFY, &data); }
  bool remove(NOTIFYICONDATAW& data) override { return Shell_NotifyIconW(NIM_DELETE, &data); }
};

void say(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

class WinTray final : public Tray {
 public:
  WinTray(App& app, TraySpec spec, std::shared_ptr<NotificationArea> area, TrayRetry retry)
      : app_(app), spec_(std::move(spec)), area_(std::move(area)), retry_(retry) {}
  ~WinTray() override {
    if (added_) area_->remove(data_);
    if (window_) {
      KillTimer(window_.get(), kRetryTimer);
      KillTimer(window_.get(), kAttentionTimer);
      SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    }
  }
  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

  Result<void> create();
  HWND window() const { return window_.get(); }

  const std::string& id() const override { return spec_.id; }
  App& app() override { return app_; }
  void set_checked(std::string_view item_id, bool checked) override {
    for (size_t i = 0; i < spec_.menu.size(); ++i) {
      if (spec_.menu[i].id != item_id || !spec_.menu[i].checked) continue;
      spec_.menu[i].checked = checked;
      CheckMenuItem(menu_.get(), command_of(i),
                    MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    }
  }
  void set_attention(bool wanted) override;

 private:
  static UINT command_of(size_t index) { return static_cast<UINT>(index + 1); }
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void on_mouse(UINT mouse_message);
  void check_pointer_left();
  void open_menu(POINT at);
  void activate(UINT command);
  TrayEvent event(TrayEventKind kind, POINT at) const;
  // Offers the icon to the notification area; true once it is there.
  bool try_add();
  // Offers the icon again on a timer until it is accepted or the attempts run out.
  void start_retrying();
  void retry();
  // The icon's rectangle on screen, where the shell can tell it.
  bool icon_rect(RECT& r) const;
  // Shows the icon or its quiet frame.
  void show_frame(HICON frame);

  App& app_;
  TraySpec spec_;
  std::shared_ptr<NotificationArea> area_;
  TrayRetry retry_;
  int retries_left_ = 0;
  bool said_refused_ = false;
  qv::win::OwnedWindow window_;
  qv::win::OwnedMenu menu_;
  qv::win::OwnedIcon icon_;
  qv::win::OwnedIcon quiet_;  // the icon's size, every pixel clear
  bool attention_ = false;
  NOTIFYICONDATAW data_{};
  bool added_ = false;
  UINT taskbar_created_ = 0;
  bool inside_ = false, moved_since_check_ = false;
  POINT last_{};
};

Result<void> WinTray::create() {
  HINSTANCE module = GetModuleHandleW(nullptr);
  register_window_class(kTrayWindowClass, proc, CS_DBLCLKS);
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

  menu_.reset(CreatePopupMenu());
  if (!menu_) return fail(qv::win::system_message(GetLastError()));
  for (size_t i = 0; i < spec_.menu.size(); ++i) {
    const MenuItem& item = spec_.menu[i];
    UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
    if (item.checked && *item.checked) flags |= MF_CHECKED;
    if (!AppendMenuW(menu_.get(), flags, command_of(i), qv::win::wide(item.label).c_str()))
      return fail(qv::win::system_message(GetLastError()));
  }

  icon_ = platform::icon_to_handle(spec_.icon);
  if (!icon_) return fail("the tray icon's image cannot be made into an icon");
  quiet_ = platform::icon_to_handle(
      Icon{spec_.icon.width, spec_.icon.height, std::vector<uint8_t>(spec_.icon.rgba.size(), 0)});

  window_.reset(CreateWindowExW(0, kTrayWindowClass, qv::win::wide(spec_.id).c_str(), WS_OVERLAPPED,
                                0, 0, 0, 0, nullptr, nullptr, module, this));
  if (!window_) return fail(qv::win::system_message(GetLastError()));
  // An elevated instance is not sent the taskbar's broadcast unless its window lets it in.
  ChangeWindowMessageFilterEx(window_.get(), taskbar_created_, MSGFLT_ALLOW, nullptr);

  data_.cbSize = sizeof(data_);
  data_.hWnd = window_.get();
  data_.uID = kTrayIconId;
  data_.uFlags = NIF_MESSAGE | NIF_ICON;
  data_.uCallbackMessage = kTrayCallback;
  data_.hIcon = icon_.get();
  if (spec_.tooltip) {
    data_.uFlags |= NIF_TIP;
    wcsncpy(data_.szTip, qv::win::wide(*spec_.tooltip).c_str(), std::size(data_.szTip) - 1);
  }
  if (!try_add()) start_retrying();
  return {};
}

bool WinTray::try_add() {
  // A busy shell may report a refusal for an icon it did take: an icon that answers to a
  // modification is there.
  added_ = area_->add(data_) || area_->modify(data_);
  return added_;
}

void WinTray::start_retrying() {
  if (!said_refused_) {
    said_refused_ = true;
    say("the notification area refused the tray icon; it is offered again");
  }
  retries_left_ = retry_.attempts;
  if (retries_left_ > 0) SetTimer(window_.get(), kRetryTimer, retry_.interval_ms, nullptr);
}

void WinTray::retry() {
  if (try_add()) {
    KillTimer(window_.get(), kRetryTimer);
    return;
  }
  if (--retries_left_ > 0) return;
  KillTimer(window_.get(), kRetryTimer);
  say("the notification area still refuses the tray icon; it is added when the taskbar starts");
}

LRESULT CALLBACK WinTray::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WinTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(hwnd, message, wparam, lparam);
}

LRESULT WinTray::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayCallback) {
    if (wparam == kTrayIconId) on_mouse(static_cast<UINT>(lparam));
    return 0;
  }
  if (message == WM_TIMER && wparam == kLeaveTimer) {
    check_pointer_left();
    return 0;
  }
  if (message == WM_TIMER && wparam == kRetryTimer) {
    retry();
    return 0;
  }
  if (message == WM_TIMER && wparam == kAttentionTimer) {
    show_frame(data_.hIcon == icon_.get() && quiet_ ? quiet_.get() : icon_.get());
    return 0;
  }
  if (message == WM_CLOSE) return 0;  // the icon goes only with the application (quit)
  if (taskbar_created_ && message == taskbar_created_) {
    // The taskbar (re)started and holds none of our icons: add ours again, same image and menu.
    KillTimer(window_.get(), kRetryTimer);
    area_->remove(data_);
    if (!try_add()) start_retrying();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void WinTray::set_attention(bool wanted) {
  if (wanted == attention_ || !window_) return;
  attention_ = wanted;
  if (wanted) {
    show_frame(quiet_ ? quiet_.get() : icon_.get());
    SetTimer(window_.get(), kAttentionTimer, kAttentionFrameMs, nullptr);
    return;
  }
  KillTimer(window_.get(), kAttentionTimer);
  show_frame(icon_.get());
}

void WinTray::show_frame(HICON frame) {
  if (data_.hIcon == frame) return;
  data_.hIcon = frame;
  // An icon the area does not hold yet shows the frame whenever it is added.
  if (added_) area_->modify(data_);
}

bool WinTray::icon_rect(RECT& r) const {
  NOTIFYICONIDENTIFIER which{};
  which.cbSize = sizeof(which);
  which.hWnd = data_.hWnd;
  which.uID = data_.uID;
  return SUCCEEDED(Shell_NotifyIconGetRect(&which, &r));
}

TrayEvent WinTray::event(TrayEventKind kind, POINT at) const {
  TrayEvent e;
  e.kind = kind;
  e.id = spec_.id;
  e.x = at.x;
  e.y = at.y;
  RECT r{};
  if (icon_rect(r)) {
    e.rect_x = r.left;
    e.rect_y = r.top;
    e.rect_width = r.right - r.left;
    e.rect_height = r.bottom - r.top;
  }
  return e;
}

void WinTray::on_mouse(UINT mouse_message) {
  POINT at{};
  GetCursorPos(&at);
  struct Mapping {
    UINT message;
    TrayEventKind kind;
    MouseButton button;
    ButtonState state;
  };
  static constexpr Mapping kMappings[] = {
      {WM_LBUTTONDOWN, TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kDown},
      {WM_LBUTTONUP, TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kUp},
      {WM_LBUTTONDBLCLK, TrayEventKind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp},
      {WM_RBUTTONDOWN, TrayEventKind::kClick, MouseButton::kRight, ButtonState::kDown},
      {WM_RBUTTONUP, TrayEventKind::kClick, MouseButton::kRight, ButtonState::kUp},
      {WM_RBUTTONDBLCLK, TrayEventKind::kDoubleClick, MouseButton::kRight, ButtonState::kUp},
      {WM_MBUTTONDOWN, TrayEventKind::kClick, MouseButton::kMiddle, ButtonState::kDown},
      {WM_MBUTTONUP, TrayEventKind::kClick, MouseButton::kMiddle, ButtonState::kUp},
      {WM_MBUTTONDBLCLK, TrayEventKind::kDoubleClick, MouseButton::kMiddle, ButtonState::kUp},
  };
  if (mouse_message == WM_MOUSEMOVE) {
    moved_since_check_ = true;
    if (!inside_) {
      inside_ = true;
      last_ = at;
      SetTimer(window_.get(), kLeaveTimer, kLeaveCheckMs, nullptr);
      if (spec_.on_event) spec_.on_event(*this, event(TrayEventKind::kEnter, at));
    } else if (at.x != last_.x || at.y != last_.y) {
      last_ = at;
      if (spec_.on_event) spec_.on_event(*this, event(TrayEventKind::kMove, at));
    }
    return;
  }
  for (const auto& m : kMappings) {
    if (m.message != mouse_message) continue;
    TrayEvent e = event(m.kind, at);
    e.button = m.button;
    e.state = m.state;
    if (spec_.on_event) spec_.on_event(*this, e);
    const bool release = m.kind == TrayEventKind::kClick && m.state == ButtonState::kUp;
    if (release && (m.button == MouseButton::kRight ||
                    (m.button == MouseButton::kLeft && spec_.menu_on_left_click)))
      open_menu(at);
    return;
  }
}

void WinTray::check_pointer_left() {
  POINT at{};
  GetCursorPos(&at);
  bool still_inside;
  RECT r{};
  if (icon_rect(r)) {
    still_inside = PtInRect(&r, at);
  } else {
    // Without the icon's rectangle: a pointer over the icon either rests where the last move
    // left it or keeps sending moves.
    still_inside = moved_since_check_ || (at.x == last_.x && at.y == last_.y);
  }
  moved_since_check_ = false;
  if (still_inside) return;
  KillTimer(window_.get(), kLeaveTimer);
  inside_ = false;
  if (spec_.on_event) spec_.on_event(*this, event(TrayEventKind::kLeave, at));
}

void WinTray::open_menu(POINT at) {
  if (spec_.menu.empty()) return;
  // Without the foreground the menu would not close when the user clicks elsewhere; the empty
  // message afterwards lets it dismiss normally.
  SetForegroundWindow(window_.get());
  UINT command =
      static_cast<UINT>(TrackPopupMenu(menu_.get(), TPM_LEFTALIGN | TPM_BOTTOMALIGN | TPM_RETURNCMD,
                                       at.x, at.y, 0, window_.get(), nullptr));
  PostMessageW(window_.get(), WM_NULL, 0, 0);
  if (command) activate(command);
}

void WinTray::activate(UINT command) {
  const size_t index = command - 1;
  if (index >= spec_.menu.size()) return;
  MenuItem& item = spec_.menu[index];
  // A check item's mark flips before anyone hears of the activation, as a native menu does.
  if (item.checked) {
    item.checked = !*item.checked;
    CheckMenuItem(menu_.get(), command, MF_BYCOMMAND | (*item.checked ? MF_CHECKED : MF_UNCHECKED));
  }
  const std::string id = item.id;  // the handler may change the menu
  if (spec_.on_menu) spec_.on_menu(app_, id);
}

}  // namespace

std::shared_ptr<NotificationArea> system_notification_area() {
  static const auto area = std::make_shared<SystemNotificationArea>();
  return area;
}

Result<std::unique_ptr<Tray>> create_tray(App& app, TraySpec spec,
                                          std::shared_ptr<NotificationArea> area, TrayRetry retry) {
  auto tray = std::make_unique<WinTray>(app, std::move(spec), std::move(area), retry);
  if (auto made = tray->create(); !made) return made.error();
  return std::unique_ptr<Tray>(std::move(tray));
}

HWND tray_window(Tray& tray) { return static_cast<WinTray&>(tray).window(); }

}  // namespace qv::shell::win
