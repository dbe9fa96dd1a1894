/*
 * Writes a fatal reason to stderr as one flushed line, returning kExitFatal.
 */
#include "core/exit_code.h"

#include <cstdio>

namespace qv {

int exit_fatal(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  return kExitFatal;
}

}  // namespace qv
