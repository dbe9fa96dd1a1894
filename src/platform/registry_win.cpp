/*
 * Puts the registry interface on the Win32 registry functions: Win32Registry opens or creates a
 * key under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE and wraps the handle in a Win32Key, which
 * reads, writes and deletes its named values. Names and paths are widened before each call, and
 * every failing status becomes an Error that carries the system's message and the status itself as
 * its code.
 */
#include "platform/registry_win.h"

#include <windows.h>

#include "platform/win_owners.h"
#include "platform/win_strings.h"

namespace qv::platform {
namespace {

using registry::Access;

// Keeps the raw status as the error's code beside its text; message() below turns such a code back
// into text.
Error error_of(LSTATUS status) {
  return fail(win::system_message(status), static_cast<uint32_t>(status));
}

HKEY root(registry::Hive hive) {
  return hive == registry::Hive::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

REGSAM sam(Access access) {
  switch (access) {
    case Access::kRead:
      return KEY_READ;
    case Access::kWrite:
      return KEY_WRITE;
    case Access::kReadWrite:
      return KEY_READ | KEY_WRITE;
  }
  // Reached only for a value outside the three enumerators, which gets read-only access.
  return KEY_READ;
}

class Win32Key final : public registry::Key {
 public:
  explicit Win32Key(win::OwnedKey key) : key_(std::move(key)) {}

  Result<registry::Value> query(std::string_view name) override {
    const std::wstring wname = win::wide(name);
    registry::Value value;
    DWORD size = 0;
    DWORD type = 0;
    // With no buffer this first call only reports the type and size; a missing value fails here,
    // and the loop is skipped.
    LSTATUS status = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type, nullptr, &size);
    // The value can grow between the two calls; ask again with the new size.
    for (int round = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++round) {
      // A size of zero passes a null buffer, so an empty value still succeeds with no data; the
      // resize after success keeps only the bytes the second call reported.
      value.data.resize(size);
      status = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type,
                                size ? value.data.data() : nullptr, &size);
      if (status == ERROR_SUCCESS) {
        value.data.resize(size);
        value.type = type;
        return value;
      }
      // At most nine reads (rounds 0 to 8); after that the last status becomes the error.
      if (round == 8) break;
    }
    return error_of(status);
  }

  Result<void> set(std::string_view name, uint32_t type, std::span<const uint8_t> data) override {
    LSTATUS status = RegSetValueExW(key_.get(), win::wide(name).c_str(), 0, type, data.data(),
                                    static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) return error_of(status);
    return {};
  }

  Result<void> remove(std::string_view name) override {
    LSTATUS status = RegDeleteValueW(key_.get(), win::wide(name).c_str());
    if (status != ERROR_SUCCESS) return error_of(status);
    return {};
  }

 private:
  win::OwnedKey key_;
};

class Win32Registry final : public registry::Registry {
 public:
  Result<std::unique_ptr<registry::Key>> open(registry::Hive hive, std::string_view path,
                                              Access access) override {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(root(hive), win::wide(path).c_str(), 0, sam(access), &key);
    if (status != ERROR_SUCCESS) return error_of(status);
    return std::unique_ptr<registry::Key>(std::make_unique<Win32Key>(win::OwnedKey(key)));
  }

  Result<std::unique_ptr<registry::Key>> create(registry::Hive hive, std::string_view path,
                                                Access access) override {
    HKEY key = nullptr;
    // Opens the key when it already exists, otherwise creates it as a persistent key.
    LSTATUS status = RegCreateKeyExW(root(hive), win::wide(path).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, sam(access), nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return error_of(status);
    return std::unique_ptr<registry::Key>(std::make_unique<Win32Key>(win::OwnedKey(key)));
  }

  std::string message(uint32_t code) override { return win::system_message(code); }
};

}  // namespace

std::shared_ptr<registry::Registry> make_win32_registry() {
  return std::make_shared<Win32Registry>();
}

}  // namespace qv::platform
