// Sound without a gesture for the service's pages on WebKitGTK. The engine's autoplay rule is a
// website policy handed over with an accepted navigation. Measured with WebKitGTK 2.50: the
// policy of the top document holds for every frame inside it, and a policy handed to a frame's
// navigation holds for its top document too; the navigation decision does not say which of the
// two it is. So "allow" goes only to navigations of the service (or local pages) while the top
// document may sound as well (core/autoplay.h); everything else gets the view's default (sound
// only after input in the page).
#include "core/autoplay.h"
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

struct SoundPolicy {
  std::string service_origin;
  glib::Ref<WebKitWebsitePolicies> allow;
};

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* policy = static_cast<SoundPolicy*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* top = webkit_web_view_get_uri(view);
  if (!uri || !grant_sound_for_navigation(uri, top ? top : "", policy->service_origin))
    return FALSE;
  webkit_policy_decision_use_with_policies(decision, policy->allow.get());
  return TRUE;
}

}  // namespace

void attach_sound_policy(App& app, WebKitWebView* view) {
  auto* policy =
      new SoundPolicy{app.context().service_origin(),
                      glib::Ref<WebKitWebsitePolicies>(webkit_website_policies_new_with_policies(
                          "autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr))};
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), policy,
      [](gpointer data, GClosure*) { delete static_cast<SoundPolicy*>(data); }, GConnectFlags{});
}

}  // namespace qv::shell::gtk
