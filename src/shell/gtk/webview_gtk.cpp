// The browser view on WebKitGTK: a persistent per-user profile and the page-load hook.
#include <glib/gstdio.h>

#include "core/build_info.h"
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

constexpr const char* kSelfKey = "qv-gtk-webview";

std::string join(const char* base, const std::string& leaf) {
  return glib::text_of(glib::Chars(g_build_filename(base, leaf.c_str(), nullptr)));
}

// The host as the engine's certificate call takes it: an IPv6 literal without its brackets.
std::string host_of(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[')
    return std::string(authority.substr(1, authority.find(']') - 1));
  return std::string(authority.substr(0, authority.rfind(':')));
}

}  // namespace

glib::Ref<WebKitWebContext> create_web_context(const AppContext& context) {
  const std::string& id = context.config.identity.identifier;
  // The profile lives in the per-user folders named after the application identifier, so the
  // sign-in survives restarts and every user has a separate one.
  std::string data = join(g_get_user_data_dir(), id);
  std::string cache = join(g_get_user_cache_dir(), id);
  glib::Ref<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  g_mkdir_with_parents(data.c_str(), 0700);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()),
      join(data.c_str(), "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  glib::Ref<WebKitWebContext> web_context(
      webkit_web_context_new_with_website_data_manager(manager.get()));

  // Builds made for the local stand-in trust exactly its certificate, for its host only.
  if (!build_info::kTrustedCertificatePem.empty()) {
    std::string pem(build_info::kTrustedCertificatePem);
    glib::Ref<GTlsCertificate> cert(g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr));
    if (cert) {
      std::string host = host_of(build_info::kServiceHost);
      webkit_web_context_allow_tls_certificate_for_host(web_context.get(), cert.get(),
                                                        host.c_str());
    }
  }
  register_local_content(web_context.get(), context);
  return web_context;
}

GtkWebView::GtkWebView(App& app, WebKitWebContext* context, std::string label,
                       std::shared_ptr<PageLoadHook> hook, ViewOptions options)
    : label_(std::move(label)),
      hook_(std::move(hook)),
      content_(webkit_user_content_manager_new()) {
  // A related view (window.open) takes its opener's web context and, the engine's choice, its
  // user-content manager too: popups never load local pages (links_gtk.cpp), so the bridge's
  // local channel never reaches them, and the page channel refuses remote pages.
  view_ = glib::sink(WEBKIT_WEB_VIEW(
      options.related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", options.related,
                                     "user-content-manager", content_.get(), "settings",
                                     webkit_web_view_get_settings(options.related), nullptr)
                      : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                     "user-content-manager", content_.get(), nullptr)));
  g_object_set_data(G_OBJECT(view_.get()), kSelfKey, this);
  load_changed_ = std::make_unique<glib::Connection>(view_.get(), "load-changed",
                                                     G_CALLBACK(on_load_changed), this);
  if (options.bridge) attach_bridge(app, *this, content_.get());
  attach_link_policy(app, *this, !options.bridge);
  recovery_ = attach_recovery(*this);
  attach_site_permissions(app, *this);
  attach_find_and_print(*this);
  attach_script_dialogs(app, *this);
}

GtkWebView* GtkWebView::of(WebKitWebView* view) {
  return static_cast<GtkWebView*>(g_object_get_data(G_OBJECT(view), kSelfKey));
}

GtkWebView::~GtkWebView() {
  load_changed_.reset();
  g_object_set_data(G_OBJECT(view_.get()), kSelfKey, nullptr);
}

std::string GtkWebView::url() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri ? uri : "";
}

Result<void> GtkWebView::evaluate_script(std::string script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

void GtkWebView::evaluate_script_with_result(std::string script, ScriptDone done) {
  auto* boxed = new ScriptDone(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
        glib::ErrorPtr error;
        glib::Ref<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        if (!value) return (*done)(fail(error.message("script failed")));
        glib::Chars json(jsc_value_to_json(value.get(), 0));
        (*done)(json ? std::string(json.get()) : std::string("null"));
      },
      boxed);
}

Result<void> GtkWebView::navigate(const std::string& url) {
  expect_host_load(view_.get(), url);
  webkit_web_view_load_uri(view_.get(), url.c_str());
  return {};
}

void GtkWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  // A script evaluated at STARTED would still run in the old document; COMMITTED is the first
  // moment the new document exists.
  std::optional<PageLoadKind> kind;
  if (event == WEBKIT_LOAD_COMMITTED) kind = PageLoadKind::kStarted;
  if (event == WEBKIT_LOAD_FINISHED) kind = PageLoadKind::kFinished;
  if (!kind || !self->hook_ || !*self->hook_) return;
  (*self->hook_)(*self, PageLoad{self->url(), *kind});
}

}  // namespace qv::shell::gtk
