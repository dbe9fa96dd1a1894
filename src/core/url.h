// Absolute URLs of the configuration, parsed once so a typo fails the build's own tests, not a
// user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string host;    // lower case; IPv6 literals keep their brackets
  std::optional<uint16_t> port;
  std::string path;   // starts with "/"
  std::string query;  // without "?"

  static Result<Url> parse(std::string_view text);
  // host[:port] as it appears in the address.
  std::string authority() const;
  std::string to_string() const;
};

// Whether the text is a scheme name (a letter, then letters, digits, "+", "-" or ".").
bool valid_scheme(std::string_view text);

// ASCII letters in lower case; other bytes (UTF-8 too) as they are.
std::string ascii_lower(std::string_view text);

// Whether the address is of that scheme (given in lower case); the address's may be in any case.
bool has_scheme(std::string_view url, std::string_view scheme);

// "scheme://host[:port]" as a browser writes the origin of an address (default ports left out; a
// blob: address has the origin of what it wraps). None for addresses without an origin of their
// own (about:, data:, mailto:, unparsable text).
std::optional<std::string> origin_of(std::string_view url);

}  // namespace qv
