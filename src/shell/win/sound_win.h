// Sound without a gesture for the service's pages in one WebView2 view (sound_win.cpp).
#pragma once

#include "shell/shell.h"
#include "shell/win/webview2.h"

namespace qv::shell::win {

// Allows the autoplay the service's pages (and local pages) ask for; the handler goes with the
// view.
void attach_sound_policy(App& app, ICoreWebView2* webview);

}  // namespace qv::shell::win
