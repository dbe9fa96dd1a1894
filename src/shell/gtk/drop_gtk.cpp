// Files and links dropped on a window's view. The engine hands a drop to the page first; a page
// that takes it (an upload area) gets the files as it always did. A drop that no page takes
// makes the engine load what was dropped in place of the page, which would carry the window away
// from the service to a file:// address: those navigations are refused. The drop is reported to
// the window as its drag-and-drop event when the window's configuration asks for it.
#include <algorithm>
#include <vector>

#include "shell/gtk/gtk_parts.h"

namespace qv::shell::gtk {
namespace {

class DropWatch {
 public:
  DropWatch(WebKitWebView* view, bool report, std::function<void(WindowEvent&)> dispatch)
      : report_(report), dispatch_(std::move(dispatch)) {
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  }

 private:
  // The engine asks for the data while the drag moves over the view, and again at the drop.
  static void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer self_ptr) {
    auto* self = static_cast<DropWatch*>(self_ptr);
    glib::Strv uris(data ? gtk_selection_data_get_uris(data) : nullptr);
    self->offered_.clear();  // text or an image offers no files
    for (gchar** uri = uris.get(); uri && *uri; ++uri) self->offered_.emplace_back(*uri);
    if (self->dropping_) self->take_drop();
  }

  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self_ptr) {
    auto* self = static_cast<DropWatch*>(self_ptr);
    // The data seen while moving is what is dropped; should it come only now, it is reported
    // when it arrives.
    if (self->offered_.empty())
      self->dropping_ = true;
    else
      self->take_drop();
    return FALSE;  // the engine handles the drop itself
  }

  void take_drop() {
    dropping_ = false;
    dropped_ = offered_;
    if (!report_) return;
    std::vector<std::string> paths;
    for (const auto& uri : dropped_) {
      if (glib::Chars path{g_filename_from_uri(uri.c_str(), nullptr, nullptr)})
        paths.emplace_back(path.get());
    }
    if (paths.empty()) return;  // links and text are not files
    WindowEvent event(WindowEventKind::kDragDrop, std::move(paths));
    dispatch_(event);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<DropWatch*>(self_ptr);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return FALSE;
    // No page of this window is a local file; and what was just dropped is never loaded in
    // place of the page.
    glib::Chars scheme(g_uri_parse_scheme(uri));
    const bool file = scheme && g_ascii_strcasecmp(scheme.get(), "file") == 0;
    const bool dropped =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        std::find(self->dropped_.begin(), self->dropped_.end(), uri) != self->dropped_.end();
    if (!file && !dropped) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A drop leads to at most one load in place of the page, before the next page is there.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<DropWatch*>(self_ptr)->dropped_.clear();
  }

  bool report_;
  std::function<void(WindowEvent&)> dispatch_;
  std::vector<std::string> offered_;  // the URIs of the drag last seen over the view
  std::vector<std::string> dropped_;  // the URIs of the last drop, until the next page
  bool dropping_ = false;
};

}  // namespace

void attach_drop_handling(WebKitWebView* view, bool report,
                          std::function<void(WindowEvent&)> dispatch) {
  auto* watch = new DropWatch(view, report, std::move(dispatch));
  g_object_set_data_full(G_OBJECT(view), "qv-drop", watch,
                         [](gpointer data) { delete static_cast<DropWatch*>(data); });
}

}  // namespace qv::shell::gtk
