// The real platform's pieces of start-up; kept apart so the tests can link start-up without them.
#include "app/facilities.h"
#include "app/startup.h"
#include "platform/platform.h"

namespace qv::app {

Startup platform_startup() {
  return Startup{
      shell::make_builder(),
      make_single_instance_facility,
      make_launch_at_login_facility,
      make_opener_facility,
      [] { return build_app_context(packaged_assets(), platform::load_default_window_icon); },
      platform::run_on_thread_with_stack,
  };
}

}  // namespace qv::app
