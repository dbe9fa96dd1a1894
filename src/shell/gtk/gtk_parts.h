// Pieces of the GTK shell that live in files of their own.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/downloads.h"
#include "core/window_rules.h"
#include "platform/glib_owners.h"
#include "shell/shell.h"
#include "shell/site_permissions.h"

namespace qv::shell::gtk {

// How a view is made: the configured windows carry the bridge; popups have none, and a popup
// that a script opened is related to its opener (window.opener, the same web process).
struct ViewOptions {
  bool bridge = true;
  WebKitWebView* related = nullptr;
};

// The browser view of one window (webview_gtk.cpp).
class GtkWebView final : public WebView {
 public:
  GtkWebView(App& app, WebKitWebContext* context, std::string label,
             std::shared_ptr<PageLoadHook> hook, ViewOptions options = {});
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  const std::string& label() const override { return label_; }
  std::string url() const override;
  Result<void> evaluate_script(std::string script) override;
  void evaluate_script_with_result(std::string script, ScriptDone done) override;
  Result<void> navigate(const std::string& url) override;
  LoadRecovery* recovery() override { return recovery_; }

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* view() const { return view_.get(); }
  const std::shared_ptr<PageLoadHook>& hook() const { return hook_; }
  // The view of ours around an engine view; none for a view we did not make.
  static GtkWebView* of(WebKitWebView* view);

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  std::string label_;
  std::shared_ptr<PageLoadHook> hook_;
  glib::Ref<WebKitUserContentManager> content_;
  glib::Ref<WebKitWebView> view_;  // the floating widget's reference, taken as ours
  std::unique_ptr<glib::Connection> load_changed_;
  // Kept by view_ (it lives and goes with the view).
  LoadRecovery* recovery_ = nullptr;
};

// The strip above a window's view where the host shows its own notices and questions
// (downloads, permission prompts): GTK widgets outside the page, so no script can see or press
// them. Pack bars into it with gtk_box_pack_start; none when the view is in no window yet.
inline constexpr const char* kHostBarsKey = "qv-host-bars";
inline GtkBox* host_bar_area(WebKitWebView* view) {
  return GTK_BOX(g_object_get_data(G_OBJECT(view), kHostBarsKey));
}

// How a bar of the host's strip meets the user (host_strip_gtk.cpp).
struct HostBarOptions {
  // The response Esc in the bar gives: its close, or a question's safe answer; none to ignore Esc.
  std::optional<int> escape_response;
  // A bar that a page can make appear: its buttons take no input for their first half second and
  // whenever they move, and it never appears with its buttons under the pointer.
  bool guarded = true;
  // A question: it takes the keyboard focus as it appears, unless the user is typing.
  bool takes_focus = false;
  // A name of its own for a bar whose text is not what it is (the find strip's count).
  const char* name = nullptr;
};
// Puts `bar` at the end of the strip `area`, named by its text for assistive technologies.
void add_host_bar(GtkBox* area, GtkInfoBar* bar, HostBarOptions options);
// The strip's keys (F6 / Shift+F6 round the page and the bars, Esc in a bar) and its focus
// hand-back to `view` for a window.
void attach_host_strip(GtkWindow* window, GtkWidget* bars, GtkWidget* view);

// Asks the user in a bar of the host's strip (permission_prompt_gtk.cpp); `answered` gets the
// answer (a refusal when the view is in no window). Answers a function that takes the bar away.
std::function<void()> show_prompt(WebKitWebView* view, const PermissionPrompt& prompt,
                                  std::function<void(PermissionAnswer)> answered);

// The host's own loads of a view (start-up, recovery, the test control): a move of the window
// that the host asked for, told to the link policy just before the load starts.
void expect_host_load(WebKitWebView* view, const std::string& url);

// An RGBA image as a new pixbuf.
glib::Ref<GdkPixbuf> pixbuf_from_rgba(const Icon& icon);

// What every top-level window of the shell shares (window_gtk.cpp): the GTK window with the
// program's icon, its view below the host's strip, the window events and the plain state changes.
class GtkShellWindowBase : public Window {
 public:
  GtkShellWindowBase(App& app, std::string label);
  ~GtkShellWindowBase() override;
  GtkShellWindowBase(const GtkShellWindowBase&) = delete;
  GtkShellWindowBase& operator=(const GtkShellWindowBase&) = delete;

  const std::string& label() const override { return label_; }
  Result<void> unminimize() override;
  Result<void> minimize() override;
  Result<void> hide() override;
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_active() const override { return gtk_window_is_active(window_.get()); }
  void on_window_event(WindowEventHandler handler) override;
  void ask_to_leave(std::function<void(bool)> left) override;
  WebView* webview() override { return webview_.get(); }

 protected:
  GtkWindow* window() const { return window_.get(); }
  GtkWebView* view() const { return webview_.get(); }
  void put_view(std::unique_ptr<GtkWebView> view);
  void dispatch(WindowEvent& event);
  bool has_handlers() const { return !handlers_.empty(); }

