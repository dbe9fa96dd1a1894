/*
 * Builds the three facilities start-up registers with the shell: the single-instance claim, launch
 * at login and the system opener. Each does its work in initialize, which returns an error, an
 * exit code that ends start-up, or an empty optional to let start-up go on. The launch-at-login
 * service and the opener are stored in the app's state, where the handlers look them up later.
 */
#include "app/facilities.h"

#include "platform/platform.h"
#include "platform/single_instance.h"
#include "shell/host_commands.h"

namespace qv::app {
namespace {

class SingleInstanceFacility final : public shell::Facility {
 public:
  explicit SingleInstanceFacility(HandoverHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }
  // The callback holds `app` by reference and a copy of the handler; the `app` reference stays
  // valid because the guard is managed by `app` and so dies with it.
  Result<std::optional<int>> initialize(shell::App& app) override {
    auto claim = platform::claim_single_instance(
        app.context().config.identity.identifier,
        [&app, handler = handler_](handover::Launch launch,
                                   const handover::Activation& activation) {
          // With an empty handler, every hand-over is dropped.
          if (!handler) return;
          // Wrapped in the launch's activation, so a window brought forward uses what that
          // launch's launcher gave it.
          app.with_activation(activation, [&] {
            handler(app, std::move(launch.args), std::move(launch.working_directory));
          });
        });
    // A later launch: the exit code ends start-up, and the process exits 0 without building any
    // window.
    if (claim.handed_over) return std::optional<int>(kExitOk);
    // The guard lives as long as the app: hand-overs reach `app` only while it exists.
    if (claim.guard) app.manage<platform::SingleInstanceGuard>(std::move(claim.guard));
    return std::optional<int>{};
  }

 private:
  HandoverHandler handler_;
};

class LaunchAtLoginFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "launch-at-login"; }
  Result<std::optional<int>> initialize(shell::App& app) override {
    auto exe = platform::executable_path();
    // A missing executable path or a failed service is returned as the facility's error, failing
    // the build.
    if (!exe) return exe.error();
    auto service = platform::make_launch_at_login(app.context(), *exe);
    if (!service) return service.error();
    // Stored under the type LaunchAtLogin, which is how setup_hook and the tray menu find it
    // through app.state.
    app.manage<LaunchAtLogin>(std::shared_ptr<LaunchAtLogin>(std::move(service).value()));
    return std::optional<int>{};
  }
};

class OpenerFacility final : public shell::Facility {
 public:
  explicit OpenerFacility(bool open_links_on_click) : on_click_(open_links_on_click) {}
  std::string_view name() const override { return "opener"; }
  Result<std::optional<int>> initialize(shell::App& app) override {
    app.manage(std::make_shared<shell::Opener>(
        shell::Opener{platform::open_url, platform::reveal_item_in_dir,
                      platform::reveal_item_in_dir_async, on_click_}));
    return std::optional<int>{};
  }

 private:
  bool on_click_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_single_instance_facility(HandoverHandler handler) {
  return std::make_unique<SingleInstanceFacility>(std::move(handler));
}

std::unique_ptr<shell::Facility> make_launch_at_login_facility() {
  return std::make_unique<LaunchAtLoginFacility>();
}

std::unique_ptr<shell::Facility> make_opener_facility(bool open_links_on_click) {
  return std::make_unique<OpenerFacility>(open_links_on_click);
}

}  // namespace qv::app
