// Feeds arbitrary request paths to the local-content lookup. With "/index.html" present every
// path must find an asset (a malformed escape included), and what is found must be a stored key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/local_content.h"

namespace {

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
  for (const qv::Assets* assets : {&full(), &without_index()}) {
    auto found = qv::find_local_asset(*assets, path);
    if (!found) {
      if (assets == &full()) abort();
      continue;
    }
    auto it = assets->files.find(found->key);
    if (it == assets->files.end() || it->second != found->bytes) abort();
    if (found->mime_type.empty()) abort();
  }
  return 0;
}
