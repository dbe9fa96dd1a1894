// Pieces of the GTK shell that live in files of their own.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/shell.h"

namespace qv::shell::gtk {

// Owns one reference to a GObject.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// The browser view of one window (webview_gtk.cpp).
class GtkWebView final : public WebView {
 public:
  GtkWebView(App& app, WebKitWebContext* context, std::string label,
             std::shared_ptr<PageLoadHook> hook);
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  const std::string& label() const override { return label_; }
  std::string url() const override;
  Result<void> evaluate_script(std::string script) override;
  void evaluate_script_with_result(std::string script, ScriptDone done) override;
  Result<void> navigate(const std::string& url) override;
  LoadRecovery* recovery() override { return recovery_; }

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  std::string label_;
  std::shared_ptr<PageLoadHook> hook_;
  GPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // a reference of ours, taken on a floating widget
  // Lives with view_.
  LoadRecovery* recovery_ = nullptr;
};

// The strip above a window's view where the host shows its own notices and questions
// (downloads, permission prompts): GTK widgets outside the page, so no script can see or press
// them. Pack bars into it with gtk_box_pack_start; none when the view is in no window yet.
inline constexpr const char* kHostBarsKey = "qv-host-bars";
inline GtkBox* host_bar_area(WebKitWebView* view) {
  return GTK_BOX(g_object_get_data(G_OBJECT(view), kHostBarsKey));
}

// The web context of the application: profile folders, certificate trust, local content.
GPtr<WebKitWebContext> create_web_context(const AppContext& context);

// Serves the packaged assets on the local-content origin (local_content_gtk.cpp).
void register_local_content(WebKitWebContext* web_context, const AppContext& context);

// The page-to-host bridge and the opener's link handling of one view (bridge_gtk.cpp).
void attach_bridge(App& app, GtkWebView& view, WebKitUserContentManager* content);

// Error page, retries and reloads of one view (recovery_gtk.cpp); lives as long as the view.
LoadRecovery* attach_recovery(GtkWebView& view);
// The desktop notifier and the answers to pages' permission requests, kept in the application's
// state (platform::Notifier, SitePermissions); and their hooks in one view
// (permission_prompt_gtk.cpp).
void install_site_permissions(App& app);
void attach_site_permissions(App& app, GtkWebView& view);

// The notification-area icon (tray_gtk.cpp).
Result<std::unique_ptr<Tray>> create_tray(App& app, TraySpec spec);

}  // namespace qv::shell::gtk
