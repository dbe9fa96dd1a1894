// Pieces of the Win32 shell that live in files of their own.
#pragma once

#include <windows.h>
// The system headers below need windows.h before them.
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace qv::shell::win {

// Registers a window class of this module with the arrow cursor. A class already registered
// (a second window of the kind) fails harmlessly, so callers need not remember.
inline void register_window_class(const wchar_t* name, WNDPROC proc, UINT style = 0,
                                  HBRUSH background = nullptr) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  (void)RegisterClassExW(&wc);
}

// The notification area as the tray icon uses it: Shell_NotifyIconW's add, modify and delete,
// each answering whether the shell accepted it. The system's one unless a test stands in.
class NotificationArea {
 public:
  virtual ~NotificationArea() = default;
  virtual bool add(NOTIFYICONDATAW& data) = 0;
  virtual bool modify(NOTIFYICONDATAW& data) = 0;
  virtual bool remove(NOTIFYICONDATAW& data) = 0;
};
std::shared_ptr<NotificationArea> system_notification_area();

// How long a refused icon is offered again: at log-on the notification area may come up after
// the program. After the last attempt only the taskbar's "TaskbarCreated" broadcast adds it.
struct TrayRetry {
  UINT interval_ms = 2000;
  int attempts = 150;  // five minutes
};

// Creates the application on this thread, which becomes the UI thread; its tray icons use the
// given notification area.
Result<std::unique_ptr<App>> create_app(
    AppParts parts, std::shared_ptr<NotificationArea> area = system_notification_area());

// The notification-area icon (tray_win.cpp). Its window receives the notification area's
// callback message, kTrayCallback with wParam kTrayIconId and the mouse message in lParam.
inline constexpr UINT kTrayCallback = WM_APP + 0x2A;
inline constexpr UINT kTrayIconId = 1;
inline constexpr const wchar_t* kTrayWindowClass = L"qv-tray";
// An icon the notification area refuses is not a failure: it is offered again (see TrayRetry)
// and whenever the taskbar announces itself; the menu and the window work meanwhile.
Result<std::unique_ptr<Tray>> create_tray(
    App& app, TraySpec spec, std::shared_ptr<NotificationArea> area = system_notification_area(),
    TrayRetry retry = {});
HWND tray_window(Tray& tray);

// How a window asks for attention on the taskbar: FlashWindowEx unless a test stands in (Wine
// shows no taskbar to flash).
using TaskbarFlasher = std::function<bool(const FLASHWINFO&)>;
TaskbarFlasher& taskbar_flasher();

// The main windows' class; their title is the configured one.
inline constexpr const wchar_t* kWindowClass = L"qv-window";

// The browser view inside a window (webview_win.cpp): it fills the parent's client area, and the
// window tells it when that changes.
class HostedWebView : public WebView {
 public:
  // The parent's client area changed size.
  virtual void fit() = 0;
  // The parent moved on the screen.
  virtual void parent_moved() = 0;
  // Shown, or hidden (the window hidden or minimised): a hidden view's page runs at a background
  // tab's rates, with less memory.
  virtual void set_visible(bool visible) = 0;
  // The parent got the keyboard focus.
  virtual void focus() = 0;
  // Asks the page before a quit (Window::ask_to_leave).
  virtual void ask_to_leave(std::function<void(bool)> left) { left(true); }
  // The window the view sits in (host strips go there, above the view).
  virtual HWND parent_window() const = 0;
  // The engine reloads the current document, as the host's own navigation.
  virtual void reload() = 0;
  // Whether the engine's view is there (not while a lost browser process is replaced).
  virtual bool has_engine() const = 0;
};

// Fails when the browser engine (the WebView2 Runtime or its loader) is missing, after telling the
// user so in a message box.
Result<std::unique_ptr<HostedWebView>> create_webview(App& app, HWND parent,
                                                      const WindowConfig& config,
                                                      std::shared_ptr<PageLoadHook> hook);

// Where the browser engine keeps its profile: the local application-data folder joined with the
// application identifier; none when the system cannot name that folder.
std::optional<std::wstring> webview_data_directory(const AppContext& context);

}  // namespace qv::shell::win
