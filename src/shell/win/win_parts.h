// Pieces of the Win32 shell that live in files of their own.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace qv::shell::win {

// Creates the application on this thread, which becomes the UI thread.
Result<std::unique_ptr<App>> create_app(AppParts parts);

// The notification-area icon (tray_win.cpp). Its window receives the notification area's
// callback message, kTrayCallback with wParam kTrayIconId and the mouse message in lParam.
inline constexpr UINT kTrayCallback = WM_APP + 0x2A;
inline constexpr UINT kTrayIconId = 1;
inline constexpr const wchar_t* kTrayWindowClass = L"qv-tray";
Result<std::unique_ptr<Tray>> create_tray(App& app, TraySpec spec);
HWND tray_window(Tray& tray);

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
  // Shown, or hidden (the window hidden or minimised): a hidden view asks the engine to use less
  // memory.
  virtual void set_visible(bool visible) = 0;
  // The parent got the keyboard focus.
  virtual void focus() = 0;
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
