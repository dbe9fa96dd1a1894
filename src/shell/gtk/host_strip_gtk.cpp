// The strip of the host's bars above a window's view, and how its bars meet the pointer, the
// keyboard and screen readers. A bar that a page made appear (a question, a download's notice)
// must not be answered by input meant for the page: for its first half second, and again for
// half a second whenever its buttons move, its buttons take no click and no key, and it never
// appears with its buttons under the pointer. Every bar is a notification to assistive
// technologies, named by its text; F6 / Shift+F6 go round the page and the showing bars; Esc in a
// bar closes it or gives its safe answer; a bar that goes with the focus gives it back to the page.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

constexpr const char* kStripKey = "qv-host-strip";
constexpr const char* kBarKey = "qv-host-bar";
constexpr guint kGuardMs = 500;
// A key pressed in the window this recently means the user is typing there.
constexpr gint64 kTypingUs = 1000 * 1000;
// How far around its buttons the pointer keeps a new bar's buttons away.
constexpr int kPointerMargin = 12;
constexpr const char* kReachHint = "按 F6 前往";
constexpr const char* kCloseName = "关闭";

bool inside(GtkWidget* widget, GtkWidget* container) {
  return widget && (widget == container || gtk_widget_is_ancestor(widget, container));
}

// Every button of a bar, its internal close button included.
void buttons_of(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (GTK_IS_BUTTON(widget)) {
    out.push_back(widget);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        buttons_of(child, *static_cast<std::vector<GtkWidget*>*>(data));
      },
      &out);
}

GtkWidget* first_label(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  glib::ListPtr children(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* c = children.get(); c; c = c->next)
    if (GtkWidget* found = first_label(GTK_WIDGET(c->data))) return found;
  return nullptr;
}

// One bar of the strip; the bar's data, so it goes with the bar.
class StripBar {
 public:
  StripBar(GtkInfoBar* bar, HostBarOptions options) : bar_(GTK_WIDGET(bar)), options_(options) {
    AtkObject* accessible = gtk_widget_get_accessible(bar_);
    atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
    atk_object_set_description(accessible, kReachHint);
    if (options_.name) {
      atk_object_set_name(accessible, options_.name);
    } else if ((text_ = first_label(gtk_info_bar_get_content_area(bar)))) {
      // Reachable by F6 and Tab, so a reader can read it again and the keyboard can stop on it
      // without pressing anything.
      gtk_label_set_selectable(GTK_LABEL(text_), TRUE);
      text_changed_ =
          std::make_unique<glib::Connection>(text_, "notify::label", G_CALLBACK(on_text), this);
      name();
    }
    g_signal_connect(bar_, "map", G_CALLBACK(on_map), this);
    g_signal_connect(bar_, "size-allocate", G_CALLBACK(on_allocate), this);
    // This goes with the bar's data, after the bar and its children are destroyed.
    g_signal_connect(bar_, "destroy", G_CALLBACK(on_destroy), this);
  }
  StripBar(const StripBar&) = delete;
  StripBar& operator=(const StripBar&) = delete;

  const HostBarOptions& options() const { return options_; }
  // Its buttons take no input yet, and neither does its Esc.
  bool guarding() const { return static_cast<bool>(guard_end_); }
  GtkWidget* text() const { return text_; }

 private:
  void name() {
    atk_object_set_name(gtk_widget_get_accessible(bar_), gtk_label_get_text(GTK_LABEL(text_)));
  }

  // Buttons come and go with a bar's state (a download's notice): each is named when the bar
  // shows or moves, the icon-only close button by what it does.
  void name_buttons() {
    std::vector<GtkWidget*> buttons;
    buttons_of(bar_, buttons);
    for (GtkWidget* b : buttons)
      if (!gtk_button_get_label(GTK_BUTTON(b)))
        atk_object_set_name(gtk_widget_get_accessible(b), kCloseName);
  }

  void guard() {
    if (!options_.guarded) return;
    set_buttons_sensitive(false);
    guard_end_.reset(g_timeout_add(kGuardMs, on_guard_end, this));
  }

