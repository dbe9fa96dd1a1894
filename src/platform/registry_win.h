// The registry operations of launch at login over the Win32 registry functions.
#pragma once

#include <memory>

#include "core/registry.h"

namespace qv::platform {

std::shared_ptr<registry::Registry> make_win32_registry();

}  // namespace qv::platform
