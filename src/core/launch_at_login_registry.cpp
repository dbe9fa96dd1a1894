/*
 * Implements LaunchAtLogin over a registry interface. The entry is a string value under the run
 * key, named by entry_name and looked for in the machine hive first, then the user hive. The
 * approval values in both hives can mark it switched off. Enabling writes to the machine hive and
 * falls back to the user hive when access is denied. Disabling removes the entry from both hives.
 * The stored command line is built once, by the factory.
 */
#include "core/launch_at_login_registry.h"

#include <algorithm>
#include <array>

#include "core/utf16.h"

namespace qv {
namespace {

using registry::Access;
using registry::Hive;
using registry::is_access_denied;
using registry::is_not_found;

// What Windows writes for an entry the user has left switched on.
constexpr std::array<uint8_t, 12> kApprovedValue = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class RegistryLaunchAtLogin final : public LaunchAtLogin {
 public:
  RegistryLaunchAtLogin(std::shared_ptr<registry::Registry> registry, std::string name,
                        std::string command_line)
      : registry_(std::move(registry)),
        name_(std::move(name)),
        command_line_(std::move(command_line)) {}

  Result<bool> is_enabled() override {
    // The user hive is read only when the machine hive lacks the entry. Any error other than
    // not-found is returned as it is.
    auto machine = present(Hive::kLocalMachine);
    if (!machine.ok()) return machine.error();
    if (!*machine) {
      auto user = present(Hive::kCurrentUser);
      if (!user.ok()) return user.error();
      if (!*user) return false;
    }
    // Either hive's approval value can switch the entry off, whichever hive holds it.
    for (Hive hive : {Hive::kLocalMachine, Hive::kCurrentUser}) {
      auto ok = approved(hive);
      if (!ok.ok()) return ok.error();
      if (!*ok) return false;
    }
    return true;
  }

  Result<void> enable() override {
    auto machine = write(Hive::kLocalMachine);
    if (machine.ok()) return {};
    // Only access denied moves the write to the user hive. Any other machine-hive failure is
    // returned without trying the user hive.
    if (!is_access_denied(machine.error())) return machine.error();
    auto user = write(Hive::kCurrentUser);
    if (!user.ok()) return user.error();
    return {};
  }

  Result<void> disable() override {
    auto machine = remove(Hive::kLocalMachine);
    // A machine hive the user may not change is passed over, but the user hive's entry is still
    // removed.
    if (!machine.ok() && !is_access_denied(machine.error())) return machine.error();
    auto user = remove(Hive::kCurrentUser);
    if (!user.ok()) return user.error();
    return {};
  }

 private:
  Error system_error(uint32_t code) { return fail(registry_->message(code), code); }

  Result<bool> present(Hive hive) {
    auto key = registry_->open(hive, kRunKey, Access::kRead);
    if (!key.ok()) return is_not_found(key.error()) ? Result<bool>(false) : key.error();
    auto value = (*key)->query(name_);
    if (!value.ok()) return is_not_found(value.error()) ? Result<bool>(false) : value.error();
    if (value->type != registry::kTypeSz && value->type != registry::kTypeExpandSz)
      return system_error(registry::kErrorInvalidData);
    // The bytes are read as UTF-16 with trailing NULs dropped. Text that does not convert to UTF-8
    // is an error, not absence.
    std::u16string text = utf16::from_bytes(value->data);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    // The command line it holds is not compared: an entry of an earlier install counts too.
    if (!utf16::to_utf8(text)) return system_error(registry::kErrorNoUnicodeTranslation);
    return true;
  }

  Result<bool> approved(Hive hive) {
    auto key = registry_->open(hive, kApprovalKey, Access::kRead);
    if (!key.ok()) return is_not_found(key.error()) ? Result<bool>(true) : key.error();
    auto value = (*key)->query(name_);
    if (!value.ok()) return is_not_found(value.error()) ? Result<bool>(true) : value.error();
    const auto& data = value->data;  // raw bytes, whatever the type
    // A missing key or value, or data shorter than 8 bytes, counts as approved. Otherwise the last
    // 8 bytes must all be zero, as they are in kApprovedValue.
    if (data.size() < 8) return true;
    return std::all_of(data.end() - 8, data.end(), [](uint8_t b) { return b == 0; });
  }

  Result<void> write(Hive hive) {
    auto run = registry_->create(hive, kRunKey, Access::kReadWrite);
    if (!run.ok()) return run.error();
    auto data = utf16::to_bytes(utf16::from_utf8(command_line_), /*with_nul=*/true);
    if (auto set = (*run)->set(name_, registry::kTypeSz, data); !set.ok()) return set.error();
    // The approval key belongs to Windows: written into where it exists, never created.
    auto approval = registry_->open(hive, kApprovalKey, Access::kWrite);
    // With no approval key in this hive, the run entry alone completes the write.
    if (!approval.ok()) return is_not_found(approval.error()) ? Result<void>() : approval.error();
    if (auto set = (*approval)->set(name_, registry::kTypeBinary, kApprovedValue); !set.ok())
      return set.error();
    return {};
  }

  Result<void> remove(Hive hive) {
    auto run = registry_->open(hive, kRunKey, Access::kWrite);
    // A missing key or value leaves nothing to remove, so removal succeeds.
    if (!run.ok()) return is_not_found(run.error()) ? Result<void>() : run.error();
    auto removed = (*run)->remove(name_);
    if (!removed.ok() && !is_not_found(removed.error())) return removed.error();
    return {};
  }

  std::shared_ptr<registry::Registry> registry_;
  std::string name_;
  std::string command_line_;
};

}  // namespace

std::string run_entry_command_line(const std::string& executable,
                                   const std::vector<std::string>& args) {
  // The executable is always quoted, and the arguments follow unquoted, separated by spaces.
  // "app.exe" with {"--hidden"} gives "\"app.exe\" --hidden". With no arguments the line ends in a
  // space.
  std::string line = "\"" + executable + "\" ";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += args[i];
  }
  return line;
}

std::unique_ptr<LaunchAtLogin> make_registry_launch_at_login(
    std::shared_ptr<registry::Registry> registry, std::string entry_name, std::string executable,
    std::vector<std::string> args) {
  return std::make_unique<RegistryLaunchAtLogin>(std::move(registry), std::move(entry_name),
                                                 run_entry_command_line(executable, args));
}

}  // namespace qv
