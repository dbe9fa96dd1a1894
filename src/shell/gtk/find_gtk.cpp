// Find in page and printing of one WebKitGTK view. Ctrl+F opens the host's find strip in the
// strip above the view (GTK widgets outside the page, which no script can read or press); the
// engine's find controller searches and highlights. Ctrl+P runs the engine's print operation
// with the desktop's print dialog. As in browsers the page sees both keys first: the engine
// passes a key on to the view's later handlers only when the page did not take it.
#include <gdk/gdkkeysyms.h>

#include "core/find_count.h"
#include "core/recovery.h"
#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

constexpr const char* kFindKey = "qv-find-strip";
constexpr const char* kPrintingKey = "qv-printing";
constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

enum Response { kPrevious = 1, kNext = 2 };

enum class Key { kOther, kFind, kPrint, kNext, kPrevious, kEnter, kShiftEnter, kEscape };

Key key_of(const GdkEventKey* event) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (mods == GDK_CONTROL_MASK) {
    if (key == GDK_KEY_f) return Key::kFind;
    if (key == GDK_KEY_p) return Key::kPrint;
    return Key::kOther;
  }
  const bool shift = mods == GDK_SHIFT_MASK;
  if (mods != 0 && !shift) return Key::kOther;
  switch (key) {
    case GDK_KEY_F3:
      return shift ? Key::kPrevious : Key::kNext;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return shift ? Key::kShiftEnter : Key::kEnter;
    case GDK_KEY_Escape:
      return shift ? Key::kOther : Key::kEscape;
    default:
      return Key::kOther;
  }
}

// The program's own error page gets neither: it is the host's page, not the service's.
bool shows_error_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && recovery::is_error_page_url(uri);
}

