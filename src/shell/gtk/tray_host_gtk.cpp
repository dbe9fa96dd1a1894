// Whether anything on the desktop shows a tray icon: a StatusNotifierWatcher on the session bus
// (panels that speak StatusNotifierItem), or the owner of the screen's XEmbed system-tray
// selection (the older trays, where the program's XEmbed icon goes). Stock GNOME without an
// indicator extension has neither, and an icon made there is shown nowhere.
#include "shell/gtk/gtk_parts.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace qv::shell::gtk {

TrayHostWatch::TrayHostWatch(GDBusConnection* bus, std::function<void(bool)> changed)
    : changed_(std::move(changed)) {
  if (bus) {
    bus_ = glib::add_ref(bus);
    // The state at start, so a close right away already knows; the watch follows from here.
    glib::VariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (reply) {
      gboolean owned = FALSE;
      g_variant_get(reply.get(), "(b)", &owned);
      watcher_ = owned;
    }
    name_watch_.reset(g_bus_watch_name_on_connection(
        bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<TrayHostWatch*>(self)->set_watcher(true);
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<TrayHostWatch*>(self)->set_watcher(false);
        },
        this, nullptr));
  }
  watch_xembed();
}

TrayHostWatch::~TrayHostWatch() {
  name_watch_.reset();
  if (filtering_) gdk_window_remove_filter(nullptr, &TrayHostWatch::on_x_event, this);
}

bool TrayHostWatch::present() const { return watcher_ || xembed_owner_ != 0; }

void TrayHostWatch::set_watcher(bool present) {
  const bool before = this->present();
  watcher_ = present;
  report(before);
}

void TrayHostWatch::report(bool before) {
  if (present() != before && changed_) changed_(present());
}

void TrayHostWatch::watch_xembed() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  selection_ = XInternAtom(x, name.c_str(), False);
  manager_ = XInternAtom(x, "MANAGER", False);
  // A tray that starts announces itself with MANAGER on the root window to structure watchers.
  GdkWindow* root = gdk_screen_get_root_window(screen);
  gdk_window_set_events(
      root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
  gdk_window_add_filter(nullptr, &TrayHostWatch::on_x_event, this);
  filtering_ = true;
  follow_owner();
#endif
}

// Takes the selection's current owner and watches it for its end.
void TrayHostWatch::follow_owner() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  XGrabServer(x);  // the owner cannot go between asking and watching
  const ::Window owner = XGetSelectionOwner(x, selection_);
  if (owner != None) XSelectInput(x, owner, StructureNotifyMask);
  XUngrabServer(x);
  XFlush(x);
  // An owner gone meanwhile makes XSelectInput fail; it then counts as none.
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  xembed_owner_ = failed ? 0 : owner;
#endif
}

GdkFilterReturn TrayHostWatch::on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
#ifdef GDK_WINDOWING_X11
  auto* self = static_cast<TrayHostWatch*>(data);
  const auto* event = static_cast<XEvent*>(native);
  const bool announced = event->type == ClientMessage &&
                         event->xclient.message_type == self->manager_ &&
                         static_cast<Atom>(event->xclient.data.l[1]) == self->selection_;
  const bool ended = event->type == DestroyNotify && self->xembed_owner_ != 0 &&
                     event->xdestroywindow.window == self->xembed_owner_;
  if (announced || ended) {
    const bool before = self->present();
    self->follow_owner();
    self->report(before);
  }
#else
  (void)native;
  (void)data;
#endif
  return GDK_FILTER_CONTINUE;
}

}  // namespace qv::shell::gtk
