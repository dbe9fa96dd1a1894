// Desktop notifications through the session's notification service (one implementation per
// platform). Used for what the user must hear while the window is hidden in the tray.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/icon.h"
#include "core/result.h"

namespace qv::platform {

struct DesktopNotification {
  std::string title;
  std::string body;
  std::string icon_path;  // an image file; empty for the program's own icon
  std::string key;        // the caller's name for it, for withdraw; may be empty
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
  // Takes the shown notification with this key off the desktop; its callbacks are not called
  // again.
  virtual void withdraw(const std::string& key) { (void)key; }
  // Whether the desktop has a service that shows notifications at all; answers quickly (a
  // missing or silent service counts as none).
  virtual void probe(std::function<void(bool available)> done) { done(true); }
};

// The session's notification service, speaking in the program's name with its icon. Never
// blocks; without a service every show fails quickly.
std::shared_ptr<Notifier> make_notifier(std::string app_name, std::string icon_name,
                                        std::optional<Icon> icon);

}  // namespace qv::platform
