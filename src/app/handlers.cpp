#include "app/handlers.h"

#include <cstdio>
#include <memory>

#include "core/launch_at_login.h"
#include "core/web_content.h"
#include "shell/load_recovery.h"
#include "shell/site_permissions.h"

namespace qv::app {
namespace {

constexpr const char* kShowItem = "show";
constexpr const char* kLaunchAtLoginItem = "autostart";
constexpr const char* kQuitItem = "quit";
constexpr const char* kNotifyResetItem = "notify-reset";

// The mark shows what is-enabled answers, not what the native menu toggled to: a failed toggle
// or a failed query must not show a state that is not true.
void show_launch_at_login_state(shell::Tray& tray, LaunchAtLogin* launch) {
  auto enabled = launch ? launch->is_enabled() : Result<bool>(fail("no launch-at-login"));
  tray.set_checked(kLaunchAtLoginItem, enabled.ok() && *enabled);
}

// Said once per run, the first time the window is minimised instead of hidden.
class NoHostNotice {
 public:
  void say() {
    if (said_) return;
    said_ = true;
    std::fputs(kNoTrayHostNotice, stderr);
    std::fflush(stderr);
  }

 private:
  bool said_ = false;
};

// Where the user looks: `main` shown, not minimised and the active window.
bool main_in_front(shell::App& app) {
  auto window = app.get_window(kMainWindow);
  return window && window->is_visible() && !window->is_minimized() && window->is_active();
}

void drop_attention(shell::App& app) {
  if (auto* tray = app.tray_by_id(kTrayId)) tray->set_attention(false);
}

bool tray_shown(shell::App& app) {
  auto* tray = app.tray_by_id(kTrayId);
  return tray && tray->host_present();
}

// A hidden window can only come back through the tray icon; while nothing on the desktop shows
// the icon, the window is minimised instead, so the taskbar or dock keeps it.
void attach_close_to_tray(shell::App& app, std::shared_ptr<NoHostNotice> notice) {
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  std::weak_ptr<shell::Window> handle = window;  // the shell owns the handler with the window
  window->on_window_event([&app, handle, notice](shell::WindowEvent& event) {
    // However the user brought the window forward (the taskbar, the window list), they see it.
    if (event.kind() == shell::WindowEventKind::kFocused) drop_attention(app);
    if (event.kind() != shell::WindowEventKind::kCloseRequested) return;
    event.prevent_close();
    auto w = handle.lock();
    if (!w) return;
    if (tray_shown(app)) {
      (void)w->hide();
      return;
    }
    (void)w->minimize();
    notice->say();
  });
}

// The host went while the window was hidden: nothing would bring it back, so it is put where a
// minimised window lives.
void on_tray_host(shell::Tray& tray, bool present, NoHostNotice& notice) {
  if (present) return;
  auto window = tray.app().get_window(kMainWindow);
  if (!window || window->is_visible()) return;
  (void)window->minimize();
  (void)window->show();
  notice.say();
}

}  // namespace

void reveal_main_window(shell::App& app) {
  drop_attention(app);
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
  // A window brought back on an error page tries the service again at once.
  if (auto* view = window->webview())
    if (auto* recovery = view->recovery()) recovery->revealed();
}

void ask_for_attention(shell::App& app) {
  if (main_in_front(app)) return;
  if (auto* tray = app.tray_by_id(kTrayId)) tray->set_attention(true);
  auto window = app.get_window(kMainWindow);
  if (window && window->is_minimized()) window->request_attention();
}

void attach_close_to_tray(shell::App& app) {
  attach_close_to_tray(app, std::make_shared<NoHostNotice>());
}

Result<void> setup_hook(shell::App& app) {
  auto* launch = app.state<LaunchAtLogin>();
  if (launch) {
    auto enabled = launch->is_enabled();
    if (enabled.ok() && !*enabled) (void)launch->enable();  // a failed query enables nothing
  }

  if (!app.default_window_icon()) return fail("missing icon");
  shell::TraySpec spec;
  spec.id = kTrayId;
  spec.icon = *app.default_window_icon();
  spec.menu = {
      {kShowItem, "显示栖禾小筑", true, std::nullopt, std::nullopt},
      {kLaunchAtLoginItem, "开机自启", true, true, std::nullopt},
      {kQuitItem, "退出", true, std::nullopt, std::nullopt},
      // Added after the three items of old, which keep their places.
      {kNotifyResetItem, "重置通知权限", true, std::nullopt, std::nullopt},
  };
  spec.menu_on_left_click = false;
  spec.on_menu = tray_menu_handler;
  spec.on_event = tray_icon_handler;
  auto notice = std::make_shared<NoHostNotice>();
  spec.on_host = [notice](shell::Tray& tray, bool present) {
    on_tray_host(tray, present, *notice);
  };
  auto tray = app.create_tray(std::move(spec));
  if (!tray) return tray.error();
  show_launch_at_login_state(**tray, launch);

  attach_close_to_tray(app, notice);
  // A click on a page's desktop notification brings the window back before the page hears of it.
  // One shown while the user looks elsewhere leaves its trace in the tray until they come back.
  if (auto* permissions = app.state<shell::SitePermissions>()) {
    permissions->on_notification_click = reveal_main_window;
    permissions->on_notification_shown = ask_for_attention;
  }
  return {};
}

void tray_menu_handler(shell::App& app, const std::string& item_id) {
  if (item_id == kLaunchAtLoginItem) {
    auto* launch = app.state<LaunchAtLogin>();
    if (!launch) return;
    auto enabled = launch->is_enabled();
    if (enabled.ok()) (void)(*enabled ? launch->disable() : launch->enable());
    if (auto* tray = app.tray_by_id(kTrayId)) show_launch_at_login_state(*tray, launch);
    return;
  }
  if (item_id == kShowItem) return reveal_main_window(app);
  if (item_id == kQuitItem) return app.request_quit(kExitOk);
  if (item_id == kNotifyResetItem) {
    // The next request asks the user again; a failed write still forgets for this run.
    if (auto* permissions = app.state<shell::SitePermissions>())
      (void)permissions->forget_notification_decisions();
  }
}

void tray_icon_handler(shell::Tray& tray, const shell::TrayEvent& event) {
  if (event.kind == shell::TrayEventKind::kDoubleClick) reveal_main_window(tray.app());
}

void handover_handler(shell::App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  reveal_main_window(app);
}

void page_load_hook(shell::WebView& view, const shell::PageLoad& /*load*/) {
  // A fresh owned copy for every evaluation; a failed hand-over is dropped, the next
  // notification tries again.
  (void)view.evaluate_script(std::string(kNavCapsuleScript));
}

}  // namespace qv::app
