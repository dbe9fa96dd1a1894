// The proxy's sign-in as the host's own question: a dialog of the window in Chinese that names
// the proxy (the engine's own says "The site says: …" in English and, after a wrong password,
// names the service as the asker). The password goes to the engine only; remembering it is the
// engine's keyring storage, offered only where the engine has one.
//
// A proxy may turn a wrong answer down with 401 (tinyproxy does), which the engine takes for the
// service's own sign-in and does not get past within the run; so an answer is tried on the proxy
// first: a tunnel of our own to the same address through the same proxy (the answer in the
// proxy's address, as GIO's proxies take it), given up as soon as the proxy has let it through.
#include <libsoup/soup.h>

#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

struct SignIn;

// One trial of an answer; outlives the dialog when that goes first.
struct Trial {
  SignIn* sign_in;  // none once the dialog is gone
  ProxyCredential credential;
  bool through = false;  // the proxy let the tunnel through
  glib::Ref<SoupSession> session;
  glib::Ref<SoupMessage> message;
  glib::Ref<GCancellable> cancel{g_cancellable_new()};
};

struct SignIn {
  glib::Ref<WebKitAuthenticationRequest> request;
  GWeakRef view;  // the view may go while the dialog is up
  std::function<void(WebKitWebView*, std::optional<ProxyCredential>)> on_answer;
  GtkWidget* user = nullptr;
  GtkWidget* password = nullptr;
  GtkWidget* remember = nullptr;  // none when the engine cannot keep it
  GtkWidget* wrong = nullptr;
  GtkWidget* dialog = nullptr;
  std::string proxy, target;  // what to try an answer on; empty: hand it on untried
  Trial* trial = nullptr;
  gulong engine_cancelled = 0;
  bool answered = false;

  ~SignIn() {
    if (trial) {
      trial->sign_in = nullptr;
      g_cancellable_cancel(trial->cancel.get());
    }
    if (engine_cancelled) g_signal_handler_disconnect(request.get(), engine_cancelled);
    // Gone with its window unanswered: the engine must not wait for an answer for ever.
    if (!answered) webkit_authentication_request_cancel(request.get());
    g_weak_ref_clear(&view);
  }
};

GtkWidget* labelled_entry(GtkGrid* grid, int row, const char* label_text, GtkWidget* entry) {
  GtkWidget* label = gtk_label_new_with_mnemonic(label_text);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  gtk_widget_set_halign(label, GTK_ALIGN_END);
  gtk_widget_set_hexpand(entry, TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_grid_attach(grid, label, 0, row, 1, 1);
  gtk_grid_attach(grid, entry, 1, row, 1, 1);
  return entry;
}

void finish(SignIn* sign_in, std::optional<ProxyCredential> credential) {
  sign_in->answered = true;
  // Closed, Esc or 取消 is an answer too: the engine ends the load, and the window says why.
  glib::Ref<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&sign_in->view)));
  if (view)
    sign_in->on_answer(view.get(), std::move(credential));
  else
    webkit_authentication_request_cancel(sign_in->request.get());
  gtk_widget_destroy(sign_in->dialog);
}

void tried(Trial* trial, bool accepted) {
  SignIn* sign_in = trial->sign_in;
  sign_in->trial = nullptr;
  if (accepted) return finish(sign_in, trial->credential);
  gtk_widget_show(sign_in->wrong);
  gtk_widget_set_sensitive(sign_in->dialog, TRUE);
  gtk_editable_select_region(GTK_EDITABLE(sign_in->password), 0, -1);
  gtk_widget_grab_focus(sign_in->password);
}

