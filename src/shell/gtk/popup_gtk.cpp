// Popup windows: the service's own new windows (and script-opened sign-in or payment windows)
// inside the client, in the same web context as `main`, so they share its profile and session.
// They carry the page-load hook (the capsule) but no bridge; closing one closes it for good (no
// tray), and quitting closes them all with the application's other windows.
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 720;

class PopupWindow final : public GtkShellWindowBase {
 public:
  PopupWindow(App& app, std::string label, WebKitWebView* opener, bool related)
      : GtkShellWindowBase(app, std::move(label)), app_(app) {
    gtk_window_set_title(window(), app.context().config.identity.product_name.c_str());
    ViewOptions options;
    options.bridge = false;
    options.related = related ? opener : nullptr;
    put_view(std::make_unique<GtkWebView>(app, webkit_web_view_get_context(opener), this->label(),
                                          shared_hook(opener), options));
    attach_sound_policy(app, web_view());
    gtk_window_set_default_size(window(), kDefaultWidth, kDefaultHeight);

    g_signal_connect(window(), "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(web_view(), "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(web_view(), "close", G_CALLBACK(on_close), this);
    g_signal_connect(web_view(), "notify::title", G_CALLBACK(on_title), this);
  }

  ~PopupWindow() override { g_signal_handlers_disconnect_by_data(web_view(), this); }

  // Size from the request's features, else the default; centred on `main`.
  void present(bool use_features) {
    int width = kDefaultWidth, height = kDefaultHeight;
    if (use_features) {
      GdkRectangle geometry{};
      webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(web_view()),
                                            &geometry);
      if (geometry.width > 0) width = std::max(geometry.width, 200);
      if (geometry.height > 0) height = std::max(geometry.height, 150);
    }
    gtk_window_resize(window(), width, height);
    center_on_main(width, height);
    gtk_widget_show(GTK_WIDGET(window()));
    gtk_window_present(window());
  }

  WebKitWebView* web_view() const { return view()->view(); }

  Result<void> show() override {
    gtk_widget_show(GTK_WIDGET(window()));
    return {};
  }
  Result<void> set_focus() override {
    gtk_window_present(window());
    return {};
  }

 private:
  // The popup runs the same page-load hook as the window that opened it.
  static std::shared_ptr<PageLoadHook> shared_hook(WebKitWebView* opener) {
    auto* view = GtkWebView::of(opener);
    return view ? view->hook() : nullptr;
  }

  void center_on_main(int width, int height) {
    auto main = app_.get_window("main");
    auto* main_view = main ? dynamic_cast<GtkWebView*>(main->webview()) : nullptr;
    GtkWidget* top = main_view ? gtk_widget_get_toplevel(main_view->widget()) : nullptr;
    if (!top || !GTK_IS_WINDOW(top) || !gtk_widget_get_visible(top)) {
      gtk_window_set_position(window(), GTK_WIN_POS_CENTER);
      return;
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(top), &x, &y);
    gtk_window_get_size(GTK_WINDOW(top), &w, &h);
    gtk_window_move(window(), std::max(0, x + (w - width) / 2), std::max(0, y + (h - height) / 2));
  }

  void close() {
    if (closing_) return;
    WindowEvent event(WindowEventKind::kCloseRequested);
    dispatch(event);
    if (event.close_prevented()) return;
    closing_ = true;
    // Whatever happens to the view until it goes, nothing loads in it again.
    stop_recovery(*view());
    webkit_web_view_stop_loading(web_view());
    gtk_widget_hide(GTK_WIDGET(window()));
    if (auto* registry = app_.state<WindowRegistry>()) registry->release(label());
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<PopupWindow*>(data)->close();
    return TRUE;
  }
  static void on_close(WebKitWebView*, gpointer data) { static_cast<PopupWindow*>(data)->close(); }
  static void on_ready_to_show(WebKitWebView*, gpointer data) {
    static_cast<PopupWindow*>(data)->present(true);
  }
  static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<PopupWindow*>(data);
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(
        self->window(),
        title && *title ? title : self->app_.context().config.identity.product_name.c_str());
  }

  App& app_;
  bool closing_ = false;
};

}  // namespace

WebKitWebView* open_popup(App& app, WebKitWebView* opener, bool related, const std::string& url) {
  auto* registry = app.state<WindowRegistry>();
  if (!registry || !opener) return nullptr;
  int n = 1;
  while (app.get_window("popup-" + std::to_string(n))) ++n;
  auto popup = std::make_shared<PopupWindow>(app, "popup-" + std::to_string(n), opener, related);
  WebKitWebView* view = popup->web_view();
  if (!related) {
    // A link's window: nothing of the opener's reaches it; it loads and shows at once.
    webkit_web_view_load_uri(view, url.c_str());
    popup->present(false);
  }
  registry->adopt(std::move(popup));
  return view;
}

}  // namespace qv::shell::gtk
