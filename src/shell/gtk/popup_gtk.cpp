// Popup windows: the service's own new windows (and script-opened sign-in or payment windows)
// inside the client, in the same web context as `main`, so they share its profile and session.
// They carry the page-load hook (the capsule) but no bridge; closing one closes it for good (no
// tray), and quitting closes them all with the application's other windows.
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 720;

class PopupWindow final : public Window, public std::enable_shared_from_this<PopupWindow> {
 public:
  PopupWindow(App& app, std::string label, WebKitWebView* opener, bool related)
      : app_(app), label_(std::move(label)) {
    window_ = GTK_WINDOW(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    gtk_window_set_title(window_, app.context().config.identity.product_name.c_str());
    if (app.default_window_icon()) set_icon(*app.default_window_icon());
    ViewOptions options;
    options.bridge = false;
    options.related = related ? opener : nullptr;
    webview_ = std::make_unique<GtkWebView>(app, webkit_web_view_get_context(opener), label_,
                                            shared_hook(opener), options);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), bars, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), webview_->widget(), TRUE, TRUE, 0);
    g_object_set_data(G_OBJECT(webview_->widget()), kHostBarsKey, bars);
    gtk_container_add(GTK_CONTAINER(window_), column);
    gtk_widget_show(bars);
    gtk_widget_show(webview_->widget());
    gtk_widget_show(column);
    gtk_window_set_default_size(window_, kDefaultWidth, kDefaultHeight);

    WebKitWebView* view = webview_->view();
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view, "close", G_CALLBACK(on_close), this);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), this);
  }

  ~PopupWindow() override {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(webview_->view(), this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    webview_.reset();
    g_object_unref(window_);
  }

  // Size from the request's features, else the default; centred on `main`.
  void present(bool use_features) {
    int width = kDefaultWidth, height = kDefaultHeight;
    if (use_features) {
      GdkRectangle geometry{};
      webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(webview_->view()),
                                            &geometry);
      if (geometry.width > 0) width = std::max(geometry.width, 200);
      if (geometry.height > 0) height = std::max(geometry.height, 150);
    }
    gtk_window_resize(window_, width, height);
    center_on_main(width, height);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }

  WebKitWebView* view() const { return webview_->view(); }

  const std::string& label() const override { return label_; }
  Result<void> show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Result<void> unminimize() override {
    if (is_minimized()) gtk_window_deiconify(window_);
    return {};
  }
  Result<void> set_focus() override {
    gtk_window_present(window_);
    return {};
  }
  Result<void> hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  bool is_minimized() const override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  }
  void on_window_event(WindowEventHandler handler) override {
    handlers_.push_back(std::move(handler));
  }
  WebView* webview() override { return webview_.get(); }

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
      gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
      return;
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(top), &x, &y);
    gtk_window_get_size(GTK_WINDOW(top), &w, &h);
    gtk_window_move(window_, std::max(0, x + (w - width) / 2), std::max(0, y + (h - height) / 2));
  }

  void close() {
    if (closing_) return;
    WindowEvent event(WindowEventKind::kCloseRequested);
    auto handlers = handlers_;
    for (auto& h : handlers) h(event);
    if (event.close_prevented()) return;
    closing_ = true;
    gtk_widget_hide(GTK_WIDGET(window_));
    if (auto* registry = app_.state<WindowRegistry>()) registry->release(label_);
  }

  void set_icon(const Icon& icon) {
    auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window_, pixbuf.get());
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
        self->window_,
        title && *title ? title : self->app_.context().config.identity.product_name.c_str());
  }

  App& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<GtkWebView> webview_;
  std::vector<WindowEventHandler> handlers_;
  bool closing_ = false;
};

}  // namespace

WebKitWebView* open_popup(App& app, WebKitWebView* opener, bool related, const std::string& url) {
  auto* registry = app.state<WindowRegistry>();
  if (!registry || !opener) return nullptr;
  int n = 1;
  while (app.get_window("popup-" + std::to_string(n))) ++n;
  auto popup = std::make_shared<PopupWindow>(app, "popup-" + std::to_string(n), opener, related);
  WebKitWebView* view = popup->view();
  if (!related) {
    // A link's window: nothing of the opener's reaches it; it loads and shows at once.
    webkit_web_view_load_uri(view, url.c_str());
    popup->present(false);
  }
  registry->adopt(std::move(popup));
  return view;
}

}  // namespace qv::shell::gtk
