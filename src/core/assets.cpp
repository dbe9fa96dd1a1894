#include "core/assets.h"

namespace qv {

extern const std::string_view kFallbackPage;
extern const std::string_view kErrorPage;

Assets packaged_assets() {
  Assets assets;
  assets.files.emplace("/index.html", kFallbackPage);
  // Shown by the program in place of the engine's error text (core/recovery.h).
  assets.files.emplace("/error.html", kErrorPage);
  return assets;
}

}  // namespace qv