  void set_buttons_sensitive(bool sensitive) {
    // The action area holds the answers; the close button sits beside it. A button added to the
    // action area meanwhile takes its state from it.
    GtkWidget* actions = gtk_info_bar_get_action_area(GTK_INFO_BAR(bar_));
    gtk_widget_set_sensitive(actions, sensitive);
    std::vector<GtkWidget*> buttons;
    buttons_of(bar_, buttons);
    for (GtkWidget* b : buttons)
      if (!inside(b, actions)) gtk_widget_set_sensitive(b, sensitive);
  }

  static gboolean on_guard_end(gpointer data) {
    auto* self = static_cast<StripBar*>(data);
    self->guard_end_.release();
    self->set_buttons_sensitive(true);
    return G_SOURCE_REMOVE;
  }

  // Shown: put where no button lands under the pointer, guarded, and announced by the toolkit's
  // notification role as it shows.
  static void on_map(GtkWidget*, gpointer data) {
    auto* self = static_cast<StripBar*>(data);
    self->last_y_ = -1;
    self->order_buttons();
    self->name_buttons();
    if (self->options_.guarded) self->keep_buttons_from_pointer();
    self->guard();
  }

  // The bar's height and place are not known before its first layout, which comes after it
  // shows: they are reckoned from what its strip holds and what it asks for.
  void keep_buttons_from_pointer() {
    GtkWidget* area = gtk_widget_get_parent(bar_);
    GtkWidget* top = gtk_widget_get_toplevel(bar_);
    GdkWindow* window = gtk_widget_get_window(top);
    if (!area || !window || !GTK_IS_WINDOW(top)) return;
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    int px = 0, py = 0;
    gdk_window_get_device_position(window, pointer, &px, &py, nullptr);
    GtkAllocation strip;
    gtk_widget_get_allocation(area, &strip);
    int ax = 0, ay = 0;
    if (!gtk_widget_translate_coordinates(area, top, 0, 0, &ax, &ay)) return;
    int y = ay;
    glib::ListPtr bars(gtk_container_get_children(GTK_CONTAINER(area)));
    for (GList* b = bars.get(); b && b->data != bar_; b = b->next) {
      if (!gtk_widget_get_visible(GTK_WIDGET(b->data))) continue;
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(b->data), &a);
      y += std::max(a.height, 0);
    }
    int height = 0, buttons_width = 0;
    gtk_widget_get_preferred_height_for_width(bar_, strip.width, nullptr, &height);
    std::vector<GtkWidget*> buttons;
    buttons_of(bar_, buttons);
    for (GtkWidget* b : buttons) {
      if (!gtk_widget_get_visible(b)) continue;
      int w = 0;
      gtk_widget_get_preferred_width(b, nullptr, &w);
      buttons_width += w + kPointerMargin;
    }
    const int right = ax + strip.width;
    const bool under = py >= y - kPointerMargin && py <= y + height + kPointerMargin &&
                       px >= right - buttons_width - kPointerMargin && px <= right;
    if (!under) return;
    // The buttons go to the bar's other end, the text to where they were.
    GtkWidget* actions = gtk_info_bar_get_action_area(GTK_INFO_BAR(bar_));
    GtkWidget* row = gtk_widget_get_parent(actions);
    if (!GTK_IS_BOX(row)) return;
    gtk_box_reorder_child(GTK_BOX(row), actions, 0);
    for (GtkWidget* b : buttons)
      if (!inside(b, actions) && gtk_widget_get_parent(b) == row)
        gtk_box_reorder_child(GTK_BOX(row), b, 0);
  }

  // A bar above that goes moves this one up: its buttons are where others just were.
  static void on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto* self = static_cast<StripBar*>(data);
    self->order_buttons();
    const int before = std::exchange(self->last_y_, allocation->y);
    if (before >= 0 && before != allocation->y) {
      self->name_buttons();
      self->guard();
    }
  }

  // The toolkit packs a bar's answers from its end, which lists them to readers and to Tab in
  // the reverse of their order on screen: packed from the start, the two agree.
  void order_buttons() {
    GtkWidget* actions = gtk_info_bar_get_action_area(GTK_INFO_BAR(bar_));
    glib::ListPtr children(gtk_container_get_children(GTK_CONTAINER(actions)));
    std::vector<GtkWidget*> ends;
    for (GList* c = children.get(); c; c = c->next) {
      GtkPackType pack = GTK_PACK_START;
      gtk_box_query_child_packing(GTK_BOX(actions), GTK_WIDGET(c->data), nullptr, nullptr, nullptr,
                                  &pack);
      if (pack == GTK_PACK_END) ends.push_back(GTK_WIDGET(c->data));
    }
    // Listed last-packed first: each goes to the start, the earliest packed ending up first.
    for (GtkWidget* b : ends) {
      gtk_box_set_child_packing(GTK_BOX(actions), b, FALSE, FALSE, 0, GTK_PACK_START);
      gtk_box_reorder_child(GTK_BOX(actions), b, 0);
    }
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<StripBar*>(data);
    self->guard_end_.reset();
    self->text_changed_.reset();
    self->text_ = nullptr;
  }

  static void on_text(GObject*, GParamSpec*, gpointer data) {
    static_cast<StripBar*>(data)->name();
  }

  GtkWidget* bar_;
  GtkWidget* text_ = nullptr;  // the bar's
  std::unique_ptr<glib::Connection> text_changed_;
  HostBarOptions options_;
  glib::SourceId guard_end_;
  int last_y_ = -1;
};

