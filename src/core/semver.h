/*
 * A semantic version's three numbers and optional pre-release and build parts, parsed from text
 * and printed back.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release, without "-"
  std::string build;  // build metadata, without "+"

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

}  // namespace qv
