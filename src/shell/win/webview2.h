// The WebView2 SDK's header as mingw-w64 can compile it. Include this, never WebView2.h itself.
//
// What the SDK assumes of MSVC and the Windows SDK, and what stands in for it here:
// - It includes "EventToken.h"; mingw-w64 ships the same header as <eventtoken.h>, and Linux file
//   names are case-sensitive. The build puts a one-line forwarder by that name on the include path
//   of the qv_webview2 target (cmake/Windows.cmake); the SDK stays untouched.
// - Its interfaces carry their IIDs only as IID_<name> constants: mingw's MIDL_INTERFACE drops
//   the uuid, so __uuidof does not work on them. qv::wv2::iid<T>() names the IID of the
//   interfaces listed below; QV_WEBVIEW2_IID(Name) adds another.
// - Its environment-options helper (WebView2EnvironmentOptions.h) is built on WRL, which mingw-w64
//   lacks: the option objects are our own COM classes instead.
#pragma once

#include <windows.h>
// The SDK's header needs these before it, as the Windows SDK's own headers provide them.
#include <WebView2.h>
#include <eventtoken.h>
#include <oaidl.h>
#include <objidl.h>

namespace qv::wv2 {

template <class T>
struct Iid;

template <class T>
const IID& iid() {
  return Iid<T>::value();
}

}  // namespace qv::wv2

#define QV_WEBVIEW2_IID(Name)                        \
  template <>                                        \
  struct qv::wv2::Iid<Name> {                        \
    static const IID& value() { return IID_##Name; } \
  };

QV_WEBVIEW2_IID(IUnknown)
QV_WEBVIEW2_IID(ICoreWebView2Environment)
QV_WEBVIEW2_IID(ICoreWebView2EnvironmentOptions)
QV_WEBVIEW2_IID(ICoreWebView2EnvironmentOptions4)
QV_WEBVIEW2_IID(ICoreWebView2CustomSchemeRegistration)
QV_WEBVIEW2_IID(ICoreWebView2Controller)
QV_WEBVIEW2_IID(ICoreWebView2)
QV_WEBVIEW2_IID(ICoreWebView2_19)
QV_WEBVIEW2_IID(ICoreWebView2Settings)
QV_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
QV_WEBVIEW2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
QV_WEBVIEW2_IID(ICoreWebView2ContentLoadingEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2NavigationCompletedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2WebMessageReceivedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2WebResourceRequestedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2ExecuteScriptCompletedHandler)
QV_WEBVIEW2_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
QV_WEBVIEW2_IID(ICoreWebView2ContentLoadingEventArgs)
QV_WEBVIEW2_IID(ICoreWebView2NavigationStartingEventArgs)
QV_WEBVIEW2_IID(ICoreWebView2NavigationCompletedEventArgs)
QV_WEBVIEW2_IID(ICoreWebView2WebMessageReceivedEventArgs)
QV_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventArgs)
QV_WEBVIEW2_IID(ICoreWebView2WebResourceRequestedEventArgs)
QV_WEBVIEW2_IID(ICoreWebView2WebResourceRequest)
QV_WEBVIEW2_IID(ICoreWebView2WebResourceResponse)
QV_WEBVIEW2_IID(ICoreWebView2HttpRequestHeaders)
QV_WEBVIEW2_IID(ICoreWebView2HttpResponseHeaders)
QV_WEBVIEW2_IID(ICoreWebView2Deferral)
