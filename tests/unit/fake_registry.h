// An in-memory registry that records every call and can refuse access or fail per key.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/registry.h"

namespace qv::test {

class FakeRegistry final : public registry::Registry {
 public:
  using Hive = registry::Hive;
  struct Stored {
    std::map<std::string, registry::Value, std::less<>> values;
  };
  using Path = std::pair<Hive, std::string>;

  Result<std::unique_ptr<registry::Key>> open(Hive hive, std::string_view path,
                                              registry::Access access) override;
  Result<std::unique_ptr<registry::Key>> create(Hive hive, std::string_view path,
                                                registry::Access access) override;
  std::string message(uint32_t code) override { return "system message " + std::to_string(code); }

  void add_key(Hive hive, std::string_view path) { keys[{hive, std::string(path)}]; }
  void put(Hive hive, std::string_view path, std::string_view name, registry::Value value) {
    keys[{hive, std::string(path)}].values[std::string(name)] = std::move(value);
  }
  const registry::Value* get(Hive hive, std::string_view path, std::string_view name) const;
  // Write access to this key is refused; an empty path refuses it for the whole hive.
  void deny_write(Hive hive, std::string_view path) { denied.insert({hive, std::string(path)}); }
  // Every operation on this key fails with the given system error.
  void break_key(Hive hive, std::string_view path, uint32_t code) {
    broken[{hive, std::string(path)}] = code;
  }

  std::map<Path, Stored> keys;
  std::set<Path> denied;
  std::map<Path, uint32_t> broken;
  // "open HKLM Run read", "set HKCU Approved 栖禾小筑 type=3 12 bytes", ...
  std::vector<std::string> log;

 private:
  friend class FakeKey;
  bool write_denied(Hive hive, const std::string& path) const;
  std::optional<Error> broken_error(Hive hive, const std::string& path);
};

// Short names for log lines.
std::string hive_name(registry::Hive hive);
std::string key_name(std::string_view path);

}  // namespace qv::test
