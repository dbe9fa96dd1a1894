// The shell on GTK 3: the event loop, windows by label and the application's lifetime.
#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "shell/gtk/gtk_parts.h"

namespace qv::shell {
namespace gtk {
namespace {

// Queues a task for the GTK main loop; safe to call from any thread. Always queued, never run
// in place, so a task posted before the loop starts runs inside it.
void post_to_loop(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkShellWindow final : public Window {
 public:
  using TakeActivation = std::function<std::optional<Activation>()>;
  GtkShellWindow(App& app, WebKitWebContext* web_context, const WindowConfig& config,
                 std::shared_ptr<PageLoadHook> hook, std::function<void(GtkShellWindow&)> closed,
                 TakeActivation take_activation)
      : label_(config.label),
        closed_(std::move(closed)),
        take_activation_(std::move(take_activation)) {
    window_ = GTK_WINDOW(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    if (config.min_width || config.min_height || config.max_width || config.max_height) {
      GdkGeometry geometry{};
      int hints = 0;
      if (config.min_width || config.min_height) {
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
      }
      if (config.max_width || config.max_height) {
        geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
        geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
        hints |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, config.resizable);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
    gtk_window_set_keep_above(window_, config.always_on_top);
    gtk_window_set_focus_on_map(window_, config.focus);
    gtk_window_set_accept_focus(window_, config.focusable);
    if (app.default_window_icon()) set_icon(*app.default_window_icon());

    webview_ = std::make_unique<GtkWebView>(app, web_context, config.label, std::move(hook));
    attach_drop_handling(webview_->view(), config.drag_drop_enabled,
                         [this](WindowEvent& event) { dispatch(event); });
    // The host's own notices and questions sit in a strip above the view, outside the page.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), bars, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), webview_->widget(), TRUE, TRUE, 0);
    g_object_set_data(G_OBJECT(webview_->widget()), kHostBarsKey, bars);
    gtk_container_add(GTK_CONTAINER(window_), column);
    gtk_widget_show(bars);
    gtk_widget_show(column);
    delete_id_ = g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    state_id_ = g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    focus_in_id_ = g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    focus_out_id_ = g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    configure_id_ = g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);

    (void)webview_->navigate(config.url.to_string());
    gtk_widget_show(webview_->widget());
    if (config.maximized) gtk_window_maximize(window_);
    if (config.fullscreen) gtk_window_fullscreen(window_);
    if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
  }

  ~GtkShellWindow() override {
    for (gulong id : {delete_id_, state_id_, focus_in_id_, focus_out_id_, configure_id_})
      g_signal_handler_disconnect(window_, id);
    gtk_widget_destroy(GTK_WIDGET(window_));
    webview_.reset();
    g_object_unref(window_);
  }

  const std::string& label() const override { return label_; }

  // Mapping is all: bringing the window forward with the focus is set_focus's part.
  Result<void> show() override {
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }

  Result<void> unminimize() override {
    if (is_minimized()) gtk_window_deiconify(window_);
    return {};
  }

  // Right after an un-minimise the window may still count as minimised (the window manager has
  // not answered yet); presenting does not wait for that answer.
  Result<void> set_focus() override {
    if (!is_visible() || (gtk_window_is_active(window_) && !is_minimized())) return {};
    present_window(window_, take_activation_());
    return {};
  }

  Result<void> minimize() override {
    gtk_window_iconify(window_);  // a hidden window is shown minimised later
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
  void dispatch(WindowEvent& event) {
    // Copy: a handler may add another handler.
    auto handlers = handlers_;
    for (auto& h : handlers) h(event);
  }

  void set_icon(const Icon& icon) {
    auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon.width),
                                                     static_cast<int>(icon.height),
                                                     static_cast<int>(icon.width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window_, pixbuf.get());
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    WindowEvent event(WindowEventKind::kCloseRequested);
    self->dispatch(event);
    if (event.close_prevented()) return TRUE;
    // The shell's default: the window goes away. Its owner destroys it outside this signal.
    gtk_widget_hide(GTK_WIDGET(self->window_));
    self->closed_(*self);
    return TRUE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    WindowEvent event(WindowEventKind::kResized);
    static_cast<GtkShellWindow*>(data)->dispatch(event);
    return FALSE;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent event(WindowEventKind::kFocused);
    static_cast<GtkShellWindow*>(data)->dispatch(event);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent event(WindowEventKind::kUnfocused);
    static_cast<GtkShellWindow*>(data)->dispatch(event);
    return FALSE;
  }
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent event(WindowEventKind::kMoved);
    static_cast<GtkShellWindow*>(data)->dispatch(event);
    return FALSE;
  }

  std::string label_;
  std::function<void(GtkShellWindow&)> closed_;
  TakeActivation take_activation_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<GtkWebView> webview_;
  std::vector<WindowEventHandler> handlers_;
  gulong delete_id_ = 0, state_id_ = 0, focus_in_id_ = 0, focus_out_id_ = 0, configure_id_ = 0;
};

class GtkApp final : public App {
 public:
  explicit GtkApp(AppParts parts)
      : App(std::move(parts.context)), page_load_(std::move(parts.page_load)),
        setup_(std::move(parts.setup)) {
    install_site_permissions(*this);
    manage(std::make_shared<WindowRegistry>(WindowRegistry{
        [this](std::shared_ptr<Window> window) {
          windows_.emplace(window->label(), std::move(window));
        },
        [this](const std::string& label) { post([this, label] { destroy(label); }); }}));
  }

  ~GtkApp() override { clean_up(); }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  void request_exit(int code) override {
    post([this, code] {
      if (handler_) handler_(*this, RunEvent{RunEventKind::kExitRequested, code, {}});
      exit_code_ = code;
      if (loop_running_) gtk_main_quit();
    });
  }

  void post(std::function<void()> task) override { post_to_loop(std::move(task)); }

  void with_activation(const Activation& activation, const std::function<void()>& work) override {
    if (!activation.empty()) activation_ = activation;  // taken by the window presented
    work();
    if (activation_) complete_startup(*activation_);
    activation_.reset();
  }

  Result<std::unique_ptr<Tray>> make_tray(TraySpec spec) override {
    return gtk::create_tray(*this, std::move(spec));
  }

  int run(RunEventHandler handler) override {
    handler_ = std::move(handler);
    if (!gtk_init_check(nullptr, nullptr))
      return report_setup_failure(fail("cannot open the display (is DISPLAY set?)"));
    post([this] { ready(); });
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    if (handler_) handler_(*this, RunEvent{RunEventKind::kExit, exit_code_, {}});
    clean_up();
    return exit_code_;
  }

 private:
  void ready() {
    if (auto done = on_ready(handler_, setup_); !done) fatal(done.error());
  }

  Result<void> create_window(const WindowConfig& config) override {
    if (!web_context_) web_context_ = create_web_context(context());
    auto window = std::make_shared<GtkShellWindow>(
        *this, web_context_.get(), config, page_load_,
        [this](GtkShellWindow& closed) {
          post([this, label = closed.label()] { destroy(label); });
        },
        [this] { return std::exchange(activation_, std::nullopt); });
    windows_.emplace(config.label, std::move(window));
    return {};
  }

  void destroy(const std::string& label) {
    windows_.erase(label);
    if (windows_.empty()) request_exit(0);
  }

  void fatal(const Error& error) {
    exit_code_ = report_setup_failure(error);
    gtk_main_quit();
  }

  void clean_up() {
    for (auto& [label, window] : windows_) (void)window->hide();
    release_trays();
    windows_.clear();
    web_context_.reset();
  }

  std::shared_ptr<PageLoadHook> page_load_;
  SetupHook setup_;
  RunEventHandler handler_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  GPtr<WebKitWebContext> web_context_;
  int exit_code_ = 0;
  bool loop_running_ = false;
  std::optional<Activation> activation_;  // of the launch being handed over
};

}  // namespace
}  // namespace gtk

Builder make_builder() {
  return Builder([](AppParts parts) -> Result<std::unique_ptr<App>> {
    return std::unique_ptr<App>(std::make_unique<gtk::GtkApp>(std::move(parts)));
  });
}

}  // namespace qv::shell
