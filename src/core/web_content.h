// Page-side texts compiled into the program from web/.
#pragma once

#include <string_view>

namespace qv {

// The navigation capsule script, evaluated exactly as stored.
extern const std::string_view kNavCapsuleScript;

}  // namespace qv
