// The local-content origin on WebKitGTK: a private URI scheme of the application's web context
// that answers every request from the packaged assets.
#include "core/local_content.h"
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
  glib::ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const Assets*>(data);
  // The scheme answers for one host only, so there is exactly one local origin.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_local_content_url(uri)) {
    finish_not_found(request, std::string("not a local-content address: ") + (uri ? uri : ""));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto found = find_local_asset(assets, path ? path : "");
  if (!found) {
    finish_not_found(request, found.error().message);
    return;
  }
  // Asset bytes are compiled into the program: the stream can borrow them.
  glib::Ref<GInputStream> stream(g_memory_input_stream_new_from_data(
      found->bytes.data(), static_cast<gssize>(found->bytes.size()), nullptr));
  glib::Ref<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(found->bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), found->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_local_content(WebKitWebContext* web_context, const AppContext& context) {
  const std::string scheme(kLocalContentScheme);
  // Local: remote pages can neither load, frame nor navigate to it. Secure: its pages are
  // secure contexts, like the service's own https pages.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         new Assets(context.assets),
                                         [](gpointer data) { delete static_cast<Assets*>(data); });
}

}  // namespace qv::shell::gtk
