// The desktop web-view shell: application, event loop, windows by label, browser views and the
// facilities registered with it. One implementation per platform (shell_gtk.cpp, shell_win.cpp);
// the program's own code talks only to this interface.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "core/exit_code.h"
#include "core/handover_stream.h"
#include "core/result.h"
#include "shell/tray.h"

namespace qv::shell {

class App;
class LoadRecovery;

// What a launch carried to let the window it brings forward take the focus: the X11
// startup-notification id (DESKTOP_STARTUP_ID) and the Wayland activation token
// (XDG_ACTIVATION_TOKEN); either may be empty.
using Activation = handover::Activation;

enum class PageLoadKind { kStarted, kFinished };

struct PageLoad {
  std::string url;
  PageLoadKind kind;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  virtual std::string url() const = 0;
  // Queues a script for the current top-level document and returns without waiting for it.
  virtual Result<void> evaluate_script(std::string script) = 0;
  // Runs a script and hands its completion value over as JSON text ("null" for undefined).
  using ScriptDone = std::function<void(Result<std::string>)>;
  virtual void evaluate_script_with_result(std::string script, ScriptDone done) = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  // The view's recovery from failed loads and lost page processes (shell/load_recovery.h);
  // none where the binding has none yet.
  virtual LoadRecovery* recovery() { return nullptr; }
};

using PageLoadHook = std::function<void(WebView&, const PageLoad&)>;
using SetupHook = std::function<Result<void>(App&)>;

enum class WindowEventKind {
  kCloseRequested,
  kResized,
  kMoved,
  kFocused,
  kUnfocused,
  kScaleFactorChanged,
  kThemeChanged,
  kDragDrop,
  kDestroyed,
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEvent(WindowEventKind kind, std::vector<std::string> paths)
      : kind_(kind), paths_(std::move(paths)) {}
  WindowEventKind kind() const { return kind_; }
  // Inside a close request: the window stays open once the event has been handled.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }
  // With kDragDrop: the files dropped on the window.
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  WindowEventKind kind_;
  std::vector<std::string> paths_;
  bool prevented_ = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> hide() = 0;
  // Where the platform always has a place to keep a hidden window (a notification area), the
  // program never asks for this.
  virtual Result<void> minimize() { return fail("minimising is not available"); }
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  // Whether the window has the keyboard focus (the one the user works in).
  virtual bool is_active() const { return false; }
  // Asks for the user's attention through the taskbar while the window is minimised; the
  // platform stops once the window comes forward. Nothing where it has no such sign.
  virtual void request_attention() {}
  // Asks the page whether it may be let go before the program quits: a page that wants to be
  // asked before unloading (beforeunload) brings the window forward with the engine's question.
  // `left` gets true once the page lets go (at once where it does not ask), false when the user
  // stays. The page is not unloaded either way.
  virtual void ask_to_leave(std::function<void(bool left)> left) { left(true); }
  virtual void on_window_event(WindowEventHandler handler) = 0;
  // The browser view inside the window; none where the platform has no engine yet.
  virtual WebView* webview() = 0;
};

enum class RunEventKind { kReady, kExitRequested, kExit, kWindowEvent, kWebViewEvent };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;  // with kExitRequested and kExit
  std::string label;             // with window and web-view events
};

using RunEventHandler = std::function<void(App&, const RunEvent&)>;

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // Runs while the application is built, in registration order. An exit code asks the shell to
  // end the process there, before anything is shown (a second launch that handed over).
  virtual Result<std::optional<int>> initialize(App& app) = 0;
};

class App {
 public:
  virtual ~App() = default;

  const AppContext& context() const { return *context_; }
  const std::optional<Icon>& default_window_icon() const { return context_->default_window_icon; }

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Always goes through the event loop; nothing prevents it.
  virtual void request_exit(int code) = 0;
  // The user's quit (the tray's 退出, Ctrl+Q, the session ending): every window's page is asked
  // first, one window after another (ask_to_leave), and the exit is requested once all let go;
  // a user who stays anywhere keeps the program. A quit asked for while one is asking joins it.
  virtual void request_quit(int code) { request_exit(code); }
  // Thread-safe: runs the task on the UI thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs `work` (on the UI thread) on behalf of a launch that carried `activation`: a window
  // brought forward meanwhile presents itself with it, and the launch's startup notification is
  // complete when `work` returns, whether or not a window came forward.
  virtual void with_activation(const Activation& activation, const std::function<void()>& work) {
    (void)activation;
    work();
  }
  // The tray icon stays registered (and alive) until the application ends.
  Result<Tray*> create_tray(TraySpec spec);
  Tray* tray_by_id(std::string_view id) const;
  // Runs the event loop until an exit ends it; returns the process exit code.
  virtual int run(RunEventHandler handler) = 0;

  // Shared state where facilities keep their services, one per type.
  template <class T>
  void manage(std::shared_ptr<T> service) {
    state_[state_key<T>()] = std::move(service);
  }
  template <class T>
  T* state() const {
    auto it = state_.find(state_key<T>());
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 protected:
  explicit App(std::shared_ptr<const AppContext> context) : context_(std::move(context)) {}

  // What every shell does at its loop's first notification: the ready event, then the configured
  // windows, then the setup hook, at most once. A failure here is fatal for start-up.
  Result<void> on_ready(const RunEventHandler& handler, SetupHook& setup);
  virtual Result<void> create_window(const WindowConfig& config) = 0;
  virtual Result<std::unique_ptr<Tray>> make_tray(TraySpec spec) = 0;
  // Removes the tray icons (at exit, before the windows go).
  void release_trays() { trays_.clear(); }

 private:
  std::shared_ptr<const AppContext> context_;
  // One address per type. Not std::type_index: with mingw-w64's libstdc++, type_info::before
  // orders a type of an anonymous namespace inconsistently against other types, which corrupts
  // the map as soon as such a type is kept here.
  template <class T>
  static const void* state_key() {
    static char tag;  // not const: distinct objects, never merged as constants
    return &tag;
  }
  std::map<const void*, std::shared_ptr<void>> state_;
  std::vector<std::unique_ptr<Tray>> trays_;
};

// What the builder hands to the platform when it creates the application.
struct AppParts {
  std::shared_ptr<const AppContext> context;
  std::shared_ptr<PageLoadHook> page_load;
  SetupHook setup;
};

using AppFactory = std::function<Result<std::unique_ptr<App>>(AppParts)>;

class Builder {
 public:
  explicit Builder(AppFactory factory) : factory_(std::move(factory)) {}

  Builder& facility(std::unique_ptr<Facility> facility);
  Builder& on_page_load(std::shared_ptr<PageLoadHook> hook);
  Builder& setup(SetupHook hook);

  struct Built {
    std::unique_ptr<App> app;      // null when a facility ended start-up
    std::optional<int> exit_code;  // set when a facility ended start-up
  };
  // Creates the application, then initialises the facilities in registration order.
  Result<Built> build(AppContext context);

 private:
  AppFactory factory_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::shared_ptr<PageLoadHook> page_load_;
  SetupHook setup_;
};

// The platform's builder with the shell's defaults.
Builder make_builder();

// Reports a failure of window creation or of the setup hook; returns the fatal exit code.
int report_setup_failure(const Error& error);

}  // namespace qv::shell
