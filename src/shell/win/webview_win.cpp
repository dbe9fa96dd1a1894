// The browser view on Windows. The engine there is WebView2, whose SDK this build cannot obtain,
// so windows are created without a view for now; a WebView2 backend replaces create_webview
// here and nothing else.
#include <windows.h>
// The system headers below need windows.h before them.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win_text.h"
#include "shell/win/webview2.h"
#include "shell/win/win_parts.h"

namespace qv::shell::win {

std::unique_ptr<WebView> create_webview(App&, HWND, const WindowConfig&,
                                        std::shared_ptr<PageLoadHook>) {
  return nullptr;
}

std::optional<std::wstring> webview_data_directory(const AppContext& context) {
  wchar_t* folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::wstring> out;
  // On failure the engine picks its own default location; that goes unreported.
  if (SUCCEEDED(hr) && folder)
    out = std::wstring(folder) + L"\\" + qv::win::wide(context.config.identity.identifier);
  CoTaskMemFree(folder);
  return out;
}

}  // namespace qv::shell::win
