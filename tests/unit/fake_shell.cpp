/*
 * Implements the fake windows, tray, launch-at-login service and app. Each appends a text line to
 * the one shared `Log` and changes its public state fields. The failure flags only change the
 * returned result: the state change still happens first. `FakeApp` links the pieces: `make_tray`
 * and `add_window` hand the same log to what they create, and `run` drives the ready event and the
 * setup hook.
 */
#include "fake_shell.h"

namespace qv::test {
namespace {

// The one error every failing window operation returns.
Result<void> outcome(bool failed) {
  if (failed) return fail("window operation failed");
  return {};
}

}  // namespace

Result<void> FakeWindow::show() {
  log_.push_back(label_ + ".show");
  visible = true;
  return outcome(fail_ops);
}

Result<void> FakeWindow::unminimize() {
  log_.push_back(label_ + ".unminimize");
  minimized = false;
  return outcome(fail_ops);
}

// Focus takes hold only on a window that is shown and not minimised. That is why a reveal must
// call show and unminimize before set_focus.
Result<void> FakeWindow::set_focus() {
  log_.push_back(label_ + ".set_focus");
  if (visible && !minimized) focused = true;
  return outcome(fail_ops);
}

Result<void> FakeWindow::hide() {
  log_.push_back(label_ + ".hide");
  visible = false;
  focused = false;
  return outcome(fail_ops);
}

Result<void> FakeWindow::minimize() {
  log_.push_back(label_ + ".minimize");
  minimized = true;
  focused = false;
  return outcome(fail_ops);
}

void FakeWindow::request_attention() { log_.push_back(label_ + ".request_attention"); }

void FakeWindow::on_window_event(shell::WindowEventHandler handler) {
  log_.push_back(label_ + ".on_window_event");
  handlers.push_back(std::move(handler));
}

// Every attached handler sees the same event object, so any one of them can prevent the close.
bool FakeWindow::send(shell::WindowEventKind kind) {
  shell::WindowEvent event(kind);
  for (auto& h : handlers) h(event);
  return event.close_prevented();
}

void FakeTray::set_checked(std::string_view item_id, bool checked) {
  log_.push_back("tray.set_checked " + std::string(item_id) + "=" + (checked ? "1" : "0"));
  marks[std::string(item_id)] = checked;
}

// Not logged; it forwards the change to the spec's host callback, when one is set.
void FakeTray::set_host(bool present) {
  host = present;
  if (spec.on_host) spec.on_host(*this, present);
}

// Only items with a stored mark are flipped, and this happens before the menu handler runs, which
// may then set the mark itself.
void FakeTray::activate(const std::string& item_id) {
  if (auto it = marks.find(item_id); it != marks.end()) it->second = !it->second;
  spec.on_menu(app(), item_id);
}

// With `fail_query`, the stored `enabled` is not returned but stays as it was.
Result<bool> FakeLaunchAtLogin::is_enabled() {
  log_.push_back("launch_at_login.is_enabled");
  if (fail_query) return fail("query failed");
  return enabled;
}

Result<void> FakeLaunchAtLogin::enable() {
  log_.push_back("launch_at_login.enable");
  if (fail_write) return fail("write failed");
  enabled = true;
  return {};
}

Result<void> FakeLaunchAtLogin::disable() {
  log_.push_back("launch_at_login.disable");
  if (fail_write) return fail("write failed");
  enabled = false;
  return {};
}

std::shared_ptr<shell::Window> FakeApp::get_window(std::string_view label) {
  auto it = windows.find(label);
  if (it == windows.end()) return nullptr;
  return it->second;
}

// With `lets_go` set, the callback is answered at once. Otherwise it is stored, replacing any
// earlier unanswered one, until a test calls it.
void FakeWindow::ask_to_leave(std::function<void(bool)> left) {
  log_.push_back(label_ + ".ask_to_leave");
  if (lets_go) return left(*lets_go);
  question = std::move(left);
}

// Only records the code for `run` to return; nothing stops.
void FakeApp::request_exit(int code) {
  log.push_back("exit " + std::to_string(code));
  exit_code = code;
}

// The create call is logged even when it fails. Marks start from each menu item's `checked` value,
// and unchecked items get no mark.
Result<std::unique_ptr<shell::Tray>> FakeApp::make_tray(shell::TraySpec spec) {
  log.push_back("tray.create " + spec.id);
  if (fail_tray) return fail("tray failed");
  auto tray = std::make_unique<FakeTray>(*this, std::move(spec), log);
  for (const auto& item : tray->spec.menu)
    if (item.checked) tray->marks[item.id] = *item.checked;
  return std::unique_ptr<shell::Tray>(std::move(tray));
}

// Sends the ready event before the setup hook runs. A failing setup returns whatever
// `report_setup_failure` gives; otherwise the result is the recorded exit code, or 0.
int FakeApp::run(shell::RunEventHandler handler) {
  log.push_back("run");
  handler(*this, shell::RunEvent{shell::RunEventKind::kReady, std::nullopt, {}});
  if (setup) {
    if (auto done = setup(*this); !done) return shell::report_setup_failure(done.error());
  }
  return exit_code.value_or(0);
}

// The window is owned by `windows`; the returned reference lets a case adjust it directly.
FakeWindow& FakeApp::add_window(const std::string& label) {
  auto window = std::make_shared<FakeWindow>(label, log);
  auto& ref = *window;
  windows[label] = std::move(window);
  return ref;
}

}  // namespace qv::test
