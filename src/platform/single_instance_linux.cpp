#include "platform/platform.h"

namespace qv::platform {
namespace {

class SingleInstance final : public shell::Facility {
 public:
  explicit SingleInstance(SecondLaunchHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }
  Result<std::optional<int>> initialize(shell::App&) override { return std::optional<int>{}; }

 private:
  SecondLaunchHandler handler_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_single_instance_facility(SecondLaunchHandler handler) {
  return std::make_unique<SingleInstance>(std::move(handler));
}

}  // namespace qv::platform
