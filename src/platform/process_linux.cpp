/*
 * Reads the running executable's path from the /proc/self/exe link; a result that fills all 4096
 * bytes may be cut short, so it fails.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace qv::platform {

Result<std::string> executable_path() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail(std::strerror(errno));
  if (static_cast<size_t>(n) == buf.size()) return fail("executable path too long");
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace qv::platform
