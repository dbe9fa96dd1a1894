// The facilities the program registers with the shell: each wires an operating-system service
// of src/platform into the app's state or its start-up.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace qv::app {

// Runs on the UI thread in the running instance for each later launch of the session, with that
// launch's command line (element 0, the program path, first) and working directory.
using HandoverHandler =
    std::function<void(shell::App&, std::vector<std::string> args, std::string cwd)>;

// One instance per session: a later launch hands over to the running one and ends start-up with
// exit code 0; the running one hands each hand-over to `handler`, presenting any window it
// brings forward with what that launch's launcher gave it.
std::unique_ptr<shell::Facility> make_single_instance_facility(HandoverHandler handler);

// Prepares launch at login for the running executable and keeps it in the app's state as
// qv::LaunchAtLogin.
std::unique_ptr<shell::Facility> make_launch_at_login_facility();

// Keeps the system's opener in the app's state (shell::Opener); with open_links_on_click the
// shell also hands clicked links that should open outside to the system's default handler.
std::unique_ptr<shell::Facility> make_opener_facility(bool open_links_on_click);

}  // namespace qv::app
