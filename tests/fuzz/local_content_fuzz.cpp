// Feeds arbitrary request paths to the local-content lookup. With "/index.html" present every
// path without a malformed escape must find an asset, and what is found must be a stored key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/local_content.h"

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Independent of the decoder: every "%" must start a two-digit hex escape.
bool escapes_well_formed(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (path.size() - i < 3) return false;
    if (!is_hex(path[i + 1]) || !is_hex(path[i + 2])) return false;
    i += 2;
  }
  return true;
}

const qv::Assets& full() {
  static const qv::Assets assets = [] {
    qv::Assets a;
    a.files.emplace("/index.html", "INDEX");
    a.files.emplace("/about.html", "ABOUT");
    a.files.emplace("/guide/index.html", "GUIDE");
    a.files.emplace("/a", "A");
    return a;
  }();
  return assets;
}

const qv::Assets& without_index() {
  static const qv::Assets assets = [] {
    qv::Assets a;
    a.files.emplace("/about.html", "ABOUT");
    a.files.emplace("/a", "A");
    return a;
  }();
  return assets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const bool well_formed = escapes_well_formed(path);
  for (const qv::Assets* assets : {&full(), &without_index()}) {
    auto found = qv::find_local_asset(*assets, path);
    if (!found) {
      if (assets == &full() && well_formed) abort();
      continue;
    }
    if (!well_formed) abort();
    auto it = assets->files.find(found->key);
    if (it == assets->files.end() || it->second != found->bytes) abort();
    if (found->mime_type.empty()) abort();
  }
  return 0;
}
