// The window's own keys on WebView2 (keys_win.cpp): Ctrl+W closes the window as its close button
// does, Ctrl+Q quits as the tray's 退出 does, F11 toggles full screen. History keys (Alt+Left /
// Alt+Right, the keyboard's and the mouse's back and forward buttons) are the engine's own
// browser keys, which the view keeps switched on.
#pragma once

#include <windows.h>

#include <memory>

#include "shell/shell.h"
#include "shell/win/webview2.h"

namespace qv::shell::win {

// Lives as long as the view and must go before the engine's objects do.
class WindowKeys {
 public:
  virtual ~WindowKeys() = default;
};

// `window` is the top-level window the view sits in.
std::unique_ptr<WindowKeys> attach_window_keys(App& app, HWND window,
                                               ICoreWebView2Controller* controller);

}  // namespace qv::shell::win
