// Prints the cost of one local-content lookup, for the program's assets and typical paths.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/local_content.h"

namespace {

volatile size_t sink;

double ns_per_lookup(const qv::Assets& assets, const std::string& path, int rounds) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto found = qv::find_local_asset(assets, path);
    sink = found ? found->bytes.size() : 0;
  }
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / rounds;
}

}  // namespace

int main() {
  const qv::Assets assets = qv::packaged_assets();
  const std::vector<std::string> paths = {
      "/",                           // the root: "index.html" at once
      "/index.html",                 // the stored key itself
      "/icons/app-icon.png",         // three misses, then "index.html"
      "/guide/",                     // one slash removed, then the same
      "/%E6%A0%96%E7%A6%BE",         // escapes decoded, then the same
      "/" + std::string(2000, 'a'),  // a long path
  };
  const int rounds = 200000;
  std::printf("local-content lookup, %d rounds each (ns per lookup, best of 5)\n", rounds);
  for (const auto& path : paths) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) best = std::min(best, ns_per_lookup(assets, path, rounds));
    std::printf("  %-24.24s %8.1f ns\n", path.c_str(), best);
  }
  return 0;
}
