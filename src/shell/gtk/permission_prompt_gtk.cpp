// Permission requests and notifications of one WebKitGTK view, handed to the host's portable
// rules (shell/site_permissions.h). The prompt is a GTK bar in the strip above the view, outside
// the page: no script can see or press it.

#include "platform/notifier.h"
#include "platform/platform.h"
#include "shell/gtk/gtk_parts.h"
#include "shell/site_permissions.h"

namespace qv::shell::gtk {
namespace {

// Set as object data on a web context so that its "initialize-notification-permissions" handler is
// connected once, however many views of that context are attached.
constexpr const char* kContextHooked = "qv-permissions-hooked";

// g_build_filename joins with the platform's separator; the glib::Chars holder frees its result
// once it is copied into the returned string.
std::string join(const char* base, const std::string& leaf) {
  glib::Chars path(g_build_filename(base, leaf.c_str(), nullptr));
  return path.get();
}

// A user-media request for both audio and video becomes one combined question rather than two; a
// media request for neither falls through to nullopt.
std::optional<SitePermission> permission_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return SitePermission::kNotifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return SitePermission::kLocation;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return SitePermission::kCameraAndMicrophone;
    if (video) return SitePermission::kCamera;
    if (audio) return SitePermission::kMicrophone;
  }
  return std::nullopt;  // the engine's own answer (a refusal) stands for the rest
}

}  // namespace

// The host's question in a bar above the page.
std::function<void()> show_prompt(WebKitWebView* view, const PermissionPrompt& prompt,
                                  std::function<void(PermissionAnswer)> answered) {
  GtkBox* area = host_bar_area(view);
  if (!area) {
    // No window to ask in: nobody can answer, so nothing is granted.
    answered(PermissionAnswer::kDeny);
    // The answer is already given, so the returned canceller has nothing to take away.
    return [] {};
  }
  GtkWidget* bar = gtk_info_bar_new();
  gtk_widget_set_name(bar, "qv-permission-prompt");
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_QUESTION);
  GtkWidget* label = gtk_label_new(prompt.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), prompt.allow_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), prompt.deny_label.c_str(), GTK_RESPONSE_REJECT);

  // Owned by the "response" closure: its destroy notify deletes it when the handler goes, which
  // happens when the bar is destroyed.
  struct Pending {
    std::function<void(PermissionAnswer)> answered;
  };
  auto* pending = new Pending{std::move(answered)};
  g_signal_connect_data(
      bar, "response", G_CALLBACK(+[](GtkInfoBar* bar, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // Any response other than the two buttons leaves the question open.
        if (response != GTK_RESPONSE_ACCEPT && response != GTK_RESPONSE_REJECT) return;
        // The callback is taken out before the bar is destroyed, because destroying the bar frees
        // Pending; clearing it also means a repeated response finds nothing to call.
        auto answered = std::move(pending->answered);
        pending->answered = nullptr;
        gtk_widget_destroy(GTK_WIDGET(bar));
        if (answered)
          answered(response == GTK_RESPONSE_ACCEPT ? PermissionAnswer::kAllow
                                                   : PermissionAnswer::kDeny);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      static_cast<GConnectFlags>(0));
  add_host_bar(area, GTK_INFO_BAR(bar), {GTK_RESPONSE_REJECT, true, true});
  gtk_widget_show_all(bar);

  // The bar may be gone (answered, or its window destroyed) before it is taken away.
  auto* weak = new GtkWidget*(bar);
  // GObject sets the cell back to null when the bar is finalized, so the canceller below can tell
  // a destroyed bar from a live one.
  g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(weak));
  // The cell lives as long as any copy of the returned canceller; its deleter drops the weak
  // pointer only if the bar still exists, then frees the cell.
  auto handle = std::shared_ptr<GtkWidget*>(weak, [](GtkWidget** w) {
    if (*w) g_object_remove_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer*>(w));
    delete w;
  });
  return [handle] {
    if (*handle) gtk_widget_destroy(*handle);
  };
}

