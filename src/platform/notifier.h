// Desktop notifications through the session's notification service (one implementation per
// platform). Used for what the user must hear while the window is hidden in the tray.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace qv::platform {

struct DesktopNotification {
  std::string title;
  std::string body;
  std::string icon_path;  // an image file; empty for the program's own icon
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  struct Callbacks {
    std::function<void(Result<void>)> shown;  // once, with the outcome (no service: a failure)
    std::function<void()> clicked;            // the user clicked it
    std::function<void()> closed;             // it went away without a click
  };
  // Every callback runs on the UI thread.
  virtual void show(DesktopNotification notification, Callbacks callbacks) = 0;
};

}  // namespace qv::platform
