// Downloads of the WebView2 views: our names in the Downloads folder (platform/downloads.h),
// admission by the portable rules (core/downloads.h), and the notices (shell/downloads.h) as
// strips of native windows above `main`'s view, outside the page: no script can see or press
// them. The engine's own download UI never shows.
#pragma once

#include <windows.h>

#include <memory>

#include "shell/shell.h"

struct ICoreWebView2;

namespace qv::shell::win {

// One view's hooks; they end with the view (its downloads go on and keep their notices).
class ViewDownloads {
 public:
  virtual ~ViewDownloads() = default;
};

// Nothing when the engine lacks download events. `parent` is the view's window, where notices
// go when `main` has no view.
std::unique_ptr<ViewDownloads> attach_downloads(App& app, HWND parent, ICoreWebView2* webview);

// Ends what is left of the downloads' notices and the engine's objects (the application is
// going).
void end_downloads(App& app);

// The browser process was lost: every download still running or waiting to resume ends, as
// failed with that cause, and its partial file goes.
void downloads_engine_lost(App& app);

// Places the window's download notices at the top of `client` (below whatever took its top
// already) and takes their height off it.
void place_download_notices(HWND parent, RECT& client);

// The notice strip's window class (its text and buttons are its children; the button that
// closes an ended notice says "关闭").
inline constexpr const wchar_t* kDownloadNoticeClass = L"qv-download-notice";

}  // namespace qv::shell::win
