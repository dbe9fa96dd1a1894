// New windows on WebView2, and the popup windows that hold the service's own.
//
// How the request was made: the engine does not say whether a link or window.open asked. What
// its arguments tell apart is this: window.open with a features string ("width=480,height=640",
// the usual sign-in and payment windows that talk back to their opener) reports a size or a
// position; a link with a target, a modified or middle click and the context menu's "open link
// in new window" report none; and a window the opener fills in itself has no address. So a
// request with a size or position, or without an address, counts as the page's script, and the
// rest as a link. A plain window.open(url) of another origin thus goes to the default browser
// from a gesture (as a link would) instead of a popup, and never opens anything without one;
// the service's own windows open as popups either way. The frame that asked is the opener: a
// frame of another origin inside the service's page is not the service, and a request whose
// frame the engine does not name is nobody's.
//
// Gestures: the engine's flag stays set for every request one input handler makes, so it cannot
// count them. The input itself reaches the engine's own window, not ours; what the system does
// report is each button and key press of the session, which is this program's while one of its
// windows is in front (own_input_win.h). A request carrying the engine's gesture flag begins a
// new gesture only when the latest press has changed since the last one began: the requests of
// one handler arrive within milliseconds of each other and share one gesture, whatever the page
// does, and any later press in the program's windows is new input. Keys typed into another
// program never are, nor mouse moves or a key held down.
#include "shell/win/popup_win.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "core/local_content.h"
#include "core/new_window.h"
#include "platform/dpi_win.h"
#include "platform/icon_win.h"
#include "platform/platform.h"
#include "platform/win_strings.h"
#include "shell/host_commands.h"
#include "shell/win/com_win.h"
#include "shell/win/own_input_win.h"

QV_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventArgs2)
QV_WEBVIEW2_IID(ICoreWebView2NewWindowRequestedEventArgs3)
QV_WEBVIEW2_IID(ICoreWebView2WindowFeatures)
QV_WEBVIEW2_IID(ICoreWebView2FrameInfo)

namespace qv::shell::win {
namespace {

using qv::win::wide;

constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 720;
constexpr int kMinWidth = 200;
constexpr int kMinHeight = 150;
constexpr DWORD kOpeningMs = 500;

// App-wide: one gesture is one gesture, whichever window the requests come from.
struct Gestures {
  GestureBudget budget;
  std::optional<DWORD> input;  // the last input time a gesture began with

  // When a popup of ours last came up: its window under a resting pointer can count as input
  // (the X server's crossing events under Wine), which is no new press of the user's.
  std::optional<DWORD> opened;

  void note(App& app, bool user_initiated) {
    if (!user_initiated) return;
    auto last = own_input(app).latest();
    if (!last || (input && *input == *last)) return;
    if (opened && *last - *opened < kOpeningMs) return;
    input = *last;
    budget.begin_gesture();
  }
};

Gestures& gestures(App& app) {
  if (!app.state<Gestures>()) app.manage(std::make_shared<Gestures>());
  return *app.state<Gestures>();
}

class PopupWindow;

// The open popup windows, by their window handle.
struct Popups {
  std::map<HWND, std::unique_ptr<PopupWindow>> windows;
  int next = 0;
};

class PopupWindow {
 public:
  PopupWindow(App& app, std::string label) : app_(app), label_(std::move(label)) {}
  ~PopupWindow() { destroy(); }
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;

  HWND hwnd() const { return hwnd_.get(); }

  void ask_to_leave(std::function<void(bool)> left) {
    if (!view_) return left(true);
    view_->ask_to_leave(std::move(left));
  }

