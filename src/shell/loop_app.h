// What every platform's application does the same way: windows by label, the exit request with
// its run events, one run of the event loop from ready to exit, the fatal end of start-up and the
// clean-up. A platform adds its loop (open, run, quit, queue a task) and its windows.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace qv::shell {

class LoopApp : public App {
 public:
  std::shared_ptr<Window> get_window(std::string_view label) final;
  void request_exit(int code) final;
  void request_quit(int code) final;
  void post(std::function<void()> task) final { (void)queue(std::move(task)); }
  int run(RunEventHandler handler) final;

 protected:
  explicit LoopApp(AppParts parts);

  // The platform's loop. `open_loop` runs first in run(); its failure ends start-up as fatal.
  virtual Result<void> open_loop() { return {}; }
  // Runs until quit_loop.
  virtual void run_loop() = 0;
  virtual void quit_loop(int code) = 0;
  // Queues a task for the UI thread from any thread; false when it could not be queued (the task
  // is dropped).
  virtual bool queue(std::function<void()> task) = 0;
  // An exit request that could not be queued; the platform finds another way to the UI thread.
  virtual void exit_unqueued(int code) { (void)code; }
  // Lets go of what the platform keeps for its windows, after they have gone.
  virtual void release_platform() {}

  // The exit request's work, on the UI thread: the run event, then the loop ends.
  void exit_now(int code);
  // Hides and drops every window and tray icon, then the platform's own parts. The platform's
  // destructor calls it, while those parts still live.
  void clean_up();

  // A window made at run time or from the configuration joins the windows under its label.
  void adopt(std::shared_ptr<Window> window);
  // A window went away (closed by default, or released): forget it soon after, outside whatever
  // signal reports it; the last one gone ends the application.
  void forget_window(const std::string& label);

  const std::shared_ptr<PageLoadHook>& page_load() const { return page_load_; }
  int exit_code() const { return exit_code_; }

 private:
  void ready();
  void fatal(const Error& error);
  // Asks the next window still to be asked, or exits when none is left.
  void ask_next(std::shared_ptr<std::vector<std::weak_ptr<Window>>> waiting, int code);

  std::shared_ptr<PageLoadHook> page_load_;
  SetupHook setup_;
  RunEventHandler handler_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  int exit_code_ = kExitOk;
  bool cleaning_ = false;
  bool quitting_ = false;  // a quit is asking the pages
};

}  // namespace qv::shell
