// The recovery of one browser view on WebKitGTK: the engine's failed loads, a lost page process,
// the system's network changes and F5 / Ctrl+R, handed to LoadRecovery, whose orders are carried
// out here.
#include <gdk/gdkkeysyms.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_parts.h"
#include "shell/load_recovery.h"

namespace qv::shell::gtk {
namespace {

using recovery::Cause;

// The script world of the host's own navigation orders: the page cannot wrap or replace what
// runs there.
constexpr const char* kWorld = "qv-recovery";

namespace codes = recovery::codes;
static_assert(codes::kGioCancelled == G_IO_ERROR_CANCELLED &&
              codes::kGioTimedOut == G_IO_ERROR_TIMED_OUT &&
              codes::kGioHostNotFound == G_IO_ERROR_HOST_NOT_FOUND &&
              codes::kGioPartialInput == G_IO_ERROR_PARTIAL_INPUT &&
              codes::kGioHostUnreachable == G_IO_ERROR_HOST_UNREACHABLE &&
              codes::kGioNetworkUnreachable == G_IO_ERROR_NETWORK_UNREACHABLE &&
              codes::kGioConnectionRefused == G_IO_ERROR_CONNECTION_REFUSED &&
              codes::kGioProxyFailed == G_IO_ERROR_PROXY_FAILED &&
              codes::kGioProxyAuthFailed == G_IO_ERROR_PROXY_AUTH_FAILED &&
              codes::kGioProxyNeedAuth == G_IO_ERROR_PROXY_NEED_AUTH &&
              codes::kGioProxyNotAllowed == G_IO_ERROR_PROXY_NOT_ALLOWED &&
              codes::kGioConnectionClosed == G_IO_ERROR_CONNECTION_CLOSED &&
              codes::kGioNotConnected == G_IO_ERROR_NOT_CONNECTED);
static_assert(codes::kTlsBadCertificate == G_TLS_ERROR_BAD_CERTIFICATE &&
              codes::kTlsCertificateRequired == G_TLS_ERROR_CERTIFICATE_REQUIRED &&
              codes::kTlsBadCertificatePassword == G_TLS_ERROR_BAD_CERTIFICATE_PASSWORD);
static_assert(codes::kWebKitFrameLoadInterrupted ==
                  WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE &&
              codes::kWebKitCancelled == WEBKIT_NETWORK_ERROR_CANCELLED);

// The proxy that asked for a sign-in during the pending load.
struct ProxyAsk {
  std::string proxy;  // host:port, as the question names it
  std::string realm;
};

std::string host_and_port(const char* host, guint port) {
  std::string name = host ? host : "";
  if (name.find(':') != std::string::npos) name = "[" + name + "]";  // an IPv6 address
  return port ? name + ":" + std::to_string(port) : name;
}

constexpr const char* kRecoveryKey = "qv-recovery";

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
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "authenticate", G_CALLBACK(on_authenticate), this);
  }

  // Destroyed with the view (its data), when its own signals are gone already.
  ~GtkRecovery() override { g_cancellable_cancel(lookups_.get()); }

  GtkRecovery(const GtkRecovery&) = delete;
  GtkRecovery& operator=(const GtkRecovery&) = delete;

  LoadRecovery& recovery() { return recovery_; }

  // The engine and the network report here no more, and no timer is left to fire.
  void stop() {
    g_cancellable_cancel(lookups_.get());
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
    auto* self = static_cast<GtkRecovery*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) {
      ++self->load_;
      self->proxy_status_ = 0;
      self->sign_in_cancelled_ = false;
      self->recovery_.started(uri ? uri : "");
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    self->proxy_ask_.reset();
    self->recovery_.committed(uri ? uri : "");
  }

  // The proxy's answer to the tunnel reaches the engine as a response of the service's address
  // that it will not show; only its status tells it from the service's own answers.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    static_cast<GtkRecovery*>(data)->proxy_status_ =
        static_cast<int>(webkit_uri_response_get_status_code(
            webkit_response_policy_decision_get_response(response)));
    return FALSE;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer data) {
    // Only a load that never showed anything: a page that broke off halfway stays as it came.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return FALSE;
    if (!error) return FALSE;
    auto* self = static_cast<GtkRecovery*>(data);
    recovery::EngineError reported{g_quark_to_string(error->domain), error->code, 0,
                                   self->sign_in_cancelled_ ? 407 : self->proxy_status_};
    return self->failed(uri ? uri : "", reported);
  }

  static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                GTlsCertificateFlags flags, gpointer data) {
    // Never an exception for the certificate: the error page says what happened.
    recovery::EngineError reported{g_quark_to_string(G_TLS_ERROR), G_TLS_ERROR_BAD_CERTIFICATE,
                                   static_cast<unsigned>(flags)};
    return static_cast<GtkRecovery*>(data)->failed(uri ? uri : "", reported);
  }

  // What a failure means can depend on whether the address goes through a proxy (the system's
  // settings, a PAC file); the answer is looked up without blocking, and a newer load makes it
  // moot.
  gboolean failed(const std::string& uri, recovery::EngineError reported) {
    reported.via_proxy = false;
    const recovery::Failure direct = recovery::classify(reported);
    reported.via_proxy = true;
    const recovery::Failure via_proxy = recovery::classify(reported);
    if (direct == via_proxy) return recovery_.load_failed(uri, direct);
    struct Lookup {
      GtkRecovery* self;
      std::string uri;
      unsigned load;
      recovery::Failure direct, via_proxy;
    };
    auto* lookup = new Lookup{this, uri, load_, direct, via_proxy};
    g_proxy_resolver_lookup_async(
        g_proxy_resolver_get_default(), uri.c_str(), lookups_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
          glib::ErrorPtr error;
          glib::Strv proxies(
              g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, error.out()));
          // Cancelled: the view is gone or closed.
          if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          const bool via =
              proxies && proxies.get()[0] && g_strcmp0(proxies.get()[0], "direct://") != 0;
          if (lookup->load != lookup->self->load_) return;
          lookup->self->recovery_.load_failed(lookup->uri,
                                              via ? lookup->via_proxy : lookup->direct);
        },
        lookup);
    // Either way the engine shows nothing of its own: the proxy's answer is no page, and a
    // failed connection gets the program's.
    return direct.cause != Cause::kOther || via_proxy.cause != Cause::kOther;
  }

  // The proxy's sign-in is asked in the host's own words, and each answer is tried on the proxy
  // before the engine gets it. A proxy that turns an answer down with 401 (tinyproxy does; an
  // answer kept from earlier in the run after the proxy's password changed) reaches the engine
  // as the service's own sign-in (its host and port, the proxy's realm), which the engine does
  // not get past: such a request before anything committed ends on the proxy's page.
  static gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                  gpointer data) {
    auto* self = static_cast<GtkRecovery*>(data);
    const std::string realm = text_or_empty(webkit_authentication_request_get_realm(request));
    if (!webkit_authentication_request_is_for_proxy(request)) {
      if (!self->proxy_ask_ || self->proxy_ask_->realm != realm) return FALSE;  // the site's own
      proxy_credentials().erase(self->proxy_ask_->proxy + "\n" + realm);
      cancelled(view, request);
      return TRUE;
    }
    const std::string proxy = host_and_port(webkit_authentication_request_get_host(request),
                                            webkit_authentication_request_get_port(request));
    self->proxy_ask_ = ProxyAsk{proxy, realm};
    const std::string key = proxy + "\n" + realm;
    const bool again = webkit_authentication_request_is_retry(request);
    // The answer of this run, given again to each new connection to the proxy.
    auto known = proxy_credentials().find(key);
    if (!again && known != proxy_credentials().end()) {
      answer(request, known->second);
      return TRUE;
    }
    glib::Ref<WebKitAuthenticationRequest> held = glib::add_ref(request);
    const char* target = webkit_web_view_get_uri(view);
    ask_proxy_sign_in(view, request, proxy, target ? target : "", again,
                      [key, held = std::shared_ptr<WebKitAuthenticationRequest>(
                                held.release(), glib::ObjectUnref())](
                          WebKitWebView* view, std::optional<ProxyCredential> credential) {
                        if (!credential) return cancelled(view, held.get());
                        proxy_credentials()[key] = *credential;
                        answer(held.get(), *credential);
                      });
    return TRUE;
  }

  // The proxies' answers of this run, in memory only (the engine keeps a remembered one in the
  // desktop's keyring).
  static std::map<std::string, ProxyCredential>& proxy_credentials() {
    static std::map<std::string, ProxyCredential> known;
    return known;
  }

  static void answer(WebKitAuthenticationRequest* request, const ProxyCredential& credential) {
    WebKitCredential* given =
        webkit_credential_new(credential.user.c_str(), credential.password.c_str(),
                              credential.remember ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT
                                                  : WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
    webkit_authentication_request_authenticate(request, given);
    webkit_credential_free(given);
  }

  static void cancelled(WebKitWebView* view, WebKitAuthenticationRequest* request) {
    if (auto* self = static_cast<GtkRecovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey)))
      self->sign_in_cancelled_ = true;
    webkit_authentication_request_cancel(request);
  }

  static std::string text_or_empty(const char* text) { return text ? text : ""; }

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
  glib::Ref<GCancellable> lookups_{g_cancellable_new()};
  unsigned load_ = 0;     // counts the view's loads
  int proxy_status_ = 0;  // the status of the pending load's main response
  std::optional<ProxyAsk> proxy_ask_;
  bool sign_in_cancelled_ = false;
  LoadRecovery recovery_;
};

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
