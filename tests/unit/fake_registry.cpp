/*
 * Implements the in-memory registry and the key handles it hands out. `open` and `create` return a
 * `FakeKey` that points back into the registry's `keys` map, so writes through a key become
 * visible to `get` and to later opens. Every call appends a log line before it checks anything, so
 * even refused or failing calls appear in `log`. Checks then run in a fixed order: broken keys
 * first, then a missing key, then write denial. Errors carry the text "system message N", the same
 * text `FakeRegistry::message` returns.
 */
#include "fake_registry.h"

#include "core/launch_at_login_registry.h"

namespace qv::test {

using registry::Access;

// Every hive other than the local machine is logged as "HKCU".
std::string hive_name(registry::Hive hive) {
  return hive == registry::Hive::kLocalMachine ? "HKLM" : "HKCU";
}

// Only the two known key paths get short names; any other path appears verbatim in log lines.
std::string key_name(std::string_view path) {
  if (path == kRunKey) return "Run";
  if (path == kApprovalKey) return "Approved";
  return std::string(path);
}

namespace {

std::string access_name(Access access) {
  switch (access) {
    case Access::kRead:
      return "read";
    case Access::kWrite:
      return "write";
    case Access::kReadWrite:
      return "read+write";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// Builds the same message text as `FakeRegistry::message` for the code, so tests can compare
// errors from either source.
Error error_of(uint32_t code) { return fail("system message " + std::to_string(code), code); }

}  // namespace

// Holds a reference to its registry and must not outlive it. Each operation logs, then checks this
// handle's access, then whether the key is broken.
class FakeKey final : public registry::Key {
 public:
  FakeKey(FakeRegistry& reg, FakeRegistry::Path path, Access access)
      : reg_(reg), path_(std::move(path)), access_(access) {}

  // A write-only handle cannot read. A missing value reports file-not-found. `keys[path_]`
  // recreates an empty key if a test erased it after opening.
  Result<registry::Value> query(std::string_view name) override {
    reg_.log.push_back("query " + where() + " " + std::string(name));
    if (access_ == Access::kWrite) return error_of(registry::kErrorAccessDenied);
    if (auto e = reg_.broken_error(path_.first, path_.second)) return *e;
    auto& values = reg_.keys[path_].values;
    auto it = values.find(name);
    if (it == values.end()) return error_of(registry::kErrorFileNotFound);
    return it->second;
  }

  // A read-only handle cannot write. Setting an existing name overwrites its type and bytes.
  Result<void> set(std::string_view name, uint32_t type, std::span<const uint8_t> data) override {
    reg_.log.push_back("set " + where() + " " + std::string(name) + " type=" +
                       std::to_string(type) + " " + std::to_string(data.size()) + " bytes");
    if (access_ == Access::kRead) return error_of(registry::kErrorAccessDenied);
    if (auto e = reg_.broken_error(path_.first, path_.second)) return *e;
    reg_.keys[path_].values[std::string(name)] =
        registry::Value{type, std::vector<uint8_t>(data.begin(), data.end())};
    return {};
  }

  // Deleting a value that is not there reports file-not-found, as it would with a real key.
  Result<void> remove(std::string_view name) override {
    reg_.log.push_back("delete " + where() + " " + std::string(name));
    if (access_ == Access::kRead) return error_of(registry::kErrorAccessDenied);
    if (auto e = reg_.broken_error(path_.first, path_.second)) return *e;
    auto& values = reg_.keys[path_].values;
    auto it = values.find(name);
    if (it == values.end()) return error_of(registry::kErrorFileNotFound);
    values.erase(it);
    return {};
  }

 private:
  std::string where() const { return hive_name(path_.first) + " " + key_name(path_.second); }

  FakeRegistry& reg_;
  FakeRegistry::Path path_;
  Access access_;
};

// An entry with an empty path refuses writes anywhere in the hive.
bool FakeRegistry::write_denied(Hive hive, const std::string& path) const {
  return denied.count({hive, path}) || denied.count({hive, ""});
}

// A broken key fails every time with its stored code; it is never cleared here.
std::optional<Error> FakeRegistry::broken_error(Hive hive, const std::string& path) {
  auto it = broken.find({hive, path});
  if (it == broken.end()) return std::nullopt;
  return error_of(it->second);
}

// A broken key fails before existence is checked. A missing key is never created. Write denial
// applies only to write or read+write access, so a denied key still opens for reading.
Result<std::unique_ptr<registry::Key>> FakeRegistry::open(Hive hive, std::string_view path,
                                                          Access access) {
  Path p{hive, std::string(path)};
  log.push_back("open " + hive_name(hive) + " " + key_name(path) + " " + access_name(access));
  if (auto e = broken_error(hive, p.second)) return *e;
  if (!keys.count(p)) return error_of(registry::kErrorFileNotFound);
  if (access != Access::kRead && write_denied(hive, p.second))
    return error_of(registry::kErrorAccessDenied);
  return std::unique_ptr<registry::Key>(std::make_unique<FakeKey>(*this, p, access));
}

// Same checks as `open`, except a missing key is created (`keys[p]`) instead of failing. Because
// denial is checked first, a refused create leaves no key behind.
Result<std::unique_ptr<registry::Key>> FakeRegistry::create(Hive hive, std::string_view path,
                                                            Access access) {
  Path p{hive, std::string(path)};
  log.push_back("create " + hive_name(hive) + " " + key_name(path) + " " + access_name(access));
  if (auto e = broken_error(hive, p.second)) return *e;
  if (access != Access::kRead && write_denied(hive, p.second))
    return error_of(registry::kErrorAccessDenied);
  keys[p];
  return std::unique_ptr<registry::Key>(std::make_unique<FakeKey>(*this, p, access));
}

// Inspection for tests: it logs nothing and returns nullptr when either the key or the value is
// missing.
const registry::Value* FakeRegistry::get(Hive hive, std::string_view path,
                                         std::string_view name) const {
  auto it = keys.find({hive, std::string(path)});
  if (it == keys.end()) return nullptr;
  auto v = it->second.values.find(name);
  return v == it->second.values.end() ? nullptr : &v->second;
}

}  // namespace qv::test
