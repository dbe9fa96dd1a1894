// The page's own questions on WebView2 (script_dialogs_win.cpp): alert, confirm, prompt and the
// "leave this page?" of beforeunload in dialogs of the host's, titled with the product's name and
// worded in Chinese, with the site named where it is not the service. The engine's own dialogs are
// switched off for it (ScriptDialogOpening is raised only then).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"
#include "shell/win/webview2.h"

namespace qv::shell::win {

// The address a quit's question navigates to: the one navigation that asks a page's beforeunload
// handler, which the engine offers no other way to run. Committed only once the page let go.
inline constexpr const char* kLeavingUrl = "about:blank#qv-leaving";

class ScriptDialogs {
 public:
  virtual ~ScriptDialogs() = default;
  // Asks the page whether it lets go (Window::ask_to_leave). When it does, the view is left on
  // an empty page: the program is quitting.
  virtual void ask_to_leave(std::function<void(bool left)> left) = 0;
};

// Lives as long as the view and must go before the engine's objects do. `navigate` is the view's
// own (the host's navigations are admitted there).
std::unique_ptr<ScriptDialogs> attach_script_dialogs(
    App& app, HWND window, ICoreWebView2* webview, ICoreWebView2Settings* settings,
    std::function<void(const std::string&)> navigate);

}  // namespace qv::shell::win