namespace {

// One per view, owned by the view's object data; every handler gets this object as its data, and
// the host rules are always addressed by the view's label.
class ViewPermissions {
 public:
  ViewPermissions(App& app, SitePermissions& permissions, std::string label, WebKitWebView* view)
      : app_(app), permissions_(permissions), label_(std::move(label)), view_(view) {
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), this);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "map", G_CALLBACK(on_map), this);
  }
  ~ViewPermissions() {
    // Disconnecting by data removes all five handlers, so none runs with a deleted object.
    g_signal_handlers_disconnect_by_data(view_, this);
    // Nobody is left to answer what this view's page was still waiting for.
    permissions_.page_left(label_);
  }

 private:
  // The origin of the document the view shows: taken when a document commits, so an address
  // that is only being loaded never speaks for the page still there.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<ViewPermissions*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    // An address without a usable origin leaves an empty origin rather than the previous page's.
    self->origin_ = origin_of(uri ? uri : "").value_or("");
    // Questions of the page that left go with it.
    self->permissions_.page_left(self->label_);
  }

  static void on_map(GtkWidget*, gpointer data) {
    auto* self = static_cast<ViewPermissions*>(data);
    self->permissions_.window_shown(self->label_);
  }

  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer data) {
    auto* self = static_cast<ViewPermissions*>(data);
    auto what = permission_of(request);
    // FALSE lets the engine's default handling answer kinds the host does not model.
    if (!what) return FALSE;
    // The extra reference keeps the request alive until the host decides, which may be long after
    // this handler returns; the last copy of the lambda drops it.
    std::shared_ptr<WebKitPermissionRequest> held(glib::add_ref(request).release(),
                                                  glib::ObjectUnref{});
    self->permissions_.request(
        self->label_, *what, self->origin_, false,
        [held](bool allowed) {
          if (allowed)
            webkit_permission_request_allow(held.get());
          else
            webkit_permission_request_deny(held.get());
        },
        [view](const PermissionPrompt& prompt, std::function<void(PermissionAnswer)> answered) {
          return show_prompt(view, prompt, std::move(answered));
        },
        holds_foreign_frame(view));
    // TRUE tells the engine the request is taken and will be answered later through the held
    // reference.
    return TRUE;
  }

  // Notification.permission and navigator.permissions.query read what the host would answer.
  static gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query,
                                            gpointer data) {
    auto* self = static_cast<ViewPermissions*>(data);
    // Only four names are mapped; a combined camera-and-microphone state is never queried here.
    std::string_view name = webkit_permission_state_query_get_name(query);
    std::optional<SitePermission> what;
    if (name == "notifications") what = SitePermission::kNotifications;
    if (name == "geolocation") what = SitePermission::kLocation;
    if (name == "camera") what = SitePermission::kCamera;
    if (name == "microphone") what = SitePermission::kMicrophone;
    if (!what) return FALSE;
    WebKitSecurityOrigin* asking = webkit_permission_state_query_get_security_origin(query);
    // The asking frame's origin is used, not the view's stored origin_, so a framed document is
    // answered for its own origin.
    glib::Chars text(asking ? webkit_security_origin_to_string(asking) : nullptr);
    std::string origin = origin_of(text ? text.get() : "").value_or("");
    // The switch covers every PermissionState, so each mapped query is finished exactly once.
    switch (self->permissions_.state(*what, origin)) {
      case PermissionState::kGranted:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
        break;
      case PermissionState::kDenied:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
        break;
      case PermissionState::kPrompt:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_PROMPT);
        break;
    }
    return TRUE;
  }

  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                       gpointer data) {
    auto* self = static_cast<ViewPermissions*>(data);
    // Kept so that the click and close lambdas can still reach the notification after this handler
    // returns.
    std::shared_ptr<WebKitNotification> held(glib::add_ref(notification).release(),
                                             glib::ObjectUnref{});
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    const char* tag = webkit_notification_get_tag(notification);
    // The page's own close takes it off the desktop. Connected before notify: a notification
    // refused at once is closed inside it, while its key is still empty.
    struct Closing {
      App* app;
      std::string key;
    };
    // Owned by the "closed" closure and deleted when that handler is disconnected.
    auto* closing = new Closing{&self->app_, {}};
    g_signal_connect_data(
        notification, "closed", G_CALLBACK(+[](WebKitNotification*, gpointer data) {
          auto* closing = static_cast<Closing*>(data);
          // An empty key means the notification closed before notify returned, for example refused
          // at once, so there is nothing on the desktop to withdraw.
          if (closing->key.empty()) return;
          // The rules are looked up again through the app because this view's object may be gone
          // by the time the page closes its notification; a missing state means nothing to
          // withdraw.
          if (auto* permissions = closing->app->state<SitePermissions>())
            permissions->withdraw(closing->key);
        }),
        closing, [](gpointer data, GClosure*) { delete static_cast<Closing*>(data); },
        static_cast<GConnectFlags>(0));
    // The key notify returns is what a later page close uses to withdraw the desktop notification.
    closing->key = self->permissions_.notify({self->origin_,
                                              title ? title : "",
                                              body ? body : "",
                                              [held] { webkit_notification_clicked(held.get()); },
                                              [held] { webkit_notification_close(held.get()); },
                                              {},  // WebKitGTK takes no "shown" report
                                              tag ? tag : ""});
    // TRUE keeps the engine from showing the notification itself.
    return TRUE;
  }

  App& app_;
  SitePermissions& permissions_;
  std::string label_;
  WebKitWebView* view_;
  std::string origin_;
};