  Result<void> create(SIZE client, PopupViewParts parts) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    register_window_class(kPopupWindowClass, proc, CS_HREDRAW | CS_VREDRAW,
                          reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // The page's size is in its own pixels, meant at the default density.
    const SIZE outer = platform::outer_size_at_dpi(client.cx, client.cy, style, WS_EX_APPWINDOW,
                                                   platform::monitor_dpi(opening_monitor()));
    const int width = outer.cx, height = outer.cy;
    POINT at = centred_on_main(width, height);
    hwnd_.reset(CreateWindowExW(WS_EX_APPWINDOW, kPopupWindowClass, wide(product_name()).c_str(),
                                style, at.x, at.y, width, height, nullptr, nullptr, module, this));
    if (!hwnd_) return fail(qv::win::system_message(GetLastError()));
    const HWND hwnd = hwnd_.get();
    if (const auto& icon = app_.default_window_icon()) {
      icon_ = platform::icon_to_handle(*icon);
      if (icon_) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
    }
    parts.close_requested = [hwnd] { PostMessageW(hwnd, WM_CLOSE, 0, 0); };
    parts.title = [this](const std::string& title) {
      if (hwnd_) SetWindowTextW(hwnd_.get(), wide(title.empty() ? product_name() : title).c_str());
    };
    auto view = create_popup_webview(app_, hwnd, label_, std::move(parts));
    if (!view) return view.error();
    view_ = std::move(view).value();
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd);
    return {};
  }

