// The shell on Win32: the event loop, top-level windows by label and the application's
// lifetime. Work for the UI thread travels as posted messages to a message-only window, which
// keeps arriving while a menu or a window move runs its own modal loop.
#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/dpi_win.h"
#include "platform/icon_win.h"
#include "platform/win_owners.h"
#include "platform/win_strings.h"
#include "shell/loop_app.h"
#include "shell/win/permission_prompt_win.h"
#include "shell/win/popup_win.h"
#include "shell/win/win_parts.h"

namespace qv::shell {
namespace win {
namespace {

using qv::win::wide;

constexpr UINT kRunTask = WM_APP + 0x2B;
constexpr UINT kWake = WM_APP + 0x2C;  // sent, never posted: only wakes the loop
constexpr const wchar_t* kLoopWindowClass = L"qv-loop";

class WinApp;

class WinWindow final : public Window {
 public:
  WinWindow(WinApp& app, const WindowConfig& config);
  ~WinWindow() override { destroy(); }
  WinWindow(const WinWindow&) = delete;
  WinWindow& operator=(const WinWindow&) = delete;

  Result<void> create(std::shared_ptr<PageLoadHook> hook);
  void destroy() {
    webview_.reset();  // the engine's window goes before its parent
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_.get(), GWLP_USERDATA, 0);
      hwnd_.reset();
    }
  }
  HWND hwnd() const { return hwnd_.get(); }

  const std::string& label() const override { return config_.label; }
  Result<void> show() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> hide() override;
  bool is_visible() const override { return hwnd_ && IsWindowVisible(hwnd_.get()); }
  bool is_minimized() const override { return hwnd_ && IsIconic(hwnd_.get()); }
  bool is_active() const override { return hwnd_ && GetForegroundWindow() == hwnd_.get(); }
  // The taskbar button flashes until the window comes to the foreground.
  void request_attention() override {
    if (!hwnd_) return;
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = hwnd_.get();
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    (void)taskbar_flasher()(flash);
  }
  void on_window_event(WindowEventHandler handler) override {
    handlers_.push_back(std::move(handler));
  }
  // `main`'s page first, then every popup's (they are no windows of the application's own here).
  void ask_to_leave(std::function<void(bool)> left) override;
  WebView* webview() override { return webview_.get(); }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  bool dispatch(WindowEventKind kind) {
    WindowEvent event(kind);
    auto handlers = handlers_;  // a handler may add another
    for (auto& h : handlers) h(event);
    return event.close_prevented();
  }
  // Runs the operation on the UI thread: at once there, posted from anywhere else.
  Result<void> on_ui(std::function<void()> op);

  WinApp& app_;
  WindowConfig config_;
  // Set as the system creates the window; let go unclosed when the system destroys it.
  qv::win::OwnedWindow hwnd_;
  DWORD style_ = 0, ex_style_ = 0;
  std::vector<WindowEventHandler> handlers_;
  std::unique_ptr<HostedWebView> webview_;
  qv::win::OwnedIcon big_icon_, small_icon_;
};

class WinApp final : public LoopApp {
 public:
  WinApp(AppParts parts, std::shared_ptr<NotificationArea> area)
      : LoopApp(std::move(parts)), area_(std::move(area)), ui_thread_(GetCurrentThreadId()) {
    install_site_permissions(*this, area_);
  }

