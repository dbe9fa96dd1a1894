// Local content: where the shell serves the packaged assets, and how a request path finds one.
#pragma once

#include <string>
#include <string_view>

#include "core/assets.h"
#include "core/result.h"

namespace qv {

// The local-content origin. The scheme is private to the program's web context and registered
// there as local and secure, so only the program itself can open it; the host only makes the
// addresses hierarchical. A page is local exactly when its address has this scheme and host.
inline constexpr std::string_view kLocalContentScheme = "qv";
inline constexpr std::string_view kLocalContentHost = "localhost";

// "qv://localhost", the origin of every local page.
std::string local_content_origin();

// True when the address belongs to the local-content origin: it starts with exactly that origin
// (as the engine writes it: no port, no credentials, no other spelling of the host).
bool is_local_content_url(std::string_view url);

struct LocalAsset {
  std::string key;         // the asset's key, with its leading "/"
  std::string_view bytes;  // points into the assets' storage
  std::string mime_type;
};

// Finds the asset for a request path: one trailing "/" removed, percent-decoded (a "%" that
// starts no valid escape stays literal), then the candidate itself, with ".html", with
// "/index.html", and finally "index.html". Fails only when none of them exists.
Result<LocalAsset> find_local_asset(const Assets& assets, std::string_view path);

// The MIME type for an asset key, from its extension ("text/html" for ".html").
std::string mime_type_for_key(std::string_view key);

}  // namespace qv
