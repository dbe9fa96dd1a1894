// The start-up routine: registers the facilities and hooks in their fixed order, builds the
// context on its own thread, builds the application and hands the UI thread to the event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "app/facilities.h"
#include "core/app_context.h"
#include "shell/shell.h"

namespace qv::app {

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// The pieces start-up is made of, so the order and the fatal paths can be tested without a
// desktop.
struct Startup {
  shell::Builder builder;
  std::function<std::unique_ptr<shell::Facility>(HandoverHandler)> single_instance;
  std::function<std::unique_ptr<shell::Facility>()> launch_at_login;
  std::function<std::unique_ptr<shell::Facility>(bool open_links_on_click)> opener;
  std::function<Result<AppContext>()> make_context;
  std::function<Result<void>(std::size_t, const std::function<void()>&)> run_on_thread;
};

// The real platform's pieces.
Startup platform_startup();

// Returns the process exit code: kExitOk after quit or a hand-over, kExitFatal after a fatal
// failure (core/exit_code.h).
int startup(Startup s);

}  // namespace qv::app
