// Launch at login on Linux: an XDG autostart entry, written through the POSIX file system.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/launch_at_login_xdg.h"
#include "platform/platform.h"
#include "platform/unique_fd.h"

namespace qv::platform {
namespace {

// Builds the Linux launch-at-login control. make_launch_at_login finds the autostart folder from
// XDG_CONFIG_HOME or the home folder, then gives an xdg::LaunchAtLoginEntry a PosixFileSystem that
// reads, atomically replaces and removes the entry named after the identifier. Without a folder it
// returns NoHome, whose every operation fails with one message. Writing creates missing folders
// with mode 0700, writes a temporary file beside the target, syncs it and renames it over the
// entry, so a reader sees either the old file or the new one. Each errno becomes an error through
// strerror.
Error system_error(int err) { return fail(std::strerror(err)); }

// The text before the last slash: "/a/b" gives "/a", "/a" gives "/" and "name" gives ".". Both "/"
// and "." are their own parent, which ends make_dirs' recursion.
std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Like `mkdir -p`, new folders private to the user as the XDG layout asks.
int make_dirs(const std::string& dir) {
  // An existing path ends the walk: a folder succeeds and anything else gives ENOTDIR. Any stat
  // error other than ENOENT is returned unchanged.
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::string parent = parent_of(dir);
  if (parent != dir) {
    if (int err = make_dirs(parent)) return err;
  }
  // EEXIST counts as success, since another process may make the folder between the stat and here.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

class PosixFileSystem final : public xdg::FileSystem {
 public:
  Result<std::optional<std::string>> read_file(const std::string& path) override {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      // A missing file is an empty optional, not an error, so the caller can tell "no entry" from
      // a failed read.
      if (errno == ENOENT) return std::optional<std::string>{};
      return system_error(errno);
    }
    std::string bytes;
    char chunk[4096];
    for (;;) {
      ssize_t n = read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return system_error(errno);
      if (n == 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
    return std::optional<std::string>(std::move(bytes));
  }

  Result<void> write_file_atomically(const std::string& path, std::string_view bytes) override {
    const std::string dir = parent_of(path);
    if (int err = make_dirs(dir)) return system_error(err);
    // mkostemp replaces the six X's in place, so temp then holds the real name for unlink and
    // rename. Keeping the temporary in the target's folder keeps the rename on one file system.
    std::string temp = path + ".XXXXXX";
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return system_error(errno);
    // Every failure after the temporary exists removes it, so no half-written file is left beside
    // the entry.
    auto failed = [&](int err) -> Result<void> {
      unlink(temp.c_str());
      return system_error(err);
    };
    // mkostemp creates the file as 0600; the entry is made readable by others.
    if (fchmod(fd.get(), 0644) != 0) return failed(errno);
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errno);
      done += static_cast<size_t>(n);
    }
    // On disk before it takes the entry's name, so a crash leaves the old entry or the new one.
    if (fsync(fd.get()) != 0) return failed(errno);
    // A failed close counts as a failed write, before the temporary can replace the entry.
    if (fd.close_checked() != 0) return failed(errno);
    if (rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
    UniqueFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) (void)fsync(dir_fd.get());  // the rename itself; best effort
    return {};
  }

  Result<bool> remove_file(const std::string& path) override {
    // True when a file was removed, false when there was none; only other errors fail.
    if (unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return system_error(errno);
  }
};

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> home_dir() {
  // An unset or empty HOME falls back to the password database entry for the real user ID.
  if (auto home = env("HOME"); home && !home->empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

// Stands in when no autostart folder can be found, so start-up goes on and only the user's request
// reports the problem.
class NoHome final : public LaunchAtLogin {
 public:
  Result<bool> is_enabled() override { return fail(kMessage); }
  Result<void> enable() override { return fail(kMessage); }
  Result<void> disable() override { return fail(kMessage); }

 private:
  static constexpr const char* kMessage = "no home folder for the autostart entry";
};

}  // namespace

Result<std::unique_ptr<LaunchAtLogin>> make_launch_at_login(const AppContext& context,
                                                            const std::string& executable) {
  auto dir = xdg::launch_at_login_dir(env("XDG_CONFIG_HOME"), home_dir());
  // Only a missing executable path ends start-up; without a home folder the operations fail.
  if (!dir) return std::unique_ptr<LaunchAtLogin>(std::make_unique<NoHome>());
  const auto& identity = context.config.identity;
  return std::unique_ptr<LaunchAtLogin>(std::make_unique<xdg::LaunchAtLoginEntry>(
      std::make_shared<PosixFileSystem>(), *dir + "/" + identity.identifier + ".desktop",
      identity.product_name, executable));
}

// The same POSIX file system for other callers, with no autostart folder attached.
std::shared_ptr<xdg::FileSystem> make_file_system() { return std::make_shared<PosixFileSystem>(); }

}  // namespace qv::platform