// Tries the answer on the proxy; a proxy that cannot be asked (down, another failure) is left to
// the engine, which says what happened.
void try_answer(SignIn* sign_in, ProxyCredential credential) {
  auto* trial = new Trial{sign_in, std::move(credential)};
  glib::Chars user(g_uri_escape_string(trial->credential.user.c_str(), nullptr, FALSE));
  glib::Chars password(g_uri_escape_string(trial->credential.password.c_str(), nullptr, FALSE));
  const std::string proxy =
      "http://" + std::string(user.get()) + ":" + password.get() + "@" + sign_in->proxy;
  glib::Ref<GProxyResolver> resolver(g_simple_proxy_resolver_new(proxy.c_str(), nullptr));
  trial->session.reset(
      soup_session_new_with_options("proxy-resolver", resolver.get(), "timeout", 15, nullptr));
  trial->message.reset(soup_message_new("HEAD", sign_in->target.c_str()));
  if (!trial->message) {
    tried(trial, true);
    delete trial;
    return;
  }
  sign_in->trial = trial;
  gtk_widget_set_sensitive(sign_in->dialog, FALSE);
  // The handshake with the service starts once the tunnel is open: nothing is sent to the service
  // (a plain http address would get its HEAD).
  g_signal_connect(
      trial->message.get(), "network-event",
      G_CALLBACK(+[](SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
        auto* trial = static_cast<Trial*>(data);
        if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING) return;
        trial->through = true;
        g_cancellable_cancel(trial->cancel.get());
      }),
      trial);
  soup_session_send_async(
      trial->session.get(), trial->message.get(), G_PRIORITY_DEFAULT, trial->cancel.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Trial> trial(static_cast<Trial*>(data));
        glib::ErrorPtr error;
        glib::Ref<GInputStream> body(
            soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
        if (!trial->sign_in) return;  // the dialog is gone
        // Some proxies (tinyproxy) turn a wrong answer down with 401 rather than 407.
        const guint status = soup_message_get_status(trial->message.get());
        const bool refused =
            !trial->through && (status == SOUP_STATUS_PROXY_AUTHENTICATION_REQUIRED ||
                                status == SOUP_STATUS_UNAUTHORIZED);
        tried(trial.get(), !refused);
      },
      trial);
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* sign_in = static_cast<SignIn*>(data);
  if (sign_in->answered || sign_in->trial) return;
  if (response != GTK_RESPONSE_OK) return finish(sign_in, std::nullopt);
  ProxyCredential credential{
      gtk_entry_get_text(GTK_ENTRY(sign_in->user)),
      gtk_entry_get_text(GTK_ENTRY(sign_in->password)),
      sign_in->remember && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sign_in->remember))};
  if (sign_in->proxy.empty() || sign_in->target.empty())
    return finish(sign_in, std::move(credential));
  try_answer(sign_in, std::move(credential));
}

}  // namespace

void ask_proxy_sign_in(
    WebKitWebView* view, WebKitAuthenticationRequest* request, const std::string& proxy,
    const std::string& target, bool again,
    std::function<void(WebKitWebView*, std::optional<ProxyCredential>)> answered) {
  auto* sign_in = new SignIn{glib::add_ref(request), {}, std::move(answered)};
  // Only a proxy the engine named itself is tried (the service's own address is never one).
  if (webkit_authentication_request_is_for_proxy(request)) {
    sign_in->proxy = proxy;
    const std::string scheme = target.substr(0, target.find(':'));
    if (scheme == "https" || scheme == "http") sign_in->target = target;
  }
  g_weak_ref_init(&sign_in->view, view);

  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = sign_in->dialog = gtk_dialog_new_with_buttons(
      "代理服务器登录", gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "取消",
      GTK_RESPONSE_CANCEL, "登录", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_set_spacing(GTK_BOX(box), 10);
  const std::string question = "代理服务器 " + proxy + " 需要用户名和密码";
  GtkWidget* text = gtk_label_new(question.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  sign_in->wrong = gtk_label_new("用户名或密码不正确，请重新输入。");
  gtk_label_set_xalign(GTK_LABEL(sign_in->wrong), 0);
  gtk_box_pack_start(GTK_BOX(box), sign_in->wrong, FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  sign_in->user = labelled_entry(GTK_GRID(grid), 0, "用户名(_U)：", gtk_entry_new());
  sign_in->password = labelled_entry(GTK_GRID(grid), 1, "密码(_P)：", gtk_entry_new());
  gtk_entry_set_visibility(GTK_ENTRY(sign_in->password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(sign_in->password), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  if (webkit_authentication_request_can_save_credentials(request)) {
    sign_in->remember = gtk_check_button_new_with_mnemonic("记住密码(_R)");
    gtk_box_pack_start(GTK_BOX(box), sign_in->remember, FALSE, FALSE, 0);
  }
  if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
    if (const char* user = webkit_credential_get_username(proposed))
      gtk_entry_set_text(GTK_ENTRY(sign_in->user), user);
    webkit_credential_free(proposed);
  }
  // Whatever the user types goes where the cursor is: the name first, or the password when the
  // name is known.
  gtk_widget_grab_focus(gtk_entry_get_text_length(GTK_ENTRY(sign_in->user)) ? sign_in->password
                                                                            : sign_in->user);

  // The engine may give up on the request itself (the load was stopped): the question goes.
  sign_in->engine_cancelled = g_signal_connect_swapped(
      request, "cancelled", G_CALLBACK(+[](GtkWidget* dialog) {
        auto* sign_in = static_cast<SignIn*>(g_object_get_data(G_OBJECT(dialog), "qv-sign-in"));
        if (sign_in) sign_in->answered = true;
        gtk_widget_destroy(dialog);
      }),
      dialog);
  g_object_set_data_full(G_OBJECT(dialog), "qv-sign-in", sign_in,
                         [](gpointer data) { delete static_cast<SignIn*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), sign_in);
  gtk_widget_show_all(dialog);
  if (!again) gtk_widget_hide(sign_in->wrong);
}

}  // namespace qv::shell::gtk
