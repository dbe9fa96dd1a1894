// Launch at login: the three operations the program uses, whatever stores the registration.
#pragma once

#include "core/result.h"

namespace qv {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

}  // namespace qv
