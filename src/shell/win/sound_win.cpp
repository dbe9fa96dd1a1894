// Sound without a gesture for the service's pages in WebView2. The engine's lever is the autoplay
// permission: each document that would start sound without the user's input asks for it with its
// own origin (a frame with the frame's), so the answer follows who asked. The service's pages and
// the local pages are allowed; everyone else keeps the engine's default (sound only after input
// in the page). The answer is not kept in the engine's profile: each request is judged again.
#include "shell/win/sound_win.h"

#include "core/autoplay.h"
#include "shell/win/com_win.h"

QV_WEBVIEW2_IID(ICoreWebView2PermissionRequestedEventHandler)
QV_WEBVIEW2_IID(ICoreWebView2PermissionRequestedEventArgs)
QV_WEBVIEW2_IID(ICoreWebView2PermissionRequestedEventArgs3)

namespace qv::shell::win {

void attach_sound_policy(App& app, ICoreWebView2* webview) {
  // Holds only its own copy of the origin: it may live as long as the engine keeps it.
  auto requested = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
      [service = app.context().service_origin()](
          ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        if (!args || FAILED(args->get_PermissionKind(&kind)) ||
            kind != COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY)
          return S_OK;
        CoString uri;
        if (FAILED(args->get_Uri(uri.put())) || !may_play_sound_unprompted(uri.utf8(), service))
          return S_OK;
        if (auto args3 = ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args)
                             .query<ICoreWebView2PermissionRequestedEventArgs3>())
          args3->put_SavesInProfile(FALSE);
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        return S_OK;
      });
  EventRegistrationToken token{};
  webview->add_PermissionRequested(requested.get(), &token);
}

}  // namespace qv::shell::win
