#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {

void attach_bridge(App&, GtkWebView&, WebKitUserContentManager*) {}

}  // namespace qv::shell::gtk
