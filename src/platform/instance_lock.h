// The instance lock on Linux, apart from the rest of the single instance: a later launch only
// needs this part to hand over, and it needs nothing beyond the C library, so the program's
// launcher can decide before the desktop libraries load (app/launcher_linux.cpp).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace qv::platform {

struct InstancePaths {
  std::string lock, socket;
};

// Beside each other in the user's private runtime folder.
Result<InstancePaths> instance_paths(const std::string& identifier);

struct LockOutcome {
  // Held: this launch is the first of the session.
  UniqueFd lock;
  // Another instance holds it: this launch has handed over (or given up trying) and ends with 0.
  // Neither: no lock can be had, and the program runs unguarded.
  bool handed_over = false;
};

// Takes the session's lock for `identifier`, or hands this launch (its folder, command line and
// activation) over to the instance that holds it.
LockOutcome take_instance_lock(const std::string& identifier);

// A lock the launcher took before the program proper was loaded; claim_single_instance uses it
// for the same identifier instead of taking its own (a second flock in one process would find
// the first and take it for another instance).
void adopt_instance_lock(const std::string& identifier, UniqueFd lock);
UniqueFd take_adopted_lock(const std::string& identifier);

// For both sides of the socket.
bool socket_address(const std::string& path, sockaddr_un& addr);
uid_t peer_uid(int fd);

}  // namespace qv::platform
