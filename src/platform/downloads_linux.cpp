// Downloads on Linux: the XDG Downloads folder, files created with O_EXCL, and
// renameat2(RENAME_NOREPLACE) so that a name that exists is never replaced (link + unlink where
// the file system lacks it).
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/downloads.h"
#include "platform/downloads.h"
#include "platform/glib_owners.h"

namespace qv::platform {
namespace {

FileProblem problem_of(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return FileProblem::kNoPermission;
    case ENOENT:
    case ENOTDIR:
      return FileProblem::kFolderMissing;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileProblem::kDiskFull;
    case ENAMETOOLONG:
      return FileProblem::kNameTooLong;
    case EROFS:
      return FileProblem::kReadOnly;
    case EBUSY:
    case ETXTBSY:
      return FileProblem::kInUse;
    default:
      return FileProblem::kOther;
  }
}

NameStep step_of(int error) {
  if (error == 0) return {};
  if (error == EEXIST) return {true, std::nullopt};
  return {false, problem_of(error)};
}

// Less free room than this is a full disk: the engine's last write found none.
constexpr unsigned long long kNearlyFull = 64 * 1024;

class LinuxDownloadFiles final : public DownloadFiles {
 public:
  NameStep create_new(const std::string& folder, const std::string& name) override {
    int fd = open(path_in(folder, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return step_of(errno);
    close(fd);
    return {};
  }

  NameStep move_new(const std::string& from, const std::string& folder,
                    const std::string& name) override {
    std::string to = path_in(folder, name);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return step_of(errno);
    // A hard link fails on an existing name as well; then the temporary name goes.
    if (link(from.c_str(), to.c_str()) != 0) return step_of(errno);
    unlink(from.c_str());
    return {};
  }

  void remove(const std::string& path) override { g_unlink(path.c_str()); }

  bool exists(const std::string& path) override {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  std::optional<FileProblem> folder_problem(const std::string& folder,
                                            std::uint64_t size) override {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return problem_of(errno);
    if (!S_ISDIR(st.st_mode)) return FileProblem::kFolderMissing;
    if (access(folder.c_str(), W_OK | X_OK) != 0) return problem_of(errno);
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize <
            std::max<unsigned long long>(kNearlyFull, size))
      return FileProblem::kDiskFull;
    return std::nullopt;
  }
};

}  // namespace

std::string path_in(const std::string& folder, const std::string& name) {
  return glib::text_of(glib::Chars(g_build_filename(folder.c_str(), name.c_str(), nullptr)));
}

std::shared_ptr<DownloadFiles> make_download_files() {
  return std::make_shared<LinuxDownloadFiles>();
}

std::string downloads_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const char* home = g_get_home_dir();
  // GLib answers the home folder itself when no Downloads folder is set.
  if (xdg && *xdg && g_mkdir_with_parents(xdg, 0755) == 0 && g_file_test(xdg, G_FILE_TEST_IS_DIR))
    return xdg;
  return home;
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