  void destroy() {
    view_.reset();  // the engine's window goes before its parent
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_.get(), GWLP_USERDATA, 0);
      hwnd_.reset();
    }
  }

 private:
  std::string product_name() const { return app_.context().config.identity.product_name; }

  // `main`'s window while it shows.
  HWND shown_main() const {
    auto main = app_.get_window("main");
    auto* view = main ? dynamic_cast<HostedWebView*>(main->webview()) : nullptr;
    HWND main_hwnd = view ? view->parent_window() : nullptr;
    return main_hwnd && IsWindowVisible(main_hwnd) && !IsIconic(main_hwnd) ? main_hwnd : nullptr;
  }

  // Where the popup opens: `main`'s monitor while it shows, else the primary one.
  HMONITOR opening_monitor() const {
    HWND main_hwnd = shown_main();
    return main_hwnd ? MonitorFromWindow(main_hwnd, MONITOR_DEFAULTTONEAREST)
                     : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  }

  // Centred on `main` while it shows; on the screen's work area otherwise.
  POINT centred_on_main(int width, int height) const {
    RECT area{};
    HWND main_hwnd = shown_main();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (main_hwnd) {
      GetWindowRect(main_hwnd, &area);
      GetMonitorInfoW(MonitorFromWindow(main_hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    } else {
      GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
      area = monitor.rcWork;
    }
    const RECT& work = monitor.rcWork;
    LONG x = area.left + ((area.right - area.left) - width) / 2;
    LONG y = area.top + ((area.bottom - area.top) - height) / 2;
    // Kept on the screen, its title bar reachable.
    x = std::max(work.left, std::min<LONG>(x, work.right - width));
    y = std::max(work.top, std::min<LONG>(y, work.bottom - height));
    return POINT{x, y};
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<PopupWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(hwnd, message, wparam, lparam);
  }

  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_DESTROY: {
        // Closed for good: popups never go to the tray.
        view_.reset();
        (void)hwnd_.release();  // already on its way out
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        App& app = app_;
        app.post([&app, hwnd] {
          if (auto* popups = app.state<Popups>()) popups->windows.erase(hwnd);
        });
        return 0;
      }
      case WM_SIZE:
        if (view_) {
          view_->set_visible(wparam != SIZE_MINIMIZED && IsWindowVisible(hwnd));
          if (wparam != SIZE_MINIMIZED) view_->fit();
        }
        break;
      case WM_SHOWWINDOW:
        if (view_) view_->set_visible(wparam && !IsIconic(hwnd));
        break;
      case WM_MOVE:
        if (view_) view_->parent_moved();
        break;
      case WM_SETFOCUS:
        if (view_) view_->focus();
        break;
      case WM_DPICHANGED:
        platform::follow_dpi_change(hwnd, lparam);
        if (view_) view_->fit();
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  App& app_;
  std::string label_;
  qv::win::OwnedWindow hwnd_;
  std::unique_ptr<HostedWebView> view_;
  qv::win::OwnedIcon icon_;
};

// The size the page asked for, within reason; else the default.
SIZE requested_size(ICoreWebView2WindowFeatures* features) {
  SIZE size{kDefaultWidth, kDefaultHeight};
  BOOL has_size = FALSE;
  if (!features || FAILED(features->get_HasSize(&has_size)) || !has_size) return size;
  UINT32 width = 0, height = 0;
  features->get_Width(&width);
  features->get_Height(&height);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const LONG max_w = std::max<LONG>(kMinWidth, monitor.rcWork.right - monitor.rcWork.left);
  const LONG max_h = std::max<LONG>(kMinHeight, monitor.rcWork.bottom - monitor.rcWork.top);
  if (width > 0) size.cx = std::clamp<LONG>(static_cast<LONG>(width), kMinWidth, max_w);
  if (height > 0) size.cy = std::clamp<LONG>(static_cast<LONG>(height), kMinHeight, max_h);
  return size;
}

bool asked_by_script(const std::string& url, ICoreWebView2WindowFeatures* features) {
  if (url.empty() || url.rfind("about:blank", 0) == 0) return true;
  BOOL has_size = FALSE, has_position = FALSE;
  if (features) {
    features->get_HasSize(&has_size);
    features->get_HasPosition(&has_position);
  }
  return has_size || has_position;
}

// The address of the frame that asked, when the engine names it.
std::optional<std::string> asking_frame(ICoreWebView2NewWindowRequestedEventArgs* args) {
  auto args3 = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(args)
                   .query<ICoreWebView2NewWindowRequestedEventArgs3>();
  ComPtr<ICoreWebView2FrameInfo> frame;
  if (!args3 || FAILED(args3->get_OriginalSourceFrameInfo(frame.put())) || !frame)
    return std::nullopt;
  CoString source;
  if (FAILED(frame->get_Source(source.put())) || !source.get() || !*source.get())
    return std::nullopt;
  return source.utf8();
}

// The frame that asked: the top document itself, another frame, or, where the engine names none,
// nobody the rule can trust (no gesture, not the service).
Requester asker(const std::optional<std::string>& frame, const std::string& page_url,
                bool user_initiated) {
  if (!frame) return {Asker::kUnknown, {}, false};
  if (*frame == page_url) return {Asker::kTopDocument, {}, user_initiated};
  return {Asker::kFrame, *frame, user_initiated};
}

void open_popup(App& app, const NewWindowOrigin& origin, const std::string& first_url, SIZE size,
                std::function<void(ICoreWebView2*)> ready) {
  if (!app.state<Popups>()) app.manage(std::make_shared<Popups>());
  auto& popups = *app.state<Popups>();
  auto window = std::make_unique<PopupWindow>(app, "popup-" + std::to_string(++popups.next));
  PopupViewParts parts;
  parts.environment = origin.environment;
  parts.first_url = first_url;
  parts.hook = origin.hook;
  auto answered = std::make_shared<bool>(false);
  parts.ready = [ready, answered](ICoreWebView2* view) {
    if (std::exchange(*answered, true)) return;
    ready(view);
  };
  auto made = window->create(size, parts);
  if (!made) {
    std::fprintf(stderr, "cannot open a popup window: %s\n", made.error().message.c_str());
    if (!*answered) parts.ready(nullptr);
    return;
  }
  HWND hwnd = window->hwnd();
  popups.windows.emplace(hwnd, std::move(window));
}

}  // namespace

