// The page's own questions (alert, confirm, prompt and the "leave this page?" of beforeunload)
// in dialogs of the host's, titled with the product's name and worded in Chinese: the engine's
// own say "JavaScript - <address>" in English. A page of another site than the service is named
// in the text, so its words are never taken for the service's. The dialogs are answered
// asynchronously (the engine waits for webkit_script_dialog_close), so no nested loop runs
// inside the engine's signal.
//
// Quitting asks each page through the engine's try-close: a page without a beforeunload handler
// (or one the user lets go) answers with the view's "close" signal, which then closes nothing;
// a page that asks puts its question here, with its window brought forward.
#include <utility>

#include "core/local_content.h"
#include "core/url.h"
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

constexpr const char* kLeaveKey = "qv-leave-question";
// A page that never answers (its process hung) cannot be asked: it is let go after this.
constexpr guint kUnansweredMs = 10000;

enum Answer { kStay = 1, kLeave = 2 };

// A quit's question to one view, until the page answers.
struct LeaveQuestion {
  std::function<void(bool)> answered;
  glib::SourceId timeout;
  bool dialog_open = false;
};

LeaveQuestion* question_of(WebKitWebView* view) {
  return static_cast<LeaveQuestion*>(g_object_get_data(G_OBJECT(view), kLeaveKey));
}

// Takes the question off the view and tells the quit.
void answer_question(WebKitWebView* view, bool left) {
  auto* question = question_of(view);
  if (!question) return;
  auto answered = std::move(question->answered);
  g_object_set_data(G_OBJECT(view), kLeaveKey, nullptr);  // frees it, its timeout too
  if (answered) answered(left);
}

// The site in the dialog's text where the page is not the service's own.
std::string foreign_site(App& app, WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  auto origin = uri ? origin_of(uri) : std::nullopt;
  if (origin && *origin == app.context().service_origin()) return {};
  if (uri && is_local_content_url(uri)) return {};
  return origin ? *origin : std::string(uri ? uri : "");
}

void bring_forward(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  present_window(window, std::nullopt);
}

class ScriptDialog {
 public:
  ScriptDialog(App& app, WebKitWebView* view, WebKitScriptDialog* dialog)
      : view_(view), dialog_(webkit_script_dialog_ref(dialog)) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    const std::string site = foreign_site(app, view);
    const std::string message = webkit_script_dialog_get_message(dialog);
    std::string primary = message, secondary;
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      primary = "要离开此页面吗？";
      secondary = "您在此页面上输入的内容可能不会保存。";
      if (!site.empty()) secondary = "来自 " + site + " 的网页：" + secondary;
    } else if (!site.empty()) {
      primary = "来自 " + site + " 的网页显示：";
      secondary = message;
    }
    dialog_widget_ = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", primary.c_str());
    g_object_add_weak_pointer(G_OBJECT(dialog_widget_),
                              reinterpret_cast<gpointer*>(&dialog_widget_));
    auto* box = GTK_DIALOG(dialog_widget_);
    gtk_window_set_title(GTK_WINDOW(box), app.context().config.identity.product_name.c_str());
    if (!secondary.empty())
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", secondary.c_str());
    switch (type) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        gtk_dialog_add_button(box, "确定", GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(box, GTK_RESPONSE_OK);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        entry_ = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry_), webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
        gtk_container_add(GTK_CONTAINER(area), entry_);
        gtk_widget_show(entry_);
      }
        [[fallthrough]];
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        gtk_dialog_add_button(box, "取消", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(box, "确定", GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(box, GTK_RESPONSE_OK);
        break;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // Staying is the safe answer: Enter or Esc keeps the typed work.
        gtk_dialog_add_button(box, "留下", kStay);
        gtk_dialog_add_button(box, "离开", kLeave);
        gtk_dialog_set_default_response(box, kStay);
        if (auto* question = question_of(view)) question->dialog_open = true;
        if (parent) bring_forward(parent);
        break;
    }
    g_signal_connect(box, "response", G_CALLBACK(on_response), this);
    gtk_widget_show(dialog_widget_);
    gtk_window_present(GTK_WINDOW(dialog_widget_));
  }

  ~ScriptDialog() {
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    if (dialog_widget_) {
      g_object_remove_weak_pointer(G_OBJECT(dialog_widget_),
                                   reinterpret_cast<gpointer*>(&dialog_widget_));
      gtk_widget_destroy(dialog_widget_);
    }
    webkit_script_dialog_unref(dialog_);
  }

  ScriptDialog(const ScriptDialog&) = delete;
  ScriptDialog& operator=(const ScriptDialog&) = delete;

 private:
  // Closed with a button, Esc or the window's close button (GTK_RESPONSE_DELETE_EVENT), or
  // destroyed with its window: whatever is not a yes is a no.
  static void on_response(GtkDialog*, gint response, gpointer data) {
    auto* self = static_cast<ScriptDialog*>(data);
    WebKitScriptDialog* dialog = self->dialog_;
    const bool yes = response == GTK_RESPONSE_OK || response == kLeave;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, yes);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Without an answer the page's prompt() returns null.
        if (yes)
          webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(self->entry_)));
        break;
    }
    WebKitWebView* view = self->view_;
    const bool leave_question =
        webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    webkit_script_dialog_close(dialog);
    // The user stayed: the quit ends here. A page let go answers with the view's close signal.
    if (leave_question && !yes && view) answer_question(view, false);
    delete self;
  }

  WebKitWebView* view_;  // weak
  WebKitScriptDialog* dialog_;
  GtkWidget* dialog_widget_ = nullptr;  // weak: its window may destroy it first
  GtkWidget* entry_ = nullptr;
};

