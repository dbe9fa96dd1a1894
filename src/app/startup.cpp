/*
 * Registers the facilities and hooks, builds the context on its own thread, then the app, and runs
 * the event loop; every failure becomes a fatal exit with a message.
 */
#include "app/startup.h"

#include <optional>

#include "app/handlers.h"
#include "core/exit_code.h"

namespace qv::app {

int startup(Startup s) {
  auto& builder = s.builder;
  builder.facility(s.single_instance(handover_handler));
  builder.facility(s.launch_at_login());
  builder.facility(s.opener(true));
  builder.on_page_load(std::make_shared<shell::PageLoadHook>(page_load_hook));
  builder.setup(setup_hook);

  // The context is materialised in one piece, on a thread with a large stack.
  std::optional<Result<AppContext>> context;
  auto spawned = s.run_on_thread(kContextThreadStack, [&] { context.emplace(s.make_context()); });
  if (!spawned)
    return exit_fatal("unable to create thread with 8MiB stack: " + spawned.error().message);
  // The thread may have started but not filled `context`; that case reports "no context".
  if (!context || !*context)
    return exit_fatal("error: the generated application context failed during creation: " +
                      (context ? context->error().message : std::string("no context")));

  auto built = builder.build(std::move(**context));
  if (!built) return exit_fatal("error while building the application: " + built.error().message);
  // A facility's exit code, such as a hand-over's kExitOk, ends the process without running the
  // loop.
  if (built->exit_code) return *built->exit_code;

  // Every run event is ignored; run's return value is the exit code.
  return built->app->run([](shell::App&, const shell::RunEvent&) {});
}

}  // namespace qv::app
