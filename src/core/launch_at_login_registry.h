// Launch at login stored in the Windows registry: a Run entry under the product name, in the
// machine-wide hive when allowed and the user's otherwise, and the start-up approval value that
// Windows keeps beside it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/launch_at_login.h"
#include "core/registry.h"

namespace qv {

inline constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kApprovalKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The Run entry's command line: the quoted executable, one space, the arguments joined by
// spaces (so it ends with that space when there are none).
std::string run_entry_command_line(const std::string& executable,
                                   const std::vector<std::string>& args);

std::unique_ptr<LaunchAtLogin> make_registry_launch_at_login(
    std::shared_ptr<registry::Registry> registry, std::string entry_name, std::string executable,
    std::vector<std::string> args);

}  // namespace qv