StripBar* strip_bar(GtkWidget* bar) {
  return bar ? static_cast<StripBar*>(g_object_get_data(G_OBJECT(bar), kBarKey)) : nullptr;
}

// The keys and focus of one window's strip; the strip box's data, so it goes with the window.
class Strip {
 public:
  Strip(GtkWindow* window, GtkWidget* bars, GtkWidget* view)
      : window_(window),
        bars_(bars),
        view_(view),
        keys_(window, "key-press-event", G_CALLBACK(on_key), this),
        focus_(window, "set-focus", G_CALLBACK(on_set_focus), this) {}
  Strip(const Strip&) = delete;
  Strip& operator=(const Strip&) = delete;

  // A question that appears takes the focus, unless the user is typing: then the keys go on
  // to where they went, and F6 reaches it.
  void offer_focus(GtkWidget* bar) {
    StripBar* state = strip_bar(bar);
    if (!state || !state->options().takes_focus || !state->text()) return;
    GtkWidget* focus = gtk_window_get_focus(window_);
    if (GTK_IS_EDITABLE(focus) || g_get_monotonic_time() - last_key_ < kTypingUs) return;
    gtk_widget_grab_focus(state->text());
  }

 private:
  std::vector<GtkWidget*> showing() const {
    std::vector<GtkWidget*> out;
    glib::ListPtr children(gtk_container_get_children(GTK_CONTAINER(bars_)));
    for (GList* c = children.get(); c; c = c->next)
      if (gtk_widget_get_mapped(GTK_WIDGET(c->data)) && strip_bar(GTK_WIDGET(c->data)))
        out.push_back(GTK_WIDGET(c->data));
    return out;
  }

  GtkWidget* bar_of(GtkWidget* widget) const {
    for (GtkWidget* bar : showing())
      if (inside(widget, bar)) return bar;
    return nullptr;
  }

