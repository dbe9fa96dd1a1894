// The Windows Installer package's own actions (packaging/windows/product.wxs), a DLL in the
// package's Binary table:
//   WarnWithoutWebView2           the package found no WebView2 Runtime: says so (a message box
//                                 with an interactive user interface, a warning in the log of a
//                                 silent one) and lets the installation go on, as the NSIS
//                                 installer does;
//   RemoveMachineLaunchAtLogin    on uninstall, the machine-wide launch-at-login entries, run as
//                                 the installer service (which may change HKLM);
//   RemoveUserLaunchAtLogin       on uninstall, the entries of the user who uninstalls.
// A Run entry left behind names a deleted file and fails at every log-on. The entries are the
// program's own (the Run value and the start-up approval value under the product name); every
// other value stays, and so does the browser profile. A failure is logged, never fatal: the files
// go whether or not the registry could be cleaned.
#include <windows.h>
// After windows.h, which they need.
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "core/launch_at_login_registry.h"
#include "platform/registry_win.h"
#include "platform/win_strings.h"

namespace {

using qv::registry::Hive;
using qv::win::wide;

// One line for the installation's log, or a message box when `kind` asks for one and the user
// interface shows them.
void post(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
  PMSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, kind, record);
}

void remove_launch_at_login(MSIHANDLE install, Hive hive) {
  const char* hive_name = hive == Hive::kLocalMachine ? "HKLM" : "HKCU";
  auto registry = qv::platform::make_win32_registry();
  for (const char* path : {qv::kRunKey, qv::kApprovalKey}) {
    auto key = registry->open(hive, path, qv::registry::Access::kWrite);
    if (!key) {
      if (!qv::registry::is_not_found(key.error()))
        post(install, INSTALLMESSAGE_INFO,
             wide(std::string("Launch at login: cannot open ") + hive_name + "\\" + path + ": " +
                  key.error().message));
      continue;
    }
    auto removed = key.value()->remove(QV_PRODUCT_NAME);
    if (removed)
      post(install, INSTALLMESSAGE_INFO,
           wide(std::string("Launch at login: removed ") + hive_name + "\\" + path + "\\" +
                QV_PRODUCT_NAME));
    else if (!qv::registry::is_not_found(removed.error()))
      post(install, INSTALLMESSAGE_INFO,
           wide(std::string("Launch at login: cannot remove ") + hive_name + "\\" + path + "\\" +
                QV_PRODUCT_NAME + ": " + removed.error().message));
  }
}

bool chinese_user_interface() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE; }

}  // namespace

extern "C" {

__declspec(dllexport) UINT __stdcall WarnWithoutWebView2(MSIHANDLE install) {
  const std::wstring product = wide(QV_PRODUCT_NAME);
  post(install, INSTALLMESSAGE_WARNING,
       chinese_user_interface()
           ? L"这台电脑上没有安装 Microsoft Edge WebView2 Runtime，" + product +
                 L" 需要它才能显示页面。\r\n\r\n安装会继续进行。请随后从 "
                 L"https://developer.microsoft.com/microsoft-edge/webview2/ 下载并安装 WebView2 "
                 L"Runtime（“常青版”），再打开 " +
                 product + L"。"
           : L"The Microsoft Edge WebView2 Runtime is not installed on this computer; " + product +
                 L" needs it to show its pages.\r\n\r\nThe installation goes on. Afterwards, get "
                 L"the WebView2 Runtime (Evergreen) from "
                 L"https://developer.microsoft.com/microsoft-edge/webview2/, then start " +
                 product + L".");
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall RemoveMachineLaunchAtLogin(MSIHANDLE install) {
  remove_launch_at_login(install, Hive::kLocalMachine);
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall RemoveUserLaunchAtLogin(MSIHANDLE install) {
  remove_launch_at_login(install, Hive::kCurrentUser);
  return ERROR_SUCCESS;
}

}  // extern "C"