// The stored decisions are handed to a starting page process as two lists of security origins;
// OriginsFree unrefs each origin and frees the list after the call.
void initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  auto* app = static_cast<App*>(data);
  auto* permissions = app->state<SitePermissions>();
  if (!permissions) return;
  struct OriginsFree {
    void operator()(GList* list) const {
      g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    }
  };
  using Origins = std::unique_ptr<GList, OriginsFree>;
  // g_list_prepend builds each list in reverse of the stored order.
  auto origins = [](const std::vector<std::string>& list) {
    GList* out = nullptr;
    for (const auto& origin : list)
      out = g_list_prepend(out, webkit_security_origin_new_for_uri(origin.c_str()));
    return Origins(out);
  };
  Origins allowed = origins(permissions->allowed_origins());
  Origins denied = origins(permissions->denied_origins());
  webkit_web_context_initialize_notification_permissions(context, allowed.get(), denied.get());
}

}  // namespace

// Decisions go in the per-user data folder under the identifier: with a data dir of
// /home/u/.local/share and identifier "app", the file is /home/u/.local/share/app/ followed by
// kNotificationDecisionsFile.
void install_site_permissions(App& app) {
  const auto& identity = app.context().config.identity;
  // Beside the engine's profile, in the per-user data folder.
  qv::shell::install_site_permissions(
      app,
      platform::make_notifier(identity.product_name, identity.identifier,
                              app.default_window_icon()),
      platform::make_file_system(),
      join(join(g_get_user_data_dir(), identity.identifier).c_str(), kNotificationDecisionsFile));
}

void attach_site_permissions(App& app, GtkWebView& view) {
  auto* permissions = app.state<SitePermissions>();
  // Without installed SitePermissions state the view keeps the engine's own permission handling.
  if (!permissions) return;
  WebKitWebContext* context = webkit_web_view_get_context(view.view());
  // A page process asks at its start which origins were answered before.
  if (!g_object_get_data(G_OBJECT(context), kContextHooked)) {
    g_object_set_data(G_OBJECT(context), kContextHooked, GINT_TO_POINTER(1));
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(initialize_notification_permissions), &app);
  }
  // The view owns the hooks through object data: they are deleted, and their handlers
  // disconnected, when the view is finalized.
  auto* hooks = new ViewPermissions(app, *permissions, view.label(), view.view());
  g_object_set_data_full(G_OBJECT(view.view()), "qv-permissions", hooks,
                         [](gpointer data) { delete static_cast<ViewPermissions*>(data); });
}

}  // namespace qv::shell::gtk
