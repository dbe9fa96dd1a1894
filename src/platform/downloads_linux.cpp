// Downloads on Linux: the XDG Downloads folder, and renameat2(RENAME_NOREPLACE) so that a name
// that exists is never replaced (link + unlink where the file system lacks it).
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/downloads.h"
#include "platform/downloads.h"
#include "platform/glib_owners.h"

namespace qv::platform {
namespace {

std::string join(const std::string& folder, const std::string& name) {
  return glib::text_of(glib::Chars(g_build_filename(folder.c_str(), name.c_str(), nullptr)));
}

// 0, or the errno of the move.
int move_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A hard link fails on an existing name as well; then the temporary name goes.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

}  // namespace

std::string downloads_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const char* home = g_get_home_dir();
  // GLib answers the home folder itself when no Downloads folder is set.
  if (xdg && *xdg && g_mkdir_with_parents(xdg, 0755) == 0 && g_file_test(xdg, G_FILE_TEST_IS_DIR))
    return xdg;
  return home;
}

bool name_taken(const std::string& folder, const std::string& name) {
  struct stat st;
  return lstat(join(folder, name).c_str(), &st) == 0 || errno != ENOENT;
}

Result<std::string> move_without_replacing(const std::string& from, const std::string& folder,
                                           const std::string& wanted) {
  auto taken = [&](const std::string& n) { return name_taken(folder, n); };
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string to = join(folder, free_download_name(wanted, taken));
    int error = move_no_replace(from, to);
    if (error == 0) return to;
    if (error != EEXIST)
      return fail(std::string("cannot move the download into place: ") + std::strerror(error));
    // Somebody took the name between the look and the move: look again.
  }
  return fail("no free name for " + wanted);
}

void remove_partial(const std::string& path) {
  if (!path.empty()) g_unlink(path.c_str());
}

bool opens_as_program(const std::string& path) {
  gboolean uncertain = FALSE;
  glib::Chars type(g_content_type_guess(path.c_str(), nullptr, 0, &uncertain));
  // The name says nothing: look at the first bytes, as the desktop's file manager would.
  guchar head[512];
  gsize got = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  glib::Chars by_content(g_content_type_guess(nullptr, head, got, nullptr));
  bool runs = g_content_type_can_be_executable(type.get()) &&
              !g_content_type_is_a(type.get(), "text/plain");
  runs = runs || (got && g_content_type_can_be_executable(by_content.get()) &&
                  !g_content_type_is_a(by_content.get(), "text/plain"));
  return runs || runs_as_program(path.substr(path.rfind('/') + 1));
}

}  // namespace qv::platform
