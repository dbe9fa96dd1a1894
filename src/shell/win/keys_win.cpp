// The window's own keys on WebView2. The engine raises AcceleratorKeyPressed for them before its
// own browser keys and before the page (the documented order), so what the host marks handled
// never reaches either; everything else goes on to the engine, which keeps Alt+Left / Alt+Right
// and the back and forward buttons for its history. The handler runs while the browser process
// waits: the work is posted.
//
// One table for every window key the host answers on this engine (F5 / Ctrl+R: recovery_win.cpp).
#include "shell/win/keys_win.h"

#include <functional>
#include <vector>

#include "core/exit_code.h"
#include "shell/win/com_win.h"
#include "shell/win/host_strip_win.h"

QV_WEBVIEW2_IID(ICoreWebView2AcceleratorKeyPressedEventHandler)

namespace qv::shell::win {
namespace {

enum class WindowKey { kNone, kClose, kQuit, kFullScreen };

WindowKey window_key(UINT key) {
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  struct Binding {
    bool control;
    UINT key;
    WindowKey action;
  };
  static constexpr Binding kBindings[] = {
      {true, 'W', WindowKey::kClose},
      {true, 'Q', WindowKey::kQuit},
      {false, VK_F11, WindowKey::kFullScreen},
  };
  if (shift) return WindowKey::kNone;
  for (const auto& b : kBindings)
    if (b.control == control && b.key == key) return b.action;
  return WindowKey::kNone;
}

class Keys final : public WindowKeys {
 public:
  Keys(App& app, HWND window, ICoreWebView2Controller* controller)
      : app_(app),
        window_(window),
        controller_(ComPtr<ICoreWebView2Controller>::retain(controller)) {
    std::weak_ptr<int> life = life_;
    auto handler = make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        [this, life](ICoreWebView2Controller*,
                     ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
          if (!life.expired() && args) on_key(args);
          return S_OK;
        });
    if (SUCCEEDED(controller_->add_AcceleratorKeyPressed(handler.get(), &token_)))
      subscribed_ = true;
  }

  ~Keys() override {
    life_.reset();
    if (subscribed_) controller_->remove_AcceleratorKeyPressed(token_);
  }

  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

 private:
  void on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return;  // Alt held: the engine's keys
    if (key == VK_F6) {
      // F6 leaves the page for the host's strips (host_strip_win.h); the window does the round.
      args->put_Handled(TRUE);
      PostMessageW(window_, kStripCycle, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
      return;
    }
    const WindowKey action = window_key(key);
    if (action == WindowKey::kNone) return;
    args->put_Handled(TRUE);
    // A held key repeats: one action per press.
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    if (SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown) return;
    std::weak_ptr<int> life = life_;
    app_.post([this, life, action] {
      if (!life.expired()) act(action);
    });
  }

  void act(WindowKey action) {
    switch (action) {
      case WindowKey::kClose:
        // As the close button: `main` goes to the tray (or is minimised), a popup closes.
        PostMessageW(window_, WM_CLOSE, 0, 0);
        return;
      case WindowKey::kQuit:
        app_.request_quit(kExitOk);
        return;
      case WindowKey::kFullScreen:
        toggle_full_screen();
        return;
      case WindowKey::kNone:
        return;
    }
  }

  // Full screen: the window without its frame over the whole monitor; back to where it was.
  void toggle_full_screen() {
    if (full_screen_) {
      full_screen_ = false;
      SetWindowLongPtrW(window_, GWL_STYLE, saved_style_);
      SetWindowPlacement(window_, &saved_placement_);
      SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
      return;
    }
    saved_placement_ = WINDOWPLACEMENT{};
    saved_placement_.length = sizeof(saved_placement_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetWindowPlacement(window_, &saved_placement_) ||
        !GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor))
      return;
    full_screen_ = true;
    saved_style_ = GetWindowLongPtrW(window_, GWL_STYLE);
    SetWindowLongPtrW(window_, GWL_STYLE,
                      saved_style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(window_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }

  App& app_;
  HWND window_;  // borrowed: it outlives its view
  ComPtr<ICoreWebView2Controller> controller_;
  EventRegistrationToken token_{};
  bool subscribed_ = false;
  bool full_screen_ = false;
  LONG_PTR saved_style_ = 0;
  WINDOWPLACEMENT saved_placement_{};
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<WindowKeys> attach_window_keys(App& app, HWND window,
                                               ICoreWebView2Controller* controller) {
  return std::make_unique<Keys>(app, window, controller);
}

}  // namespace qv::shell::win
