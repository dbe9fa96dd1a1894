// One instance per session, the platform's own way (single_instance_linux.cpp, *_win.cpp): the
// first launch keeps a guard that receives the hand-overs of later launches; a later launch
// hands over to it (core/single_instance.h) and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/handover.h"
#include "core/handover_stream.h"

namespace qv::platform {

// Runs on the UI thread for each hand-over, with what the later launch's launcher gave it to
// bring a window forward (empty where the platform carries none).
using HandoverReceiver =
    std::function<void(handover::Launch launch, const handover::Activation& activation)>;

// Kept by the first instance until it ends; letting it go stops receiving hand-overs.
class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
};

struct SingleInstanceClaim {
  // The first instance's guard; none where the system gave no way to keep one (the program then
  // runs unguarded).
  std::shared_ptr<SingleInstanceGuard> guard;
  // Another instance runs: this launch has handed over (or given up trying) and ends with 0.
  bool handed_over = false;
};

// Decides by the application identifier whether this launch is the first of the session.
SingleInstanceClaim claim_single_instance(const std::string& identifier, HandoverReceiver receive);

}  // namespace qv::platform
