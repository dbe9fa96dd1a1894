/*
 * Keeps the windows by label and carries the app from run to clean-up over a loop that a subclass
 * supplies. run opens the loop and posts ready, so setup runs inside the loop. After the loop ends
 * it reports the exit, cleans up and returns the code. A quit asks each window's page in turn, one
 * question per loop turn, and becomes an exit request only when every remaining window agrees.
 */
#include "shell/loop_app.h"

#include <utility>

namespace qv::shell {

LoopApp::LoopApp(AppParts parts)
    : App(std::move(parts.context)),
      page_load_(std::move(parts.page_load)),
      setup_(std::move(parts.setup)) {}

std::shared_ptr<Window> LoopApp::get_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void LoopApp::request_exit(int code) {
  // The exit work runs on the UI thread through the queue; the platform's fallback is used only
  // when queueing fails.
  if (!queue([this, code] { exit_now(code); })) exit_unqueued(code);
}

void LoopApp::request_quit(int code) {
  // A second quit while the pages are still being asked is ignored.
  if (quitting_) return;
  quitting_ = true;
  // `main` first (labels sort it before the popups): it holds the day's work.
  auto waiting = std::make_shared<std::vector<std::weak_ptr<Window>>>();
  // The map is filled in reverse and then taken from the back, so windows are asked in ascending
  // label order.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) waiting->push_back(it->second);
  ask_next(std::move(waiting), code);
}

void LoopApp::ask_next(std::shared_ptr<std::vector<std::weak_ptr<Window>>> waiting, int code) {
  while (!waiting->empty()) {
    auto window = waiting->back().lock();
    waiting->pop_back();
    if (!window) continue;  // closed meanwhile: nothing left to ask
    // The answer may come at once, inside the call: the next question waits for the loop.
    window->ask_to_leave([this, waiting, code](bool left) {
      post([this, waiting, code, left] {
        // One refusal ends the whole quit, and clearing the flag lets a later quit start over.
        if (!left) {
          quitting_ = false;
          return;
        }
        ask_next(waiting, code);
      });
    });
    return;
  }
  // Every window agreed or had already gone, so the flag clears before the exit is requested.
  quitting_ = false;
  request_exit(code);
}

void LoopApp::exit_now(int code) {
  if (handler_) handler_(*this, RunEvent{RunEventKind::kExitRequested, code, {}});
  exit_code_ = code;
  quit_loop(code);
}

int LoopApp::run(RunEventHandler handler) {
  handler_ = std::move(handler);
  if (auto opened = open_loop(); !opened) return report_setup_failure(opened.error());
  post([this] { ready(); });
  run_loop();
  if (handler_) handler_(*this, RunEvent{RunEventKind::kExit, exit_code_, {}});
  clean_up();
  return exit_code_;
}

void LoopApp::ready() {
  if (auto done = on_ready(handler_, setup_); !done) fatal(done.error());
}

void LoopApp::fatal(const Error& error) {
  exit_code_ = report_setup_failure(error);
  quit_loop(exit_code_);
}

void LoopApp::clean_up() {
  // While this is set, forget_window posts no erasures for windows that go away as the map is
  // cleared.
  cleaning_ = true;
  for (auto& [label, window] : windows_) (void)window->hide();
  release_trays();
  windows_.clear();
  release_platform();
}

void LoopApp::adopt(std::shared_ptr<Window> window) {
  std::string label = window->label();
  windows_.emplace(std::move(label), std::move(window));
}

void LoopApp::forget_window(const std::string& label) {
  if (cleaning_) return;
  // The erase is posted so it happens outside the signal that reported the window gone; emptying
  // the map requests a normal exit.
  post([this, label] {
    windows_.erase(label);
    if (windows_.empty()) request_exit(kExitOk);
  });
}

}  // namespace qv::shell
