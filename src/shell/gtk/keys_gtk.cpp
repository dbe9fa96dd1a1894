// The window's own keys, for every window of the shell. The page sees each key first: the engine
// passes a key on only when the page did not take it (a field that uses a key keeps it, as with
// the find keys); a key typed in a host widget (the find entry) that the widget does not use
// reaches the window's handler. The mouse's back and forward buttons have no use in a page and go
// to the history at once.
//
// Alt+Left / Alt+Right are the exception: the engine's default for an arrow key (scrolling) counts
// as taking it, whether or not the page did, so the engine never passes them on. The page's own
// verdict is read instead: a listener in a script world of the host's own counts such keydowns
// and keeps the last; the host counts the presses it saw for the document and asks, in that
// world, whether the page cancelled the one it waits for (the engine may still hold the key back
// behind an earlier one when the question arrives, so the answer waits for the count). A key the
// top document never sees (the focus in a frame) is let go to the history after a moment.
//
// One table for every window key the host answers; the find strip's keys live with the strip
// (find_gtk.cpp).
#include <gdk/gdkkeysyms.h>

#include "core/exit_code.h"
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

enum class WindowKey { kNone, kBack, kForward, kClose, kQuit, kFullScreen };

// X11's buttons beyond the wheel: 8 back, 9 forward.
constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

constexpr const char* kWorld = "qv-keys";
constexpr const char* kSentKey = "qv-history-keys-sent";
constexpr const char* kRecorder = R"((function () {
  var keys = window.__qvHistoryKeys = {count: 0, last: null};
  addEventListener("keydown", function (e) {
    if (!e.altKey || (e.key !== "ArrowLeft" && e.key !== "ArrowRight")) return;
    keys.count++;
    keys.last = e;
  }, true);
  addEventListener("pageshow", function (e) { if (e.persisted) keys.count = 0; });
})();)";
// Answers whether the page cancelled its `n`th such key (false when it never came).
constexpr const char* kVerdict = R"(return new Promise(function (resolve) {
  var keys = window.__qvHistoryKeys, until = Date.now() + 500;
  (function check() {
    if (keys && keys.count >= n) return resolve(keys.last.defaultPrevented);
    if (Date.now() > until) return resolve(false);
    setTimeout(check, 10);
  })();
});)";

struct Binding {
  guint mods, key;
  WindowKey action;
  bool page_verdict;  // the engine keeps the key: the page's verdict decides
};

constexpr Binding kBindings[] = {
    {GDK_MOD1_MASK, GDK_KEY_Left, WindowKey::kBack, true},
    {GDK_MOD1_MASK, GDK_KEY_KP_Left, WindowKey::kBack, true},
    {GDK_MOD1_MASK, GDK_KEY_Right, WindowKey::kForward, true},
    {GDK_MOD1_MASK, GDK_KEY_KP_Right, WindowKey::kForward, true},
    {0, GDK_KEY_Back, WindowKey::kBack, false},  // keyboards' own history keys
    {0, GDK_KEY_Forward, WindowKey::kForward, false},
    {GDK_CONTROL_MASK, GDK_KEY_w, WindowKey::kClose, false},
    {GDK_CONTROL_MASK, GDK_KEY_q, WindowKey::kQuit, false},
    {0, GDK_KEY_F11, WindowKey::kFullScreen, false},
};

const Binding* binding_of(const GdkEventKey* event) {
  guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  // Where the keymap puts Meta on the Alt key (X servers commonly do), Alt reports both.
  if (mods & GDK_MOD1_MASK) mods &= ~GDK_META_MASK;
  const guint key = gdk_keyval_to_lower(event->keyval);
  for (const auto& b : kBindings)
    if (b.mods == mods && b.key == key) return &b;
  return nullptr;
}

bool go(WebKitWebView* view, bool back) {
  if (back ? !webkit_web_view_can_go_back(view) : !webkit_web_view_can_go_forward(view))
    return false;
  // The user's own step: the window rules let the host's loads through unasked.
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  WebKitBackForwardListItem* item = back ? webkit_back_forward_list_get_back_item(list)
                                         : webkit_back_forward_list_get_forward_item(list);
  if (const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr)
    expect_host_load(view, uri);
  if (back)
    webkit_web_view_go_back(view);
  else
    webkit_web_view_go_forward(view);
  return true;
}

