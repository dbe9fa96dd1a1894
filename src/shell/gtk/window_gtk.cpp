// What every top-level window of the GTK shell shares: the window, its view under the host's
// strip, the window events and the plain state changes.
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {

GtkShellWindowBase::GtkShellWindowBase(App& app, std::string label)
    : app_(app),
      label_(std::move(label)),
      window_(glib::sink(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))) {
  if (const auto& icon = app.default_window_icon())
    gtk_window_set_icon(window_.get(), pixbuf_from_rgba(*icon).get());
}

GtkShellWindowBase::~GtkShellWindowBase() {
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  gtk_widget_destroy(GTK_WIDGET(window_.get()));
  webview_.reset();
}

void GtkShellWindowBase::put_view(std::unique_ptr<GtkWebView> view) {
  webview_ = std::move(view);
  // The host's own notices and questions sit in a strip above the view, outside the page.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), bars, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), webview_->widget(), TRUE, TRUE, 0);
  g_object_set_data(G_OBJECT(webview_->widget()), kHostBarsKey, bars);
  gtk_container_add(GTK_CONTAINER(window_.get()), column);
  attach_window_keys(app_, window_.get(), webview_->view());
  gtk_widget_show(bars);
  gtk_widget_show(webview_->widget());
  gtk_widget_show(column);
}

Result<void> GtkShellWindowBase::unminimize() {
  if (is_minimized()) gtk_window_deiconify(window_.get());
  return {};
}

Result<void> GtkShellWindowBase::minimize() {
  gtk_window_iconify(window_.get());  // a hidden window is shown minimised later
  return {};
}

Result<void> GtkShellWindowBase::hide() {
  gtk_widget_hide(GTK_WIDGET(window_.get()));
  return {};
}

bool GtkShellWindowBase::is_visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

bool GtkShellWindowBase::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

void GtkShellWindowBase::on_window_event(WindowEventHandler handler) {
  handlers_.push_back(std::move(handler));
}

void GtkShellWindowBase::ask_to_leave(std::function<void(bool)> left) {
  if (!webview_) return left(true);
  ask_page_to_leave(webview_->view(), std::move(left));
}

void GtkShellWindowBase::dispatch(WindowEvent& event) {
  // Copy: a handler may add another handler.
  auto handlers = handlers_;
  for (auto& h : handlers) h(event);
}

glib::Ref<GdkPixbuf> pixbuf_from_rgba(const Icon& icon) {
  glib::BytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  return glib::Ref<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

}  // namespace qv::shell::gtk
