// Launch at login on Windows: the registry rules over the real registry, registered under the
// product name with no extra arguments.
#include "core/launch_at_login_registry.h"
#include "platform/platform.h"
#include "platform/registry_win.h"

namespace qv::platform {

Result<std::unique_ptr<LaunchAtLogin>> make_launch_at_login(const AppContext& context,
                                                            const std::string& executable) {
  return make_registry_launch_at_login(make_win32_registry(), context.config.identity.product_name,
                                       executable, {});
}

}  // namespace qv::platform
