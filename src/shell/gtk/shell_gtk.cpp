// The shell on GTK 3: the event loop, windows by label and the application's lifetime.
#include <utility>

#include "shell/gtk/gtk_parts.h"
#include "shell/loop_app.h"

namespace qv::shell {
namespace gtk {
namespace {

// Queues a task for the GTK main loop; safe to call from any thread. Always queued, never run
// in place, so a task posted before the loop starts runs inside it.
void post_to_loop(std::function<void()> task) {
  // The task is moved to the heap because GLib carries only a pointer. The destroy notify given
  // below deletes it when the source is removed, whether the task ran first or the source was
  // removed before it could run.
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source after one call makes each posted task run exactly once; continuing
        // would call it again on every idle turn of the loop.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A top-level GTK window holding one web view, built from a WindowConfig. Its GTK signals become
// WindowEvents through dispatch, and a close that no handler prevents is reported through closed_
// so its owner can drop it.
class GtkShellWindow final : public GtkShellWindowBase {
 public:
  using TakeActivation = std::function<std::optional<Activation>()>;
  GtkShellWindow(App& app, WebKitWebContext* web_context, const WindowConfig& config,
                 std::shared_ptr<PageLoadHook> hook, std::function<void(GtkShellWindow&)> closed,
                 TakeActivation take_activation)
      : GtkShellWindowBase(app, config.label),
        closed_(std::move(closed)),
        take_activation_(std::move(take_activation)) {
    GtkWindow* w = window();
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
    // Hints are set only when some limit is given. A missing minimum becomes 0 and a missing
    // maximum G_MAXINT16, so max_width 800 with no max_height gives a maximum of 800 by 32767.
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
      gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    if (config.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(w, config.resizable);
    gtk_window_set_decorated(w, config.decorations);
    gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
    gtk_window_set_keep_above(w, config.always_on_top);
    gtk_window_set_focus_on_map(w, config.focus);
    gtk_window_set_accept_focus(w, config.focusable);

    // The view is put in first: drop handling, the sound policy and the navigation below all reach
    // it through view().
    put_view(std::make_unique<GtkWebView>(app, web_context, config.label, std::move(hook)));
    attach_drop_handling(view()->view(), config.drag_drop_enabled,
                         [this](WindowEvent& event) { dispatch(event); });
    attach_sound_policy(app, view()->view());
    g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), this);
    // forward returns FALSE, so GTK's own handling of these events still runs after dispatch.
    g_signal_connect(w, "window-state-event", G_CALLBACK(forward<WindowEventKind::kResized>), this);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(forward<WindowEventKind::kFocused>), this);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(forward<WindowEventKind::kUnfocused>), this);
    g_signal_connect(w, "configure-event", G_CALLBACK(forward<WindowEventKind::kMoved>), this);

    (void)view()->navigate(config.url.to_string());
    if (config.maximized) gtk_window_maximize(w);
    if (config.fullscreen) gtk_window_fullscreen(w);
    if (config.visible) gtk_widget_show(GTK_WIDGET(w));
  }

  // Mapping is all: bringing the window forward with the focus is set_focus's part.
  Result<void> show() override {
    if (!is_visible()) gtk_widget_show(GTK_WIDGET(window()));
    return {};
  }

  // Right after an un-minimise the window may still count as minimised (the window manager has
  // not answered yet); presenting does not wait for that answer.
  Result<void> set_focus() override {
    // Nothing happens for a hidden window, or for one that is active and not minimised; an active
    // but minimised window is still presented.
    if (!is_visible() || (gtk_window_is_active(window()) && !is_minimized())) return {};
    // take_activation_ hands over the pending launch's activation at most once: the exchange in
    // GtkApp leaves nullopt behind, so a later present gets none.
    present_window(window(), take_activation_());
    return {};
  }

 private:
  // Returning TRUE in every case stops GTK's default destroy; the window either stays because a
  // handler prevented the close, or is hidden and handed to closed_.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    WindowEvent event(WindowEventKind::kCloseRequested);
    self->dispatch(event);
    if (event.close_prevented()) return TRUE;
    // The shell's default: the window goes away. Its owner destroys it outside this signal.
    gtk_widget_hide(GTK_WIDGET(self->window()));
    self->closed_(*self);
    return TRUE;
  }

  template <WindowEventKind kind>
  static gboolean forward(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent event(kind);
    static_cast<GtkShellWindow*>(data)->dispatch(event);
    return FALSE;
  }

  std::function<void(GtkShellWindow&)> closed_;
  TakeActivation take_activation_;
};

class GtkApp final : public LoopApp {
 public:
  explicit GtkApp(AppParts parts) : LoopApp(std::move(parts)) {
    install_site_permissions(*this);
    // The registry lets other parts add windows to the app and drop them by label.
    manage(std::make_shared<WindowRegistry>(
        WindowRegistry{[this](std::shared_ptr<Window> window) { adopt(std::move(window)); },
                       [this](const std::string& label) { forget_window(label); }}));
  }

  ~GtkApp() override { clean_up(); }

  void with_activation(const Activation& activation, const std::function<void()>& work) override {
    // An empty activation stores nothing. Whatever no window took during work goes to
    // complete_startup, and the reset means it never outlives this call.
    if (!activation.empty()) activation_ = activation;  // taken by the window presented
    work();
    if (activation_) complete_startup(*activation_);
    activation_.reset();
  }

  Result<std::unique_ptr<Tray>> make_tray(TraySpec spec) override {
    return gtk::create_tray(*this, std::move(spec));
  }

 private:
  Result<void> open_loop() override {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
    return {};
  }

  void run_loop() override {
    // The flag lets quit_loop skip gtk_main_quit when no main loop is running, as before run_loop
    // starts or after it returns.
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }

  void quit_loop(int) override {
    if (loop_running_) gtk_main_quit();
  }

  // Always true: post_to_loop queues every task and never refuses one.
  bool queue(std::function<void()> task) override {
    post_to_loop(std::move(task));
    return true;
  }

  Result<void> create_window(const WindowConfig& config) override {
    // The web context is made with the first window and shared by every later one, until
    // release_platform drops it.
    if (!web_context_) web_context_ = create_web_context(context());
    adopt(std::make_shared<GtkShellWindow>(
        *this, web_context_.get(), config, page_load(),
        [this](GtkShellWindow& closed) { forget_window(closed.label()); },
        [this] { return std::exchange(activation_, std::nullopt); }));
    return {};
  }

  void release_platform() override { web_context_.reset(); }

  glib::Ref<WebKitWebContext> web_context_;
  bool loop_running_ = false;
  std::optional<Activation> activation_;  // of the launch being handed over
};

}  // namespace
}  // namespace gtk

Builder make_builder() {
  // The builder defers creating the GTK app until it is given the AppParts; the app is returned
  // through the base App pointer.
  return Builder([](AppParts parts) -> Result<std::unique_ptr<App>> {
    return std::unique_ptr<App>(std::make_unique<gtk::GtkApp>(std::move(parts)));
  });
}

}  // namespace qv::shell
