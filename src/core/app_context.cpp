/*
 * Assembles the AppContext from the generated config, package info and permissions plus the given
 * assets, and answers lookups on it.
 */
#include "core/app_context.h"

namespace qv {

const WindowConfig* AppContext::window(std::string_view label) const {
  // The first window with the label wins; nullptr when none has it.
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string AppContext::service_origin() const {
  // Only scheme and authority, joined by "://", with no path.
  return config.build.dev_url.scheme + "://" + config.build.dev_url.authority();
}

Result<AppContext> build_app_context(Assets assets, const IconLoader& load_icon) {
  AppContext ctx;
  auto config = generated_config();  // identity, windows, build, packaging, app-wide settings
  if (!config) return config.error();
  ctx.config = std::move(config).value();
  if (load_icon) ctx.default_window_icon = load_icon();
  auto package = generated_package_info();
  // A failing package info discards the whole context, even though the config succeeded.
  if (!package) return package.error();
  ctx.package = std::move(package).value();
  ctx.permissions = generated_permissions();
  ctx.assets = std::move(assets);
  ctx.pattern = BridgePattern::kPlain;
  return ctx;
}

}  // namespace qv
