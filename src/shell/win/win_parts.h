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

// The browser view inside a window (webview_win.cpp); none while no engine is built in.
std::unique_ptr<WebView> create_webview(App& app, HWND parent, const WindowConfig& config,
                                        std::shared_ptr<PageLoadHook> hook);

// Where the browser engine keeps its profile: the local application-data folder joined with the
// application identifier; none when the system cannot name that folder.
std::optional<std::wstring> webview_data_directory(const AppContext& context);

}  // namespace qv::shell::win
