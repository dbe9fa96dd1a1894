// The few registry operations launch at login needs, so its rules are tested against an
// in-memory registry and the Win32 implementation stays thin.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::registry {

enum class Hive { kLocalMachine, kCurrentUser };
enum class Access { kRead, kWrite, kReadWrite };

// Value types, with the system's numbers.
inline constexpr uint32_t kTypeSz = 1;
inline constexpr uint32_t kTypeExpandSz = 2;
inline constexpr uint32_t kTypeBinary = 3;
inline constexpr uint32_t kTypeDword = 4;

// Error numbers of the system that the rules themselves produce or look for.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

// Failures carry the system's error number in Error::code and its text as the message.
inline bool is_not_found(const Error& e) { return e.code == kErrorFileNotFound; }
inline bool is_access_denied(const Error& e) { return e.code == kErrorAccessDenied; }

struct Value {
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// An open key; closed when destroyed. Names are UTF-8.
class Key {
 public:
  virtual ~Key() = default;
  virtual Result<Value> query(std::string_view name) = 0;
  virtual Result<void> set(std::string_view name, uint32_t type, std::span<const uint8_t> data) = 0;
  virtual Result<void> remove(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key; a missing key fails with kNotFound.
  virtual Result<std::unique_ptr<Key>> open(Hive hive, std::string_view path, Access access) = 0;
  // Opens a key, creating it (and its missing parents) first when needed.
  virtual Result<std::unique_ptr<Key>> create(Hive hive, std::string_view path, Access access) = 0;
  // The system's message for an error number, for failures the rules find themselves.
  virtual std::string message(uint32_t code) = 0;
};

}  // namespace qv::registry