// The print dialog runs a loop of its own: started from the main loop, not from inside the key
// event that the engine is still delivering, and one at a time per view.
void print_page(WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), kPrintingKey)) return;
  g_object_set_data(G_OBJECT(view), kPrintingKey, GINT_TO_POINTER(1));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) {
        auto* view = static_cast<WebKitWebView*>(data);
        // A view whose window went away in the meantime has nothing left to print.
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (GTK_IS_WINDOW(top)) {
          glib::Ref<WebKitPrintOperation> operation(webkit_print_operation_new(view));
          webkit_print_operation_run_dialog(operation.get(), GTK_WINDOW(top));
        }
        g_object_set_data(G_OBJECT(view), kPrintingKey, nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

class FindStrip {
 public:
  explicit FindStrip(WebKitWebView* view)
      : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
    // After the engine's own handler: only keys the page left alone arrive.
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_view_key), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_click), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(finder_, "found-text", G_CALLBACK(on_found), this);
    g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(on_not_found), this);
  }

  // Destroyed with the view (its data), when the view's signals and its find controller are
  // gone already.
  ~FindStrip() {
    if (bar_) {
      g_object_remove_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
      gtk_widget_destroy(bar_);
    }
  }

  FindStrip(const FindStrip&) = delete;
  FindStrip& operator=(const FindStrip&) = delete;

 private:
  bool is_open() const { return bar_ && gtk_widget_get_visible(bar_); }

  std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

  bool open() {
    if (!bar_ && !build()) return false;
    const bool was_open = is_open();
    gtk_widget_show_all(bar_);
    gtk_widget_grab_focus(entry_);  // selects the text, ready to be typed over
    if (!was_open && !text().empty()) search();
    return true;
  }

  void close() {
    if (!is_open()) return;
    const bool had_focus = gtk_widget_has_focus(entry_) ||
                           gtk_container_get_focus_child(GTK_CONTAINER(bar_)) != nullptr;
    count_.clear();
    webkit_find_controller_search_finish(finder_);
    gtk_widget_hide(bar_);
    show_count();
    if (had_focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  bool build() {
    GtkBox* area = host_bar_area(view_);
    if (!area) return false;
    bar_ = gtk_info_bar_new();
    g_object_add_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
    gtk_widget_set_name(bar_, kFindKey);
    auto* bar = GTK_INFO_BAR(bar_);
    gtk_info_bar_set_message_type(bar, GTK_MESSAGE_OTHER);
    gtk_info_bar_set_show_close_button(bar, TRUE);
    entry_ = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 28);
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "在页面中查找");
    atk_object_set_name(gtk_widget_get_accessible(entry_), "查找");
    label_ = gtk_label_new("");
    GtkWidget* content = gtk_info_bar_get_content_area(bar);
    gtk_container_add(GTK_CONTAINER(content), entry_);
    gtk_container_add(GTK_CONTAINER(content), label_);
    gtk_info_bar_add_button(bar, "上一个", kPrevious);
    gtk_info_bar_add_button(bar, "下一个", kNext);
    g_signal_connect(entry_, "changed", G_CALLBACK(on_changed), this);
    g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key), this);
    g_signal_connect(bar_, "response", G_CALLBACK(on_response), this);
    // Opened by the user's own key, never by a page: nothing to guard against.
    add_host_bar(area, bar, {GTK_RESPONSE_CLOSE, false, false, "查找"});
    return true;
  }

  // A search from the top of the document, so that its first match is the first one counted.
  void search() {
    count_.clear();
    const std::string wanted = text();
    if (wanted.empty()) {
      webkit_find_controller_search_finish(finder_);
      show_count();
      return;
    }
    // The engine searches from the start of the page's selection: a selection of the whole
    // page (after leaving any text field) makes that the top of the document.
    webkit_web_view_execute_editing_command(view_, "Unselect");
    webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    count_.asked(FindStep::kNew);
    webkit_find_controller_search(finder_, wanted.c_str(), kFindOptions, FindCount::kMaxMatches);
  }

  void step(FindStep direction) {
    if (text().empty()) return;
    if (count_.place_lost() || !count_.has_match()) return search();
    count_.asked(direction);
    if (direction == FindStep::kPrevious)
      webkit_find_controller_search_previous(finder_);
    else
      webkit_find_controller_search_next(finder_);
  }

  void show_count() {
    if (bar_) gtk_label_set_text(GTK_LABEL(label_), count_.text().c_str());
  }
  // Keys the strip takes wherever the keyboard focus is in the view or the strip.
  bool common_key(Key key) {
    switch (key) {
      case Key::kPrint:
        if (shows_error_page(view_)) return false;
        print_page(view_);
        return true;
      case Key::kNext:
      case Key::kPrevious:
        if (!is_open()) return false;
        step(key == Key::kNext ? FindStep::kNext : FindStep::kPrevious);
        return true;
      default:
        return false;
    }
  }

  static gboolean on_view_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<FindStrip*>(data);
    const Key key = key_of(event);
    if (key == Key::kFind) return !shows_error_page(self->view_) && self->open();
    return self->common_key(key);
  }

  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<FindStrip*>(data);
    switch (const Key key = key_of(event)) {
      case Key::kFind:
        gtk_editable_select_region(GTK_EDITABLE(self->entry_), 0, -1);
        return TRUE;
      case Key::kEnter:
      case Key::kShiftEnter:
        self->step(key == Key::kEnter ? FindStep::kNext : FindStep::kPrevious);
        return TRUE;
      case Key::kEscape:
        self->close();
        return TRUE;
      default:
        return self->common_key(key);
    }
  }

  static void on_response(GtkInfoBar*, gint response, gpointer data) {
    auto* self = static_cast<FindStrip*>(data);
    if (response == GTK_RESPONSE_CLOSE) return self->close();
    if (response == kPrevious || response == kNext)
      self->step(response == kNext ? FindStep::kNext : FindStep::kPrevious);
  }

  static void on_changed(GtkEditable*, gpointer data) { static_cast<FindStrip*>(data)->search(); }

  // A click in the page may move its selection, where the engine's next step starts.
  static gboolean on_view_click(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<FindStrip*>(data)->count_.lost_place();
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<FindStrip*>(data)->close();
  }

  static void on_found(WebKitFindController*, guint count, gpointer data) {
    auto* self = static_cast<FindStrip*>(data);
    self->count_.found(count);
    self->show_count();
  }

  static void on_not_found(WebKitFindController*, gpointer data) {
    auto* self = static_cast<FindStrip*>(data);
    self->count_.not_found();
    self->show_count();
  }

  WebKitWebView* view_;           // borrowed: this strip is the view's data and goes with it
  WebKitFindController* finder_;  // the view's own
  GtkWidget* bar_ = nullptr;      // in the host's strip; weak, the window may destroy it first
  GtkWidget* entry_ = nullptr;
  GtkWidget* label_ = nullptr;
  FindCount count_;
};

}  // namespace

void attach_find_and_print(GtkWebView& view) {
  g_object_set_data_full(G_OBJECT(view.view()), kFindKey, new FindStrip(view.view()),
                         [](gpointer data) { delete static_cast<FindStrip*>(data); });
}

}  // namespace qv::shell::gtk
