/*
 * Hands each engine event to the recovery machine together with the current time from now_. It
 * then carries out the order the machine returns on the RecoveryView and brings the view's single
 * timer in line with the machine's schedule. armed_for_ holds the deadline the timer was last set
 * for, so apply changes the timer only when the due time changes.
 */
#include "shell/load_recovery.h"

#include <algorithm>

namespace qv::shell {

using recovery::Order;

bool LoadRecovery::load_failed(const std::string& url, recovery::Failure failure) {
  Order order = machine_.load_failed(url, failure, view_.network_available(), now_());
  apply(order);
  // Only a pass-on order leaves the failure to the engine; a load, a reload or a no-op order all
  // count as handled.
  return order.kind != Order::Kind::kPassOn;
}

void LoadRecovery::started(const std::string& url) { apply(machine_.load_started(url, now_())); }
void LoadRecovery::committed(const std::string& url) { apply(machine_.committed(url, now_())); }
void LoadRecovery::process_gone() { apply(machine_.process_gone(now_())); }
void LoadRecovery::network_changed(bool available) {
  apply(machine_.network_changed(available, now_()));
}
void LoadRecovery::user_reload() { apply(machine_.user_reload(now_())); }
void LoadRecovery::revealed() { apply(machine_.revealed(now_())); }
void LoadRecovery::timer_fired() {
  // Clearing it lets apply start the timer again even when the machine reports the same due time
  // as before.
  armed_for_.reset();  // the engine's timer is spent
  apply(machine_.timer_fired(now_(), view_.network_available()));
}

void LoadRecovery::apply(const Order& order) {
  switch (order.kind) {
    case Order::Kind::kLoad:
      if (order.replace)
        view_.replace(order.url);
      else
        view_.load(order.url);
      break;
    case Order::Kind::kReload:
      view_.reload();
      break;
    case Order::Kind::kNone:
    case Order::Kind::kPassOn:
      break;
  }
  // One timer, always matching the schedule.
  auto due = machine_.timer_due();
  if (due == armed_for_) return;
  armed_for_ = due;
  if (!due) return view_.stop_timer();
  // ceil rounds up so the timer never fires early: a deadline 2.3 ms away gives 3 ms. A deadline
  // already past gives a negative delay, which is clamped to zero so the timer fires at once.
  auto delay = std::chrono::ceil<std::chrono::milliseconds>(*due - now_());
  view_.start_timer(std::max(delay, std::chrono::milliseconds(0)));
}

}  // namespace qv::shell