void toggle_full_screen(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
    gtk_window_unfullscreen(window);
  else
    gtk_window_fullscreen(window);
}

struct WindowKeys {
  App& app;
  GtkWindow* window;
  WebKitWebView* view;  // the window's: the two go together
};

bool act(WindowKeys& keys, WindowKey action) {
  switch (action) {
    case WindowKey::kBack:
    case WindowKey::kForward:
      return go(keys.view, action == WindowKey::kBack);
    case WindowKey::kClose:
      // As the window's close button: `main` goes to the tray (or is minimised), a popup closes.
      gtk_window_close(keys.window);
      return true;
    case WindowKey::kQuit:
      keys.app.request_quit(kExitOk);
      return true;
    case WindowKey::kFullScreen:
      toggle_full_screen(keys.window);
      return true;
    case WindowKey::kNone:
      return false;
  }
  return false;
}

// Keys nobody took, on the view or the window.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& keys = *static_cast<WindowKeys*>(data);
  const Binding* b = binding_of(event);
  if (!b) return FALSE;
  // With the view focused, those are the page's to judge (on_view_key).
  if (b->page_verdict && gtk_window_get_focus(keys.window) == GTK_WIDGET(keys.view)) return FALSE;
  return act(keys, b->action);
}

// Every key for the view, before the engine has it.
gboolean on_view_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& keys = *static_cast<WindowKeys*>(data);
  const Binding* b = binding_of(event);
  if (!b || !b->page_verdict) return FALSE;
  GObject* view = G_OBJECT(keys.view);
  const int sent = GPOINTER_TO_INT(g_object_get_data(view, kSentKey)) + 1;
  g_object_set_data(view, kSentKey, GINT_TO_POINTER(sent));
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "n", "i", sent);
  webkit_web_view_call_async_javascript_function(
      keys.view, kVerdict, -1, g_variant_dict_end(&arguments), kWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer back) {
        auto* view = WEBKIT_WEB_VIEW(source);
        glib::Ref<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(view, result, nullptr));
        // No answer (the page went meanwhile): the key is nobody's to follow.
        if (!value || jsc_value_to_boolean(value.get())) return;
        (void)go(view, GPOINTER_TO_INT(back) != 0);
      },
      GINT_TO_POINTER(b->action == WindowKey::kBack ? 1 : 0));
  return FALSE;  // the page sees it
}

// A new document counts its keys from the start (one from the page cache too).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(view), kSentKey, nullptr);
}

gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button != kBackButton && event->button != kForwardButton) return FALSE;
  (void)go(WEBKIT_WEB_VIEW(widget), event->button == kBackButton);
  return TRUE;
}

void connect_keys(gpointer target, const char* signal, GCallback handler, WindowKeys keys,
                  GConnectFlags flags) {
  g_signal_connect_data(
      target, signal, handler, new WindowKeys(keys),
      [](gpointer data, GClosure*) { delete static_cast<WindowKeys*>(data); }, flags);
}

}  // namespace

void attach_window_keys(App& app, GtkWindow* window, WebKitWebView* view) {
  const WindowKeys keys{app, window, view};
  // After the engine's own handler on the view: only keys the page left alone arrive there. After
  // the window's default too, for keys that a host widget with the focus (the find entry) left.
  // A key taken on the view never reaches the window's handler.
  connect_keys(view, "key-press-event", G_CALLBACK(on_key), keys, G_CONNECT_AFTER);
  connect_keys(window, "key-press-event", G_CALLBACK(on_key), keys, G_CONNECT_AFTER);
  connect_keys(view, "key-press-event", G_CALLBACK(on_view_key), keys, GConnectFlags(0));
  // Before the engine: the page has no use for these buttons.
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* recorder = webkit_user_script_new_for_world(
      kRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, recorder);
  webkit_user_script_unref(recorder);
}

}  // namespace qv::shell::gtk