  ~WinApp() override {
    clean_up();
    if (loop_window_) {
      // Tasks that never ran still own their closures.
      MSG msg;
      while (PeekMessageW(&msg, loop_window_.get(), kRunTask, kRunTask, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
      SetWindowLongPtrW(loop_window_.get(), GWLP_USERDATA, 0);
      loop_window_.reset();
    }
  }

  Result<void> start() {
    register_window_class(kLoopWindowClass, loop_proc);
    loop_window_.reset(CreateWindowExW(0, kLoopWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, GetModuleHandleW(nullptr), nullptr));
    if (!loop_window_) return fail(qv::win::system_message(GetLastError()));
    SetWindowLongPtrW(loop_window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
  }

  bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread_; }

  Result<std::unique_ptr<Tray>> make_tray(TraySpec spec) override {
    return win::create_tray(*this, std::move(spec), area_);
  }

  // A window went away by the default close.
  void window_destroyed(const std::string& label) { forget_window(label); }

 private:
  static LRESULT CALLBACK loop_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTask) {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    if (message == kWake) {
      // Also reached inside a modal loop (an open menu), which the check in run_loop() is not.
      if (auto* self = reinterpret_cast<WinApp*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        self->take_pending_exit();
      return 0;
    }
    // The loop lives as long as the application: only quit ends it.
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void run_loop() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      take_pending_exit();
    }
  }

  void quit_loop(int code) override { PostQuitMessage(code); }

  bool queue(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    if (loop_window_ &&
        PostMessageW(loop_window_.get(), kRunTask, 0, reinterpret_cast<LPARAM>(boxed)))
      return true;
    delete boxed;
    return false;
  }

  // The loop's queue is full or its window gone. Windows and icons belong to the UI thread, so
  // the exit waits there: the loop takes it up after the message it is handling, and a sent
  // message (no queue limit) wakes a loop that waits for one.
  void exit_unqueued(int code) override {
    pending_exit_code_.store(code);
    pending_exit_.store(true);
    if (!on_ui_thread() && loop_window_) SendNotifyMessageW(loop_window_.get(), kWake, 0, 0);
  }

  void take_pending_exit() {
    if (pending_exit_.exchange(false)) exit_now(pending_exit_code_.load());
  }

  Result<void> create_window(const WindowConfig& config) override {
    auto window = std::make_shared<WinWindow>(*this, config);
    if (auto made = window->create(page_load()); !made) return made.error();
    adopt(std::move(window));
    return {};
  }

  std::shared_ptr<NotificationArea> area_;
  DWORD ui_thread_;
  std::atomic<bool> pending_exit_{false};
  std::atomic<int> pending_exit_code_{0};
  qv::win::OwnedWindow loop_window_;
};

WinWindow::WinWindow(WinApp& app, const WindowConfig& config) : app_(app), config_(config) {}

Result<void> WinWindow::create(std::shared_ptr<PageLoadHook> hook) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  register_window_class(kWindowClass, proc, CS_HREDRAW | CS_VREDRAW,
                        reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));

  style_ = config_.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (!config_.resizable) style_ &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!config_.maximizable) style_ &= ~WS_MAXIMIZEBOX;
  if (!config_.minimizable) style_ &= ~WS_MINIMIZEBOX;
  style_ |= WS_CLIPCHILDREN;
  ex_style_ = config_.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (config_.always_on_top) ex_style_ |= WS_EX_TOPMOST;

  // The configured size is meant at the default density: scaled to the monitor the window opens
  // on, the primary one unless a position says otherwise.
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (config_.x && config_.y) {
    const UINT primary_dpi = platform::monitor_dpi(monitor);
    x = platform::scale_to_dpi(static_cast<int>(*config_.x), primary_dpi);
    y = platform::scale_to_dpi(static_cast<int>(*config_.y), primary_dpi);
    monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTOPRIMARY);
  }
  const SIZE size = platform::outer_size_at_dpi(config_.width, config_.height, style_, ex_style_,
                                                platform::monitor_dpi(monitor));
  if (config_.center) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    const RECT& work = info.rcWork;
    // A window larger than the screen keeps its title bar on it, where it can be taken.
    x = std::max(work.left, work.left + ((work.right - work.left) - size.cx) / 2);
    y = std::max(work.top, work.top + ((work.bottom - work.top) - size.cy) / 2);
  }

  // The window procedure takes the handle into hwnd_ at WM_NCCREATE.
  if (!CreateWindowExW(ex_style_, kWindowClass, wide(config_.title).c_str(), style_, x, y, size.cx,
                       size.cy, nullptr, nullptr, module, this))
    return fail(qv::win::system_message(GetLastError()));
  const HWND hwnd = hwnd_.get();

  if (const auto& icon = app_.default_window_icon()) {
    big_icon_ = platform::icon_to_handle(*icon);
    if (big_icon_)
      SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
  }
  small_icon_.reset(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                  GetSystemMetrics(SM_CXSMICON),
                                                  GetSystemMetrics(SM_CYSMICON), 0)));
  if (small_icon_)
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));

  auto view = create_webview(app_, hwnd, config_, std::move(hook));
  if (!view) return view.error();
  webview_ = std::move(view).value();

  if (config_.visible) {
    ShowWindow(hwnd, config_.maximized ? SW_SHOWMAXIMIZED
                                       : (config_.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE));
    if (config_.focus) SetForegroundWindow(hwnd);
  }
  return {};
}

LRESULT CALLBACK WinWindow::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<WinWindow*>(create->lpCreateParams)->hwnd_.reset(hwnd);
  }
  auto* self = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(hwnd, message, wparam, lparam);
}

