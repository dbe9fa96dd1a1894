// The opener on Linux: GIO finds the desktop's default application for the URL's scheme (the
// same association `xdg-open` and the file managers use) and starts it with the URL as one
// argument of its own. No shell is involved anywhere, so no character of a URL can turn into a
// command.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>

#include "platform/platform.h"

namespace qv::platform {
namespace {

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using OwnedError = std::unique_ptr<GError, GErrorDeleter>;

// Startup notification lets the desktop hand the focus to the application that opens.
Owned<GAppLaunchContext> launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return Owned<GAppLaunchContext>(
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

Result<void> launch_default(const char* uri) {
  auto context = launch_context();
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, context.get(), &raw)) {
    OwnedError error(raw);
    return fail(error ? error->message : "no application opens this address");
  }
  return {};
}

// The desktop's file manager, asked over the session bus to show the item selected.
bool show_in_file_manager(const char* uri) {
  GError* raw = nullptr;
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    OwnedError error(raw);
    return false;
  }
  const char* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  if (!reply) {
    OwnedError error(raw);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Result<void> open_url(const std::string& url) { return launch_default(url.c_str()); }

Result<void> reveal_item_in_dir(const std::string& path) {
  if (!g_path_is_absolute(path.c_str())) return fail("not an absolute path: " + path);
  Owned<GFile> file(g_file_new_for_path(path.c_str()));
  if (!g_file_query_exists(file.get(), nullptr)) return fail("no such file or folder: " + path);
  char* uri = g_file_get_uri(file.get());
  std::string item(uri);
  g_free(uri);
  if (show_in_file_manager(item.c_str())) return {};
  // Without a file manager service: open the folder that holds the item.
  Owned<GFile> parent(g_file_get_parent(file.get()));
  if (!parent) return launch_default(item.c_str());
  char* folder = g_file_get_uri(parent.get());
  std::string folder_uri(folder);
  g_free(folder);
  return launch_default(folder_uri.c_str());
}

}  // namespace qv::platform
