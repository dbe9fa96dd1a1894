#include "core/local_content.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace qv {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes every %XX escape. A "%" without two hex digits after it stays as it is, the way a
// browser reads such an address: every local path must still find a page. Decoded bytes are kept
// as they are (even NUL or invalid UTF-8): they only ever meet asset keys.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const int high = in[i] == '%' && in.size() - i >= 3 ? hex_value(in[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(in[i + 2]) : -1;
    if (low < 0) {
      out.push_back(in[i]);
      continue;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// Keys are stored with a leading "/"; candidates are compared in the same form.
std::string as_key(std::string candidate) {
  if (candidate.empty() || candidate.front() != '/') candidate.insert(candidate.begin(), '/');
  return candidate;
}

}  // namespace

std::string local_content_origin() {
  return std::string(kLocalContentScheme) + "://" + std::string(kLocalContentHost);
}

bool is_local_content_url(std::string_view url) {
  // Compared as the engine reports addresses: the scheme in lower case, the host of a custom
  // scheme exactly as written. Nothing else (another case, a port, credentials) is this origin.
  const std::string origin = local_content_origin();
  if (url.substr(0, origin.size()) != origin) return false;
  url.remove_prefix(origin.size());
  return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

Result<LocalAsset> find_local_asset(const Assets& assets, std::string_view path) {
  std::string_view trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string candidate = percent_decode(trimmed);
  if (candidate.empty())
    candidate = "index.html";
  else if (candidate.front() == '/')
    candidate.erase(candidate.begin());

  const std::array<std::string, 4> attempts = {candidate, candidate + ".html",
                                               candidate + "/index.html", "index.html"};
  for (const auto& attempt : attempts) {
    std::string key = as_key(attempt);
    auto it = assets.files.find(key);
    if (it == assets.files.end()) continue;
    std::string mime = mime_type_for_key(key);
    return LocalAsset{std::move(key), it->second, std::move(mime)};
  }
  return fail("local content not found: " + std::string(path));
}

std::string mime_type_for_key(std::string_view key) {
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace qv
