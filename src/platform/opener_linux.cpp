// The opener on Linux: GIO finds the desktop's default application for the URL's scheme (the
// same association `xdg-open` and the file managers use) and starts it with the URL as one
// argument of its own. No shell is involved anywhere, so no character of a URL can turn into a
// command.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>

#include "platform/glib_owners.h"
#include "platform/platform.h"

namespace qv::platform {
namespace {

// Startup notification lets the desktop hand the focus to the application that opens.
glib::Ref<GAppLaunchContext> launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return glib::Ref<GAppLaunchContext>(
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

Result<void> launch_default(const char* uri) {
  auto context = launch_context();
  glib::ErrorPtr error;
  if (!g_app_info_launch_default_for_uri(uri, context.get(), error.out()))
    return fail(error.message("no application opens this address"));
  return {};
}

constexpr int kFileManagerTimeoutMs = 5000;

// The desktop's file manager, asked over the session bus to show the item selected.
bool show_in_file_manager(const char* uri) {
  glib::Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const char* uris[] = {uri, nullptr};
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, nullptr));
  return reply != nullptr;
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
    glib::Ref<GFileInfo> info(g_file_query_info_finish(G_FILE(source), result, nullptr));
    if (!info) return job->finish(fail("no such file or folder: " + job->path_));
    job->item_uri_ = glib::text_of(glib::Chars(g_file_get_uri(job->file_.get())));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &RevealJob::on_bus, job.release());
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    glib::Ref<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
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
    glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    if (!reply) return open_folder(std::move(job));
    job->finish({});
  }

  // Without a file manager service: open the folder that holds the item.
  static void open_folder(std::unique_ptr<RevealJob> job) {
    glib::Ref<GFile> parent(g_file_get_parent(job->file_.get()));
    std::string target = job->item_uri_;
    if (parent) target = glib::text_of(glib::Chars(g_file_get_uri(parent.get())));
    auto context = launch_context();
    g_app_info_launch_default_for_uri_async(target.c_str(), context.get(), nullptr,
                                            &RevealJob::on_opened, job.release());
  }

  static void on_opened(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    glib::ErrorPtr error;
    if (g_app_info_launch_default_for_uri_finish(result, error.out())) return job->finish({});
    job->finish(fail(error.message("no application opens this address")));
  }

  void finish(Result<void> outcome) { done_(std::move(outcome)); }

  std::string path_;
  glib::Ref<GFile> file_;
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
  glib::Ref<GFile> file(g_file_new_for_path(path.c_str()));
  if (!g_file_query_exists(file.get(), nullptr)) return fail("no such file or folder: " + path);
  const std::string item = glib::text_of(glib::Chars(g_file_get_uri(file.get())));
  if (show_in_file_manager(item.c_str())) return {};
  // Without a file manager service: open the folder that holds the item.
  glib::Ref<GFile> parent(g_file_get_parent(file.get()));
  if (!parent) return launch_default(item.c_str());
  return launch_default(glib::text_of(glib::Chars(g_file_get_uri(parent.get()))).c_str());
}

}  // namespace qv::platform