 private:
  App& app_;
  std::string label_;
  glib::Ref<GtkWindow> window_;
  std::unique_ptr<GtkWebView> webview_;
  std::vector<WindowEventHandler> handlers_;
};

// The web context of the application: profile folders, certificate trust, local content.
glib::Ref<WebKitWebContext> create_web_context(const AppContext& context);

// Serves the packaged assets on the local-content origin (local_content_gtk.cpp).
void register_local_content(WebKitWebContext* web_context, const AppContext& context);

// The page-to-host bridge and the opener's link handling of one view (bridge_gtk.cpp).
void attach_bridge(App& app, GtkWebView& view, WebKitUserContentManager* content);

// Error page, retries and reloads of one view (recovery_gtk.cpp); lives as long as the view.
LoadRecovery* attach_recovery(GtkWebView& view);
// Asks the user for the proxy's user name and password in a dialog of the window that names
// `proxy` (host:port; proxy_sign_in_gtk.cpp), trying each answer on the proxy with a tunnel to
// `target` before it is taken. `answered` gets the answer (none: cancelled) while the view is
// there and answers `request`; without the view the request is cancelled.
struct ProxyCredential {
  std::string user, password;
  bool remember = false;  // in the desktop's keyring, by the engine
};
void ask_proxy_sign_in(
    WebKitWebView* view, WebKitAuthenticationRequest* request, const std::string& proxy,
    const std::string& target, bool again,
    std::function<void(WebKitWebView*, std::optional<ProxyCredential>)> answered);
// Ctrl+F's find strip and Ctrl+P's print dialog for one view, for the keys its page leaves
// alone (find_gtk.cpp); lives as long as the view.
void attach_find_and_print(GtkWebView& view);
// The page's script dialogs in the host's own dialogs, the leave question of a quit, and the
// engine's context-menu items the program does without (script_dialogs_gtk.cpp).
void attach_script_dialogs(App& app, GtkWebView& view);
// Asks the page through the engine's try-close whether it lets go (ask_to_leave).
void ask_page_to_leave(WebKitWebView* view, std::function<void(bool)> left);
// The window's own keys and the mouse's back and forward buttons, for what the page leaves alone
// (keys_gtk.cpp): history, closing the window, quitting, full screen.
void attach_window_keys(App& app, GtkWindow* window, WebKitWebView* view);
// The view's window is closed for good: no retry, reload or load of its own from now on.
void stop_recovery(GtkWebView& view);
// The desktop notifier and the answers to pages' permission requests, kept in the application's
// state (platform::Notifier, SitePermissions); and their hooks in one view
// (permission_prompt_gtk.cpp).
void install_site_permissions(App& app);
void attach_site_permissions(App& app, GtkWebView& view);
// Drops on a window's view (drop_gtk.cpp): the view never loads a dropped file in place of its
// page; with `report`, a drop of files reaches `dispatch` as the window's drag-and-drop event.
void attach_drop_handling(WebKitWebView* view, bool report,
                          std::function<void(WindowEvent&)> dispatch);

// Lets the service's pages (and local pages) in `view` play sound without a gesture
// (sound_gtk.cpp). It accepts the navigations it lets sound, so it is connected after every other
// decide-policy handler of the view: it only sees what all of them left to the engine.
void attach_sound_policy(App& app, WebKitWebView* view);

// Brings a shown window to the front with the keyboard focus, using the launch's startup id or
// activation token when one came with the request (present_gtk.cpp).
void present_window(GtkWindow* window, const std::optional<Activation>& activation);
// Ends the launcher's startup notification for a launch that brought no window forward.
void complete_startup(const Activation& activation);

// Follows whether anything on the desktop shows tray icons (tray_host_gtk.cpp): a
// StatusNotifierWatcher on `bus` (may be null) or an XEmbed system tray on the screen. `changed`
// is called on the UI thread when that flips.
class TrayHostWatch {
 public:
  TrayHostWatch(GDBusConnection* bus, std::function<void(bool present)> changed);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool present() const;

 private:
  static constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
  void set_watcher(bool present);
  void report(bool before);
  void watch_xembed();
  void follow_owner();
  static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent* event, gpointer data);

  std::function<void(bool)> changed_;
  glib::Ref<GDBusConnection> bus_;
  glib::NameWatch name_watch_;
  bool watcher_ = false;
  bool filtering_ = false;
  unsigned long selection_ = 0, manager_ = 0;  // X atoms
  unsigned long xembed_owner_ = 0;             // X window, 0 for none
};

// New windows and links that leave the page, for every view (links_gtk.cpp): popups of the
// client's own, the default browser, mailto:/tel: handlers, one launch and one popup per user
// gesture; and the download admission that needs the same view's navigation history.
void attach_link_policy(App& app, GtkWebView& view, bool popup);

// What a download needs to know of the view that started it (links_gtk.cpp): who asked for it
// and with what gesture, whether the page holds a frame of another origin, and the count of the
// view's downloads.
struct DownloadSource {
  Requester by;
  bool foreign_frame_present = true;
  PageDownloads* page = nullptr;  // none for a view without the link policy
  bool showed_a_page = false;     // the view has shown a document of its own
};
DownloadSource download_source(WebKitWebView* view, const std::string& url);

// The view's page holds (or held during this page load) a frame of another origin than its own.
bool holds_foreign_frame(WebKitWebView* view);

// Windows created at run time (popups) join the application's windows under their label until
// they close (shell_gtk.cpp provides it in the app's state).
struct WindowRegistry {
  std::function<void(std::shared_ptr<Window>)> adopt;
  std::function<void(const std::string& label)> release;  // destroys the window soon after
};

// A popup window (popup_gtk.cpp). With `opener` set: window.open's new view, related to the
// opener, shown at ready-to-show; otherwise a window for `url`, shown at once. Answers the new
// view (owned by the window) or null.
WebKitWebView* open_popup(App& app, WebKitWebView* opener_view, bool related,
                          const std::string& url);

// Downloads of a web context (downloads_gtk.cpp): admission, names, the notices in main's host
// strip. Idempotent.
void watch_downloads(App& app, WebKitWebContext* context);
// A download the user chose in the host's own UI (the context menu): started and admitted as
// the user's.
void download_for_user(App& app, WebKitWebView* view, const std::string& url);

// The notification-area icon (tray_gtk.cpp).
Result<std::unique_ptr<Tray>> create_tray(App& app, TraySpec spec);

}  // namespace qv::shell::gtk
