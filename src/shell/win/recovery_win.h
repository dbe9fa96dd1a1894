// The recovery of one WebView2 view (recovery_win.cpp): failed loads, lost page processes,
// network changes and F5 / Ctrl+R, handed to LoadRecovery.
#pragma once

#include <functional>
#include <memory>

#include "core/recovery.h"
#include "shell/load_recovery.h"
#include "shell/win/webview2.h"

namespace qv::shell::win {

class HostedWebView;

// What a failed top-level navigation was, in the terms every engine shares.
recovery::Cause cause_of(COREWEBVIEW2_WEB_ERROR_STATUS status);

// Lives as long as the view and must go before the engine's objects do.
class ViewRecovery {
 public:
  virtual ~ViewRecovery() = default;
  virtual LoadRecovery& recovery() = 0;
};

// Loads go through `view` (its navigate admits the program's own local pages); the rest is
// the engine's. `browser_gone` runs when the engine reports its browser process lost.
std::unique_ptr<ViewRecovery> attach_recovery(HostedWebView& view,
                                              ICoreWebView2Controller* controller,
                                              ICoreWebView2* webview,
                                              std::function<void()> browser_gone);

}  // namespace qv::shell::win
