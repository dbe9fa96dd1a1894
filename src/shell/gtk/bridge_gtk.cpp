// The page-to-host bridge of one browser view (links that leave the page: links_gtk.cpp).
//
// Who is asking is decided here, never by the message. There are two channels:
// - the local one exists only in a script world of the host's own, and the only script ever run
//   in that world is injected into the top frame of the program's local pages. A remote page, a
//   frame inside a local page, or an old document still alive while a local page loads never
//   holds a way to post on it;
// - the page's own world has a channel too, which any document and any frame can reach; the host
//   cannot tell who posted there, so everything arriving on it counts as a remote page and goes
//   through admission as one (and is refused, as every grant is for local pages).
// Each view has its own user-content manager, so the window label is the one this bridge was
// built for.
#include <memory>
#include <optional>
#include <string>

#include "core/local_content.h"
#include "core/permissions.h"
#include "core/recovery.h"
#include "shell/gtk/gtk_parts.h"
#include "shell/host_commands.h"

namespace qv {
// Page-side scripts compiled in from web/.
extern const std::string_view kBridgeForwarderScript;
extern const std::string_view kBridgeInvokeScript;
extern const std::string_view kLinkClickScript;
}  // namespace qv

namespace qv::shell::gtk {
namespace {

constexpr const char* kWorld = "qv-bridge";
constexpr const char* kLocalChannel = "qvLocalBridge";  // in kWorld only
constexpr const char* kPageChannel = "qvBridge";        // in the page's own world

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!object || !jsc_value_is_object(object)) return std::nullopt;
  glib::Ref<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  return glib::text_of(glib::Chars(jsc_value_to_string(value.get())));
}

class Bridge {
 public:
  Bridge(App& app, std::string label, WebKitUserContentManager* content)
      : app_(app), label_(std::move(label)) {
    install_scripts(content);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kLocalChannel,
                                                                           kWorld);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kPageChannel,
                                                                           nullptr);
    local_message_ = std::make_unique<glib::Connection>(
        content,
        g_signal_connect(
            content, (std::string("script-message-with-reply-received::") + kLocalChannel).c_str(),
            G_CALLBACK(on_local_message), this));
    page_message_ = std::make_unique<glib::Connection>(
        content,
        g_signal_connect(
            content, (std::string("script-message-with-reply-received::") + kPageChannel).c_str(),
            G_CALLBACK(on_page_message), this));
  }

 private:
  void install_scripts(WebKitUserContentManager* content) {
    const std::string allow =
        std::string(kLocalContentScheme) + "://" + std::string(kLocalContentHost) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    // The error page needs no command: it gets no way to post at all.
    const std::string error_page = recovery::error_page_url_prefix() + "*";
    const char* block_list[] = {error_page.c_str(), nullptr};
    auto add = [&](std::string_view source, const char* world) {
      std::string text(source);
      std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
          world ? webkit_user_script_new_for_world(
                      text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, block_list)
                : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                         block_list));
      webkit_user_content_manager_add_script(content, script.get());
    };
    add(kBridgeForwarderScript, kWorld);
    add(kBridgeInvokeScript, nullptr);
    auto* opener = app_.state<Opener>();
    if (opener && opener->open_links_on_click) add(kLinkClickScript, kWorld);
  }

  static gboolean on_local_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer data) {
    return static_cast<Bridge*>(data)->respond(PageKind::kLocal, message, reply);
  }
  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    return static_cast<Bridge*>(data)->respond(PageKind::kRemote, message, reply);
  }

  gboolean respond(PageKind page, JSCValue* message, WebKitScriptMessageReply* reply) {
    // Only the local channel knows its sender's document; the view's address can already name
    // the next page while the old one still posts, so no address is claimed for the page world.
    Sender sender{label_, label_, page,
                  page == PageKind::kLocal ? local_content_origin() + "/" : ""};
    auto name = string_property(message, "cmd");
    glib::Ref<JSCValue> args(name ? jsc_value_object_get_property(message, "args") : nullptr);
    auto arg = [&](std::string_view key) {
      return string_property(args.get(), std::string(key).c_str());
    };
    if (!name) {
      webkit_script_message_reply_return_error_message(reply, "invalid request");
      return TRUE;
    }
    // Some answers come later (the system's own services are asked without blocking the UI
    // thread); the reply and the message, whose context the answer is made in, are kept until.
    std::shared_ptr<WebKitScriptMessageReply> kept_reply(webkit_script_message_reply_ref(reply),
                                                         webkit_script_message_reply_unref);
    std::shared_ptr<JSCValue> kept_message(glib::add_ref(message).release(), glib::ObjectUnref{});
    answer_command_async(
        app_, sender, *name, arg, [kept_reply, kept_message](CommandAnswer result) {
          send_answer(kept_reply.get(), jsc_value_get_context(kept_message.get()), result);
        });
    return TRUE;
  }

  static void send_answer(WebKitScriptMessageReply* reply, JSCContext* context,
                          const CommandAnswer& result) {
    using Kind = CommandAnswer::Kind;
    if (result.kind == Kind::kFailure) {
      webkit_script_message_reply_return_error_message(reply, result.text.c_str());
      return;
    }
    glib::Ref<JSCValue> value(
        result.kind == Kind::kBool     ? jsc_value_new_boolean(context, result.flag)
        : result.kind == Kind::kString ? jsc_value_new_string(context, result.text.c_str())
                                       : jsc_value_new_null(context));
    webkit_script_message_reply_return_value(reply, value.get());
  }

  App& app_;
  std::string label_;
  std::unique_ptr<glib::Connection> local_message_, page_message_;
};

}  // namespace

void attach_bridge(App& app, GtkWebView& view, WebKitUserContentManager* content) {
  // The bridge lives exactly as long as the view.
  auto* bridge = new Bridge(app, view.label(), content);
  g_object_set_data_full(G_OBJECT(view.view()), "qv-bridge", bridge,
                         [](gpointer data) { delete static_cast<Bridge*>(data); });
}

}  // namespace qv::shell::gtk
