// The proxy's sign-in as the host's own question: a dialog of the window in Chinese that names
// the proxy (the engine's own says "The site says: …" in English and, after a wrong password,
// names the service as the asker). The password goes to the engine only; remembering it is the
// engine's keyring storage, offered only where the engine has one.
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

struct SignIn {
  glib::Ref<WebKitAuthenticationRequest> request;
  GWeakRef view;  // the view may go while the dialog is up
  std::function<void(WebKitWebView*, std::optional<ProxyCredential>)> on_answer;
  GtkWidget* user = nullptr;
  GtkWidget* password = nullptr;
  GtkWidget* remember = nullptr;  // none when the engine cannot keep it
  gulong engine_cancelled = 0;
  bool answered = false;

  ~SignIn() {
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

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* sign_in = static_cast<SignIn*>(data);
  if (sign_in->answered) return;
  sign_in->answered = true;
  std::optional<ProxyCredential> credential;
  if (response == GTK_RESPONSE_OK)
    credential = ProxyCredential{
        gtk_entry_get_text(GTK_ENTRY(sign_in->user)),
        gtk_entry_get_text(GTK_ENTRY(sign_in->password)),
        sign_in->remember && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sign_in->remember))};
  // Closed, Esc or 取消 is an answer too: the engine ends the load, and the window says why.
  glib::Ref<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&sign_in->view)));
  if (view)
    sign_in->on_answer(view.get(), std::move(credential));
  else
    webkit_authentication_request_cancel(sign_in->request.get());
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void ask_proxy_sign_in(
    WebKitWebView* view, WebKitAuthenticationRequest* request, const std::string& proxy, bool again,
    std::function<void(WebKitWebView*, std::optional<ProxyCredential>)> answered) {
  auto* sign_in = new SignIn{glib::add_ref(request), {}, std::move(answered)};
  g_weak_ref_init(&sign_in->view, view);

  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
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
  if (again) {
    GtkWidget* wrong = gtk_label_new("用户名或密码不正确，请重新输入。");
    gtk_label_set_xalign(GTK_LABEL(wrong), 0);
    gtk_box_pack_start(GTK_BOX(box), wrong, FALSE, FALSE, 0);
  }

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
}

}  // namespace qv::shell::gtk