void handle_new_window(App& app, const NewWindowOrigin& origin,
                       ICoreWebView2NewWindowRequestedEventArgs* args) {
  CoString uri;
  BOOL user = FALSE;
  args->get_Uri(uri.put());
  args->get_IsUserInitiated(&user);
  ComPtr<ICoreWebView2WindowFeatures> features;
  args->get_WindowFeatures(features.put());
  // Never a window of the engine's own: ours, the default browser's, or none.
  args->put_Handled(TRUE);

  OpenRequest request;
  request.window.url = uri.utf8();
  request.window.opener_url = origin.page_url;
  request.window.how = asked_by_script(request.window.url, features.get()) ? WindowAsk::kScript
                                                                           : WindowAsk::kLinkTarget;
  request.by = asker(asking_frame(args), origin.page_url, user != FALSE);
  // The program's own pages stay in main.
  if (is_local_content_url(request.window.url)) return;

  auto& gesture = gestures(app);
  gesture.note(app, request.by.user_gesture);
  PageWindows spent;  // a view that keeps no count has no window to spare
  spent.take();
  auto decision = decide_open(app.context().permissions, app.context().service_origin(), request,
                              origin.page_windows ? *origin.page_windows : spent);
  switch (decision.choice) {
    case NewWindowChoice::kPopup: {
      if (request.by.user_gesture && !gesture.budget.take_popup()) return;
      gesture.opened = GetTickCount();
      // The engine waits for our window; window.opener is kept for the page in it.
      ComPtr<ICoreWebView2Deferral> deferral;
      args->GetDeferral(deferral.put());
      auto held = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(args);
      open_popup(app, origin, request.window.url, requested_size(features.get()),
                 [held, deferral](ICoreWebView2* view) {
                   if (view) held->put_NewWindow(view);
                   if (deferral) deferral->Complete();
                 });
      return;
    }
    case NewWindowChoice::kDefaultBrowser:
      if (gesture.budget.take_launch()) (void)open_url(app, decision.url);
      return;
    case NewWindowChoice::kDrop:
      return;
  }
}

bool take_handler_navigation(App& app, const std::string& url, bool user_initiated) {
  auto decision = decide_handler_navigation(app.context().permissions, url, user_initiated);
  if (!decision) return false;
  auto& gesture = gestures(app);
  gesture.note(app, user_initiated);
  if (decision->choice == NewWindowChoice::kDefaultBrowser && gesture.budget.take_launch())
    (void)open_url(app, decision->url);
  return true;
}

void open_outside_from_gesture(App& app, const std::string& url) {
  auto allowed = check_opener_scope(app.context().permissions, url);
  auto& gesture = gestures(app);
  gesture.note(app, true);
  if (allowed && gesture.budget.take_launch()) (void)open_url(app, allowed.value());
}

bool popups_open(App& app) {
  auto* popups = app.state<Popups>();
  return popups && !popups->windows.empty();
}

void ask_popups_to_leave(App& app, std::function<void(bool)> left) {
  auto* popups = app.state<Popups>();
  std::vector<HWND> waiting;
  if (popups)
    for (auto& [hwnd, window] : popups->windows) waiting.push_back(hwnd);
  // One at a time, each asked once it is the next; a popup closed meanwhile has nothing to ask.
  struct Round {
    static void next(App& app, std::shared_ptr<std::vector<HWND>> waiting,
                     std::function<void(bool)> left) {
      auto* popups = app.state<Popups>();
      while (popups && !waiting->empty()) {
        HWND hwnd = waiting->back();
        waiting->pop_back();
        auto it = popups->windows.find(hwnd);
        if (it == popups->windows.end()) continue;
        it->second->ask_to_leave([&app, waiting, left](bool popup_left) {
          app.post([&app, waiting, left, popup_left] {
            if (!popup_left) return left(false);
            next(app, waiting, left);
          });
        });
        return;
      }
      left(true);
    }
  };
  Round::next(app, std::make_shared<std::vector<HWND>>(std::move(waiting)), std::move(left));
}

void close_popups(App& app) {
  auto* popups = app.state<Popups>();
  if (!popups) return;
  auto windows = std::move(popups->windows);
  popups->windows.clear();
  windows.clear();
}

}  // namespace qv::shell::win
