/*
 * Normalizes a URI for comparison. A valid scheme and the authority's host part are lower-cased,
 * escapes of unreserved characters are decoded and other escapes get upper-case hex digits. Dot
 * segments are removed from a path that starts with '/'. same_resource compares two URIs by their
 * normalized forms.
 */
#include "core/uri_normalize.h"

#include <cctype>

#include "core/url.h"

namespace qv {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes of unreserved characters decoded, the others' hex digits in upper case.
std::string normalize_escapes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'; a bad digit, or a '%' too near the end, is
    // copied as it stands.
    int high = i + 2 < text.size() && text[i] == '%' ? hex_value(text[i + 1]) : -1;
    int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0) {
      out += text[i];
      continue;
    }
    // For example, %7e decodes to '~', while %2f stays an escape and comes out as %2F.
    const auto c = static_cast<unsigned char>(high * 16 + low);
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[high];
      out += kHex[low];
    }
    i += 2;
  }
  return out;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  // Trace for "/a/./b/../c": out takes "/a", "/./" becomes "/", and out takes "/b". Then "/../"
  // drops out back to "/a", and "/c" gives "/a/c".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A segment runs up to the next '/' after its own leading one.
      auto next = in.find('/', 1);
      out += in.substr(0, next);
      in = next == std::string_view::npos ? std::string_view{} : in.substr(next);
    }
  }
  return out;
}

}  // namespace

std::string normalized_uri(std::string_view uri, bool keep_fragment) {
  std::string_view fragment;
  if (auto hash = uri.find('#'); hash != std::string_view::npos) {
    fragment = uri.substr(hash);
    uri = uri.substr(0, hash);
  }
  const auto colon = uri.find(':');
  // Without a valid scheme the text is returned as given, its fragment kept only with
  // keep_fragment.
  if (colon == std::string_view::npos || !valid_scheme(uri.substr(0, colon)))
    return std::string(uri) + std::string(keep_fragment ? fragment : "");
  std::string out = ascii_lower(uri.substr(0, colon)) + ":";
  std::string_view rest = uri.substr(colon + 1);
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q);
    rest = rest.substr(0, q);
  }
  const bool has_authority = rest.starts_with("//");
  if (has_authority) {
    rest.remove_prefix(2);
    const auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // The user part keeps its case; the host (and port) do not have one.
    const auto at = authority.rfind('@');
    const std::string_view user =
        at == std::string_view::npos ? std::string_view{} : authority.substr(0, at + 1);
    // Lower case first, then the escapes again: their hex digits are upper case.
    out += "//" + normalize_escapes(user) +
           normalize_escapes(ascii_lower(normalize_escapes(authority.substr(user.size()))));
  }
  std::string path = normalize_escapes(rest);
  if (path.starts_with('/')) path = remove_dot_segments(path);
  if (has_authority && path.empty()) path = "/";
  out += path + normalize_escapes(query);
  if (keep_fragment) out += normalize_escapes(fragment);
  return out;
}

bool same_resource(std::string_view a, std::string_view b) {
  return normalized_uri(a) == normalized_uri(b);
}

}  // namespace qv
