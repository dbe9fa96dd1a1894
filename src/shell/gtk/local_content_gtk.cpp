#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {

void register_local_content(WebKitWebContext*, const AppContext&) {}

}  // namespace qv::shell::gtk
