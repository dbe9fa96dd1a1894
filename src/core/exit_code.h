// How the process ends: the codes it returns, and the one path every fatal failure takes.
#pragma once

#include <string_view>

namespace qv {

// A quit, the last window closing, or a launch that handed over to the running instance.
inline constexpr int kExitOk = 0;
// Start-up or the application's setup failed; one line on stderr says why.
inline constexpr int kExitFatal = 101;

// Writes `line` to stderr as one line and returns kExitFatal, for the caller to end with.
int exit_fatal(std::string_view line);

}  // namespace qv
