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

constexpr int kFileManagerTimeoutMs = 5000;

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
      G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &raw);
  if (!reply) {
    OwnedError error(raw);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// One reveal on its way: the item's check, the file manager's answer, and perhaps the folder's
// default handler, each answered from the loop; `done` runs exactly once, at the end.
class RevealJob {
 public:
  RevealJob(const std::string& path, RevealDone done)
      : path_(path), file_(g_file_new_for_path(path.c_str())), done_(std::move(done)) {}

  static void start(std::unique_ptr<RevealJob> job) {
    GFile* file = job->file_.get();
    g_file_query_info_async(file, G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE,
                            G_PRIORITY_DEFAULT, nullptr, &RevealJob::on_info, job.release());
  }

 private:
  static void on_info(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    GError* raw = nullptr;
    Owned<GFileInfo> info(g_file_query_info_finish(G_FILE(source), result, &raw));
    OwnedError error(raw);
    if (!info) return job->finish(fail("no such file or folder: " + job->path_));
    char* uri = g_file_get_uri(job->file_.get());
    job->item_uri_ = uri;
    g_free(uri);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &RevealJob::on_bus, job.release());
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    GError* raw = nullptr;
    Owned<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    OwnedError error(raw);
    if (!bus) return open_folder(std::move(job));
    const char* uris[] = {job->item_uri_.c_str(), nullptr};
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                           "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr,
                           &RevealJob::on_shown, job.release());
  }

  static void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
    OwnedError error(raw);
    if (!reply) return open_folder(std::move(job));
    g_variant_unref(reply);
    job->finish({});
  }

  // Without a file manager service: open the folder that holds the item.
  static void open_folder(std::unique_ptr<RevealJob> job) {
    Owned<GFile> parent(g_file_get_parent(job->file_.get()));
    std::string target = job->item_uri_;
    if (parent) {
      char* folder = g_file_get_uri(parent.get());
      target = folder;
      g_free(folder);
    }
    auto context = launch_context();
    g_app_info_launch_default_for_uri_async(target.c_str(), context.get(), nullptr,
                                            &RevealJob::on_opened, job.release());
  }

  static void on_opened(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    GError* raw = nullptr;
    const bool opened = g_app_info_launch_default_for_uri_finish(result, &raw);
    OwnedError error(raw);
    if (opened) return job->finish({});
    job->finish(fail(error ? error->message : "no application opens this address"));
  }

  void finish(Result<void> outcome) { done_(std::move(outcome)); }

  std::string path_;
  Owned<GFile> file_;
  std::string item_uri_;
  RevealDone done_;
};

}  // namespace

void reveal_item_in_dir_async(const std::string& path, RevealDone done) {
  if (!g_path_is_absolute(path.c_str())) return done(fail("not an absolute path: " + path));
  RevealJob::start(std::make_unique<RevealJob>(path, std::move(done)));
}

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
