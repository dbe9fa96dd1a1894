// The recovery of one browser view on WebKitGTK: the engine's failed loads, a lost page process,
// the system's network changes and F5 / Ctrl+R, handed to LoadRecovery, whose orders are carried
// out here.
#include <gdk/gdkkeysyms.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_parts.h"
#include "shell/load_recovery.h"

namespace qv::shell::gtk {
namespace {

using recovery::Cause;

// The script world of the host's own navigation orders: the page cannot wrap or replace what
// runs there.
constexpr const char* kWorld = "qv-recovery";

Cause cause_of(const GError* error) {
  if (!error) return Cause::kOther;
  if (error->domain == G_RESOLVER_ERROR) return Cause::kNameNotResolved;
  if (error->domain == G_TLS_ERROR) return Cause::kCertificate;
  if (error->domain != G_IO_ERROR) return Cause::kOther;  // cancelled, policy, download, ...
  switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_CONNECTION_CLOSED:  // reset by the peer (the same code as a broken pipe)
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PARTIAL_INPUT:  // closed before a whole answer
    case G_IO_ERROR_PROXY_FAILED:
      return Cause::kConnectionFailed;
    case G_IO_ERROR_HOST_NOT_FOUND:
      return Cause::kNameNotResolved;
    case G_IO_ERROR_TIMED_OUT:
      return Cause::kTimedOut;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_HOST_UNREACHABLE:
      return Cause::kNetworkUnreachable;
    default:
      return Cause::kOther;
  }
}

class GtkRecovery final : public RecoveryView {
 public:
  explicit GtkRecovery(WebKitWebView* view)
      : view_(view),
        monitor_(g_network_monitor_get_default()),
        network_(monitor_, "network-changed", G_CALLBACK(on_network), this),
        recovery_(*this) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_gone), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key), this);
  }

  // Destroyed with the view (its data), when its own signals are gone already.
  ~GtkRecovery() override = default;

  GtkRecovery(const GtkRecovery&) = delete;
  GtkRecovery& operator=(const GtkRecovery&) = delete;

  LoadRecovery& recovery() { return recovery_; }

  // The engine and the network report here no more, and no timer is left to fire.
  void stop() {
    g_signal_handlers_disconnect_by_data(view_, this);
    network_.block();
    stop_timer();
  }

  void load(const std::string& url) override {
    expect_host_load(view_, url);
    webkit_web_view_load_uri(view_, url.c_str());
  }

  void replace(const std::string& url) override {
    // Only the error page is ever replaced; should another document have come in the meantime,
    // a normal load does what was meant.
    const std::string script = "(function (u) { if (!location.href.startsWith(" +
                               nlohmann::json(recovery::error_page_url_prefix()).dump() +
                               ")) return false; location.replace(u); return true; })(" +
                               nlohmann::json(url).dump() + ")";
    glib::Chars target(g_strdup(url.c_str()));
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), kWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          glib::Chars target(static_cast<gchar*>(data));
          glib::Ref<JSCValue> value(
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
          const bool replaced =
              value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
          if (replaced) return;
          expect_host_load(WEBKIT_WEB_VIEW(source), target.get());
          webkit_web_view_load_uri(WEBKIT_WEB_VIEW(source), target.get());
        },
        target.release());
  }

  void reload() override { webkit_web_view_reload(view_); }

  void start_timer(std::chrono::milliseconds delay) override {
    stop_timer();
    timer_.reset(g_timeout_add(static_cast<guint>(delay.count()), on_timer, this));
  }

  void stop_timer() override { timer_.reset(); }

  bool network_available() override { return g_network_monitor_get_network_available(monitor_); }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<GtkRecovery*>(data)->recovery_.committed(uri ? uri : "");
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer data) {
    // Only a load that never showed anything: a page that broke off halfway stays as it came.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return FALSE;
    return static_cast<GtkRecovery*>(data)->recovery_.load_failed(uri ? uri : "", cause_of(error));
  }

  static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer data) {
    // Never an exception for the certificate: the error page says what happened.
    return static_cast<GtkRecovery*>(data)->recovery_.load_failed(uri ? uri : "",
                                                                  Cause::kCertificate);
  }

  static void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                              gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the program's own doing
    static_cast<GtkRecovery*>(data)->recovery_.process_gone();
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    // With Shift too: what browsers call a hard reload is a reload here as well.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask() & ~GDK_SHIFT_MASK;
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool reload =
        (key == GDK_KEY_F5 && mods == 0) || (key == GDK_KEY_r && mods == GDK_CONTROL_MASK);
    if (!reload) return FALSE;
    static_cast<GtkRecovery*>(data)->recovery_.user_reload();
    return TRUE;
  }

  static void on_network(GNetworkMonitor*, gboolean available, gpointer data) {
    static_cast<GtkRecovery*>(data)->recovery_.network_changed(available);
  }

  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<GtkRecovery*>(data);
    self->timer_.release();
    self->recovery_.timer_fired();
    return G_SOURCE_REMOVE;
  }

  WebKitWebView* view_;       // borrowed: this recovery is the view's data and goes with it
  GNetworkMonitor* monitor_;  // the process's default monitor, which outlives every view
  glib::Connection network_;
  glib::SourceId timer_;
  LoadRecovery recovery_;
};

constexpr const char* kRecoveryKey = "qv-recovery";

}  // namespace

void stop_recovery(GtkWebView& view) {
  if (auto* recovery =
          static_cast<GtkRecovery*>(g_object_get_data(G_OBJECT(view.view()), kRecoveryKey)))
    recovery->stop();
}

LoadRecovery* attach_recovery(GtkWebView& view) {
  // Lives exactly as long as the engine's view.
  auto* recovery = new GtkRecovery(view.view());
  g_object_set_data_full(G_OBJECT(view.view()), kRecoveryKey, recovery,
                         [](gpointer data) { delete static_cast<GtkRecovery*>(data); });
  return &recovery->recovery();
}

}  // namespace qv::shell::gtk
