// Addresses compared the way an engine compares them: after the normalisation of generic URI
// syntax (RFC 3986, 6.2.2), which an engine applies to every scheme, its own included, before it
// matches a request against anything. Two spellings of one address compare equal.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The address with its scheme and host in lower case, percent-escapes in upper case (those of
// unreserved characters decoded), "." and ".." segments resolved, an empty path under an
// authority written "/", and without its fragment unless `keep_fragment`. Text that is no
// absolute address comes back as it is, less its fragment.
std::string normalized_uri(std::string_view uri, bool keep_fragment = false);

// Whether two addresses name the same resource: equal once normalised, fragments aside.
bool same_resource(std::string_view a, std::string_view b);

}  // namespace qv
