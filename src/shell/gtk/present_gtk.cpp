// Bringing a window forward so that the window manager gives it the focus. A window manager with
// focus-stealing prevention compares the request's time with the user's last action elsewhere:
// "no time" or the last event this program saw (perhaps long ago, the menu click of a tray host
// reaches us without one) can lose to that. A launch's startup id or activation token, or else
// the server's current time, is what a desktop accepts from a program acting for the user now.
#include <cstdlib>

#include "shell/gtk/gtk_parts.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace qv::shell::gtk {
namespace {

bool on_x11(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

// The id this display understands: X11 window managers know startup ids, Wayland compositors
// activation tokens.
std::string activation_id(GdkDisplay* display, const Activation& activation) {
  if (on_x11(display)) return activation.startup_id;
  return activation.token.empty() ? activation.startup_id : activation.token;
}

// A startup id ends in "_TIME<server time of the launching click>" when the launcher knew it.
guint32 time_in(const std::string& id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  const char* digits = id.c_str() + at + 5;
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits, &end, 10);
  return end != digits && *end == '\0' ? static_cast<guint32>(value) : GDK_CURRENT_TIME;
}

guint32 user_time(GtkWindow* window) {
  const guint32 event_time = gtk_get_current_event_time();
  if (event_time != GDK_CURRENT_TIME) return event_time;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
#endif
  (void)window;
  return GDK_CURRENT_TIME;
}

}  // namespace

void present_window(GtkWindow* window, const std::optional<Activation>& activation) {
  const std::string id =
      activation ? activation_id(gtk_widget_get_display(GTK_WIDGET(window)), *activation)
                 : std::string();
  guint32 time = GDK_CURRENT_TIME;
  if (!id.empty()) {
    // Names the launch on the window and, the window being mapped, ends the launcher's busy
    // cursor; on Wayland the token goes with the focus request.
    gtk_window_set_startup_id(window, id.c_str());
    time = time_in(id);
  }
  if (time == GDK_CURRENT_TIME) time = user_time(window);
  gtk_window_present_with_time(window, time);
}

void complete_startup(const Activation& activation) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  const std::string id = activation_id(display, activation);
  if (!id.empty()) gdk_display_notify_startup_complete(display, id.c_str());
}

}  // namespace qv::shell::gtk