LRESULT WinWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      if (dispatch(WindowEventKind::kCloseRequested)) return 0;
      break;  // the default destroys the window
    case WM_DESTROY: {
      dispatch(WindowEventKind::kDestroyed);
      webview_.reset();
      (void)hwnd_.release();  // the system is destroying it
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      app_.window_destroyed(config_.label);
      return 0;
    }
    case WM_QUERYENDSESSION:
      // The user's session is ending: the pages are asked as for a quit. Their answer comes
      // later, so the end waits (the system says why) until the program has quit, or the user
      // stayed and then chooses what to do.
      ShutdownBlockReasonCreate(hwnd, L"栖禾小筑正在确认页面上未保存的内容。");
      app_.request_quit(kExitOk);
      return FALSE;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = platform::window_dpi(hwnd);
      if (config_.min_width || config_.min_height) {
        SIZE min = platform::outer_size_at_dpi(
            config_.min_width.value_or(0), config_.min_height.value_or(0), style_, ex_style_, dpi);
        if (config_.min_width) info->ptMinTrackSize.x = min.cx;
        if (config_.min_height) info->ptMinTrackSize.y = min.cy;
      }
      if (config_.max_width || config_.max_height) {
        SIZE max = platform::outer_size_at_dpi(
            config_.max_width.value_or(0), config_.max_height.value_or(0), style_, ex_style_, dpi);
        if (config_.max_width) info->ptMaxTrackSize.x = max.cx;
        if (config_.max_height) info->ptMaxTrackSize.y = max.cy;
      }
      return 0;
    }
    case WM_SIZE:
      if (webview_) {
        webview_->set_visible(wparam != SIZE_MINIMIZED && IsWindowVisible(hwnd));
        if (wparam != SIZE_MINIMIZED) webview_->fit();
      }
      dispatch(WindowEventKind::kResized);
      break;
    case WM_SHOWWINDOW:
      // Sent before the change: wparam is the state to come.
      if (webview_) webview_->set_visible(wparam && !IsIconic(hwnd));
      break;
    case WM_MOVE:
      if (webview_) webview_->parent_moved();
      dispatch(WindowEventKind::kMoved);
      break;
    case WM_SETFOCUS:
      if (webview_) webview_->focus();
      break;
    case WM_ACTIVATE:
      dispatch(LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::kUnfocused
                                             : WindowEventKind::kFocused);
      break;
    case WM_DPICHANGED: {
      platform::follow_dpi_change(hwnd, lparam);
      // The strips above the view take their new height even where the size stayed the same.
      if (webview_) webview_->fit();
      dispatch(WindowEventKind::kScaleFactorChanged);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void WinWindow::ask_to_leave(std::function<void(bool)> left) {
  if (!webview_) return left(true);
  webview_->ask_to_leave([this, left = std::move(left)](bool main_left) {
    if (!main_left) return left(false);
    ask_popups_to_leave(app_, left);
  });
}

Result<void> WinWindow::on_ui(std::function<void()> op) {
  if (app_.on_ui_thread()) {
    op();
    return {};
  }
  app_.post(std::move(op));
  return {};
}

Result<void> WinWindow::show() {
  if (!hwnd_) return fail("the window is gone");
  return on_ui([this] {
    // A window configured not to take focus is shown without activation.
    if (hwnd_ && !IsWindowVisible(hwnd_.get()))
      ShowWindow(hwnd_.get(), config_.focus ? SW_SHOW : SW_SHOWNA);
  });
}

Result<void> WinWindow::unminimize() {
  if (!hwnd_) return fail("the window is gone");
  return on_ui([this] {
    if (hwnd_ && IsIconic(hwnd_.get())) ShowWindow(hwnd_.get(), SW_RESTORE);
  });
}

Result<void> WinWindow::set_focus() {
  if (!hwnd_) return fail("the window is gone");
  if (!app_.on_ui_thread()) return on_ui([this] { (void)set_focus(); });
  if (!IsWindowVisible(hwnd_.get()) || IsIconic(hwnd_.get()) ||
      GetForegroundWindow() == hwnd_.get())
    return {};
  if (SetForegroundWindow(hwnd_.get())) return {};
  // The system gives the foreground only to the process that had the last input; one
  // synthesised Alt press and release counts as that input for the one retry.
  INPUT keys[2]{};
  keys[0].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_LMENU;
  keys[1] = keys[0];
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
  if (SetForegroundWindow(hwnd_.get())) return {};
  return fail("the system refused the foreground");
}

Result<void> WinWindow::hide() {
  if (!hwnd_) return fail("the window is gone");
  return on_ui([this] {
    if (hwnd_) ShowWindow(hwnd_.get(), SW_HIDE);
  });
}

}  // namespace

TaskbarFlasher& taskbar_flasher() {
  static TaskbarFlasher flasher = [](const FLASHWINFO& info) {
    FLASHWINFO copy = info;
    return FlashWindowEx(&copy) != FALSE;
  };
  return flasher;
}

Result<std::unique_ptr<App>> create_app(AppParts parts, std::shared_ptr<NotificationArea> area) {
  auto app = std::make_unique<WinApp>(std::move(parts), std::move(area));
  if (auto started = app->start(); !started) return started.error();
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace win

Builder make_builder() {
  // The builder is made first thing at start-up, before the process has any window (the
  // awareness holds only for windows made after it).
  (void)platform::make_process_dpi_aware();
  return Builder([](AppParts parts) { return win::create_app(std::move(parts)); });
}

}  // namespace qv::shell
