// The facilities the program registers whose logic is the same on every platform.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace qv::platform {

// Prepares launch at login for the running executable and keeps it in the app's state as
// qv::LaunchAtLogin.
std::unique_ptr<shell::Facility> make_launch_at_login_facility();

// The opener (qv::platform::Opener in the app's state); with open_links_on_click the shell also
// hands clicked links that should open outside to the system's default handler.
struct Opener {
  bool open_links_on_click = false;
};
std::unique_ptr<shell::Facility> make_opener_facility(bool open_links_on_click);

}  // namespace qv::platform
