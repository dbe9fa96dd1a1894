/*
 * Builds two facilities whose initialize step stores one shared object in the app's state through
 * app.manage. The factories only construct them, and the work happens when the shell calls
 * initialize.
 */
#include "platform/facilities.h"

#include "platform/platform.h"

namespace qv::platform {
namespace {

class LaunchAtLoginFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "autostart"; }
  Result<std::optional<int>> initialize(shell::App& app) override {
    auto exe = executable_path();
    // An error from executable_path or make_launch_at_login is returned as it is, before anything
    // is stored.
    if (!exe) return exe.error();
    auto service = make_launch_at_login(app.context(), *exe);
    if (!service) return service.error();
    // The unique_ptr from the service result is converted to a shared_ptr, which is the form
    // app.manage takes.
    app.manage<LaunchAtLogin>(std::shared_ptr<LaunchAtLogin>(std::move(service).value()));
    return std::optional<int>{};
  }
};

class OpenerFacility final : public shell::Facility {
 public:
  // The flag is only kept here and copied into the Opener that initialize stores.
  explicit OpenerFacility(bool open_links_on_click) : on_click_(open_links_on_click) {}
  std::string_view name() const override { return "opener"; }
  Result<std::optional<int>> initialize(shell::App& app) override {
    app.manage(std::make_shared<Opener>(Opener{on_click_}));
    return std::optional<int>{};
  }

 private:
  bool on_click_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_launch_at_login_facility() {
  return std::make_unique<LaunchAtLoginFacility>();
}

std::unique_ptr<shell::Facility> make_opener_facility(bool open_links_on_click) {
  return std::make_unique<OpenerFacility>(open_links_on_click);
}

}  // namespace qv::platform
