#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/runtime_dir.h"
#include "platform/unique_fd.h"

namespace qv::platform {

Result<std::string> private_runtime_dir(const std::string& app_id) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime && runtime[0] == '/'
                              ? std::string(runtime) + "/" + app_id
                              : "/tmp/" + app_id + "-" + std::to_string(getuid());
  auto failed = [&dir](const char* why) { return fail(dir + ": " + why); };
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failed(std::strerror(errno));
  // Checked through a descriptor of the folder itself, so a symlink or a folder put there by
  // someone else (in a shared /tmp) is never trusted.
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return failed(std::strerror(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return failed(std::strerror(errno));
  if (st.st_uid != getuid()) return failed("owned by another user");
  // Ours, only too open (made under another umask): close it to others.
  if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) return failed(std::strerror(errno));
  return dir;
}

}  // namespace qv::platform
