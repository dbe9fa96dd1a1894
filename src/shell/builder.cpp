/*
 * Builds an application from a factory, its facilities and its hooks, and runs the App's tray and
 * ready steps. build hands the context, page-load hook and setup hook to factory_, then
 * initializes the facilities in the order they were added. on_ready creates the configured windows
 * first and calls the setup hook last, so the hook sees every window.
 */
#include "core/exit_code.h"
#include "shell/shell.h"

namespace qv::shell {

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::on_page_load(std::shared_ptr<PageLoadHook> hook) {
  page_load_ = std::move(hook);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<Builder::Built> Builder::build(AppContext context) {
  auto app = factory_(AppParts{std::make_shared<const AppContext>(std::move(context)),
                               std::move(page_load_), std::move(setup_)});
  if (!app) return app.error();
  for (auto& facility : facilities_) {
    auto outcome = facility->initialize(**app);
    if (!outcome) return fail(std::string(facility->name()) + ": " + outcome.error().message);
    // A facility that answers with a value ends the build at once. Built then carries no app and
    // that value, and later facilities are never initialized.
    if (*outcome) return Built{nullptr, **outcome};
  }
  // What a facility needs after this (a guard, a service) it keeps in the application's state.
  return Built{std::move(app).value(), std::nullopt};
}

Result<Tray*> App::create_tray(TraySpec spec) {
  auto tray = make_tray(std::move(spec));
  if (!tray) return tray.error();
  trays_.push_back(std::move(tray).value());
  return trays_.back().get();
}

Tray* App::tray_by_id(std::string_view id) const {
  for (const auto& tray : trays_)
    if (tray->id() == id) return tray.get();
  return nullptr;
}

Result<void> App::on_ready(const RunEventHandler& handler, SetupHook& setup) {
  if (handler) handler(*this, RunEvent{RunEventKind::kReady, std::nullopt, {}});
  for (const auto& config : context().config.windows) {
    if (!config.create) continue;
    // Two window configs with the same label stop on_ready with an error; windows created before
    // it stay.
    if (get_window(config.label))
      return fail("a window with the label `" + config.label + "` already exists");
    if (auto created = create_window(config); !created) return created;
  }
  if (!setup) return {};
  // The hook is moved out and its slot nulled before the call, so a second on_ready finds no setup
  // to run.
  auto hook = std::move(setup);
  setup = nullptr;
  return hook(*this);
}

int report_setup_failure(const Error& error) {
  return exit_fatal("error while running the application setup: " + error.message);
}

}  // namespace qv::shell
