#include "core/assets.h"

namespace qv {

extern const std::string_view kFallbackPage;

Assets packaged_assets() {
  Assets assets;
  assets.files.emplace("/index.html", kFallbackPage);
  return assets;
}

}  // namespace qv
