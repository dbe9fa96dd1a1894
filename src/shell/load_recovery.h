// The engine-independent half of a browser view's recovery: fed with what the engine reports,
// it decides (through core/recovery.h) and gives the binding its orders. A binding implements
// RecoveryView, creates one LoadRecovery per view and forwards its engine's events to it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/recovery.h"

namespace qv::shell {

// What a binding does for the recovery of one view.
class RecoveryView {
 public:
  virtual ~RecoveryView() = default;
  // A normal top-level load (a new history entry).
  virtual void load(const std::string& url) = 0;
  // Navigates the current document to `url` in place of its history entry (the page's own
  // location.replace); the current document is the program's error page.
  virtual void replace(const std::string& url) = 0;
  virtual void reload() = 0;
  // One timer per view: starting it again replaces the pending one.
  virtual void start_timer(std::chrono::milliseconds delay) = 0;
  virtual void stop_timer() = 0;
  // What the system reports right now.
  virtual bool network_available() = 0;
};

class LoadRecovery {
 public:
  using Now = std::function<recovery::Clock::time_point()>;
  explicit LoadRecovery(RecoveryView& view, Now now = recovery::Clock::now)
      : view_(view), now_(std::move(now)) {}

  // A load of the top-level document failed. True when it is handled here: the engine must
  // then show nothing of its own.
  bool load_failed(const std::string& url, recovery::Failure failure);
  bool load_failed(const std::string& url, recovery::Cause cause) {
    return load_failed(url, recovery::Failure{cause});
  }
  // A top-level load of `url` started.
  void started(const std::string& url);
  // A top-level document committed; `url` is its address.
  void committed(const std::string& url);
  // The page process ended unexpectedly.
  void process_gone();
  // The system reports a change of the network (with whether one is available now).
  void network_changed(bool available);
  // F5 or Ctrl+R.
  void user_reload();
  // The window was revealed (tray, second launch).
  void revealed();
  void timer_fired();

  const recovery::Machine& state() const { return machine_; }

 private:
  void apply(const recovery::Order& order);

  RecoveryView& view_;
  Now now_;
  recovery::Machine machine_;
  std::optional<recovery::Clock::time_point> armed_for_;
};

}  // namespace qv::shell
