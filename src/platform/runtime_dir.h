// A folder for the program's runtime files (sockets, locks, the tray image) that only the user
// can reach.
#pragma once

#include <string>

#include "core/result.h"

namespace qv::platform {

// $XDG_RUNTIME_DIR/<app_id>, or /tmp/<app_id>-<uid> when XDG_RUNTIME_DIR is unset or relative.
// Created 0700 when missing; refused unless it is a real folder owned by the user and closed
// to everyone else.
Result<std::string> private_runtime_dir(const std::string& app_id);

}  // namespace qv::platform
