// Files in memory for the launch-at-login entry rules; paths in the failure sets fail with the
// message a system would give.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/launch_at_login_xdg.h"

namespace qv::test {

class MemoryFileSystem final : public xdg::FileSystem {
 public:
  Result<std::optional<std::string>> read_file(const std::string& path) override {
    log.push_back("read " + path);
    if (unreadable.count(path)) return fail("Permission denied");
    auto it = files.find(path);
    if (it == files.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  Result<void> write_file_atomically(const std::string& path, std::string_view bytes) override {
    log.push_back("write " + path);
    if (unwritable.count(path)) return fail("Not a directory");
    files[path] = std::string(bytes);
    return {};
  }
  Result<bool> remove_file(const std::string& path) override {
    log.push_back("remove " + path);
    if (unwritable.count(path)) return fail("Read-only file system");
    return files.erase(path) > 0;
  }

  std::map<std::string, std::string> files;
  std::set<std::string> unreadable, unwritable;
  std::vector<std::string> log;
};

}  // namespace qv::test