  // The page, then the bars from the top; the page is where the focus is in neither.
  void cycle(int step) {
    std::vector<GtkWidget*> stops{view_};
    for (GtkWidget* bar : showing()) stops.push_back(bar);
    const int n = static_cast<int>(stops.size());
    GtkWidget* focus = gtk_window_get_focus(window_);
    int at = 0;
    for (int i = 1; i < n; ++i)
      if (inside(focus, stops[i])) at = i;
    for (int tried = 1; tried <= n; ++tried) {
      const int next = ((at + step * tried) % n + n) % n;
      if (next == 0) {
        gtk_widget_grab_focus(view_);
        return;
      }
      // From outside the bar, its first stop in screen order.
      if (inside(focus, stops[next])) gtk_window_set_focus(window_, nullptr);
      if (gtk_widget_child_focus(stops[next], GTK_DIR_TAB_FORWARD)) return;
    }
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<Strip*>(data);
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval == GDK_KEY_F6 && (mods == 0 || mods == GDK_SHIFT_MASK)) {
      self->cycle(mods == GDK_SHIFT_MASK ? -1 : 1);
      return TRUE;
    }
    if (event->keyval == GDK_KEY_Escape && mods == 0) {
      GtkWidget* bar = self->bar_of(gtk_window_get_focus(self->window_));
      StripBar* state = strip_bar(bar);
      if (state && state->options().escape_response) {
        if (!state->guarding())
          gtk_info_bar_response(GTK_INFO_BAR(bar), *state->options().escape_response);
        return TRUE;
      }
    }
    if (!event->is_modifier) self->last_key_ = g_get_monotonic_time();
    return FALSE;
  }

  // The focused widget of a bar goes (the bar answered, closed or rebuilt): the focus goes on
  // to what is left of the bar, else back to the page, which gives it to the element that had
  // it. Settled from the loop, once the bar is gone.
  static void on_set_focus(GtkWindow* window, GtkWidget* next, gpointer data) {
    auto* self = static_cast<Strip*>(data);
    GtkWidget* old = gtk_window_get_focus(window);
    if (next || !old || !inside(old, self->bars_)) return;
    self->left_ = glib::add_ref(self->bar_of(old));
    self->hand_back_.reset(g_idle_add(on_hand_back, self));
  }

  static gboolean on_hand_back(gpointer data) {
    auto* self = static_cast<Strip*>(data);
    self->hand_back_.release();
    auto left = std::move(self->left_);
    if (gtk_window_get_focus(self->window_)) return G_SOURCE_REMOVE;
    if (left && gtk_widget_get_mapped(left.get()) && inside(left.get(), self->bars_) &&
        gtk_widget_child_focus(left.get(), GTK_DIR_TAB_FORWARD))
      return G_SOURCE_REMOVE;
    gtk_widget_grab_focus(self->view_);
    return G_SOURCE_REMOVE;
  }

  GtkWindow* window_;
  GtkWidget* bars_;
  GtkWidget* view_;
  glib::Connection keys_, focus_;
  gint64 last_key_ = 0;
  glib::Ref<GtkWidget> left_;  // the bar the focus left
  glib::SourceId hand_back_;
};

}  // namespace

void attach_host_strip(GtkWindow* window, GtkWidget* bars, GtkWidget* view) {
  // A bar's text takes the focus to be read, not to be copied: it shows no selection then. The
  // program's only selectable labels are these.
  if (GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window)))
    g_object_set(settings, "gtk-label-select-on-focus", FALSE, nullptr);
  g_object_set_data_full(G_OBJECT(bars), kStripKey, new Strip(window, bars, view),
                         [](gpointer data) { delete static_cast<Strip*>(data); });
}

void add_host_bar(GtkBox* area, GtkInfoBar* bar, HostBarOptions options) {
  g_object_set_data_full(G_OBJECT(bar), kBarKey, new StripBar(bar, options),
                         [](gpointer data) { delete static_cast<StripBar*>(data); });
  if (options.takes_focus) {
    // After the bar's own map handler: the focus goes to a bar laid out and guarded.
    g_signal_connect_after(bar, "map", G_CALLBACK(+[](GtkWidget* bar, gpointer area) {
                             auto* strip =
                                 static_cast<Strip*>(g_object_get_data(G_OBJECT(area), kStripKey));
                             if (strip) strip->offer_focus(bar);
                           }),
                           area);
  }
  gtk_box_pack_start(area, GTK_WIDGET(bar), FALSE, FALSE, 0);
}

}  // namespace qv::shell::gtk
