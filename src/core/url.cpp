#include "core/url.h"

#include <algorithm>
#include <cctype>

namespace qv {

bool valid_scheme(std::string_view s) {
  // The first character must be a letter; the lambda then checks every character, the first one
  // included.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

Result<Url> Url::parse(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon)))
    return fail("invalid URL (no scheme): " + std::string(text));
  Url url;
  url.scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // Only addresses with a "//" authority are accepted, so "mailto:x" fails here and origin_of
  // gives none for it.
  if (rest.substr(0, 2) != "//") return fail("invalid URL (no authority): " + std::string(text));
  rest.remove_prefix(2);
  // When no "/", "?" or "#" follows, the whole rest is the authority and rest becomes empty, so
  // the path ends up "/".
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos)
    return fail("invalid URL (credentials are not allowed): " + std::string(text));
  std::string_view host = authority;
  // A last colon with no "]" after it starts a port. "[::1]:8080" gives port 8080, while in
  // "[::1]" a "]" follows the last colon, so no port is read and the host keeps its brackets.
  auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      authority.find(']', port_colon) == std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    host = authority.substr(0, port_colon);
    // At most five digits keeps stoul from overflowing; "99999" passes here and is refused by the
    // range check below, as is "0".
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return fail("invalid URL (bad port): " + std::string(text));
    unsigned long n = std::stoul(std::string(port));
    if (n == 0 || n > 65535) return fail("invalid URL (bad port): " + std::string(text));
    url.port = static_cast<uint16_t>(n);
  }
  if (host.empty()) return fail("invalid URL (no host): " + std::string(text));
  url.host = ascii_lower(host);
  // The fragment is cut before the query is looked for, so in "/p?a#b?c" the query is "a".
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto q = rest.find('?');
  url.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) url.query = std::string(rest.substr(q + 1));
  if (url.path.empty()) url.path = "/";
  return url;
}

std::string Url::authority() const { return port ? host + ":" + std::to_string(*port) : host; }

std::string Url::to_string() const {
  std::string out = scheme + "://" + authority() + path;
  if (!query.empty()) out += "?" + query;
  return out;
}

std::optional<std::string> origin_of(std::string_view url) {
  if (url.size() > 5 && ascii_lower(url.substr(0, 5)) == "blob:") return origin_of(url.substr(5));
  auto parsed = Url::parse(url);
  if (!parsed) return std::nullopt;
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "qv")
    return std::nullopt;
  std::string origin = parsed->scheme + "://" + parsed->host;
  uint16_t default_port = parsed->scheme == "https" ? 443 : parsed->scheme == "http" ? 80 : 0;
  if (parsed->port && *parsed->port != default_port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

bool has_scheme(std::string_view url, std::string_view scheme) {
  // The size check keeps the index in range; only the address's part is lowered, so `scheme` must
  // already be lower case.
  return url.size() > scheme.size() && url[scheme.size()] == ':' &&
         ascii_lower(url.substr(0, scheme.size())) == scheme;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps tolower's argument non-negative for bytes above 0x7F.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace qv