// The engine's "Copy Link with Highlight" on selected text has no translation and nothing of the
// service needs it. It is an item of the engine's own kind (custom), and the program's own items
// (links_gtk.cpp) carry actions named "qv-…".
bool engine_custom_item(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_CUSTOM)
    return false;
  GAction* action = webkit_context_menu_item_get_gaction(item);
  const char* name = action ? g_action_get_name(action) : nullptr;
  return !name || !g_str_has_prefix(name, "qv-");
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next)
    if (engine_custom_item(WEBKIT_CONTEXT_MENU_ITEM(l->data)))
      webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(l->data));
  g_list_free(items);
  return FALSE;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer app) {
  new ScriptDialog(*static_cast<App*>(app), view, dialog);  // deletes itself once answered
  return TRUE;
}

// The page let go (no handler, or the user chose to leave): the quit goes on and the view stays.
void on_close(WebKitWebView* view, gpointer) {
  if (!question_of(view)) return;
  g_signal_stop_emission_by_name(view, "close");
  answer_question(view, true);
}

}  // namespace

void attach_script_dialogs(App& app, GtkWebView& view) {
  g_signal_connect(view.view(), "script-dialog", G_CALLBACK(on_script_dialog), &app);
  g_signal_connect(view.view(), "close", G_CALLBACK(on_close), nullptr);
  g_signal_connect_after(view.view(), "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

void ask_page_to_leave(WebKitWebView* view, std::function<void(bool)> left) {
  if (question_of(view)) return left(false);  // asked already: that question answers
  auto* question = new LeaveQuestion{std::move(left)};
  g_object_set_data_full(G_OBJECT(view), kLeaveKey, question, [](gpointer data) {
    auto* q = static_cast<LeaveQuestion*>(data);
    // The view went with its question open: nothing is left there to lose.
    if (q->answered) std::exchange(q->answered, nullptr)(true);
    delete q;
  });
  question->timeout.reset(g_timeout_add(
      kUnansweredMs,
      [](gpointer data) -> gboolean {
        auto* view = static_cast<WebKitWebView*>(data);
        auto* q = question_of(view);
        if (!q) return G_SOURCE_REMOVE;
        q->timeout.release();
        // A question on screen waits for the user; a page that said nothing is let go.
        if (!q->dialog_open) answer_question(view, true);
        return G_SOURCE_REMOVE;
      },
      view));
  webkit_web_view_try_close(view);
}

}  // namespace qv::shell::gtk
