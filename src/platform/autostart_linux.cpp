/*
 * Gives Linux a launch-at-login object on which every call fails with the same "not available"
 * message.
 */
#include "platform/platform.h"

namespace qv::platform {
namespace {

class Unavailable final : public LaunchAtLogin {
 public:
  Result<bool> is_enabled() override { return fail("launch at login is not available"); }
  Result<void> enable() override { return fail("launch at login is not available"); }
  Result<void> disable() override { return fail("launch at login is not available"); }
};

}  // namespace

// Both arguments are ignored and the factory itself succeeds, so callers only learn it is
// unavailable from each call.
Result<std::unique_ptr<LaunchAtLogin>> make_launch_at_login(const AppContext&, const std::string&) {
  return std::unique_ptr<LaunchAtLogin>(std::make_unique<Unavailable>());
}

}  // namespace qv::platform
