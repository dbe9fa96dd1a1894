// Notification-area icon with its context menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/icon.h"

namespace qv::shell {

class App;

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kDown, kUp };
enum class TrayEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::kClick;
  MouseButton button = MouseButton::kLeft;                      // clicks and double clicks
  ButtonState state = ButtonState::kUp;                         // clicks
  std::string id;                                               // the tray icon's identifier
  int x = 0, y = 0;                                             // pointer position
  int rect_x = 0, rect_y = 0, rect_width = 0, rect_height = 0;  // the icon on screen
};

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<bool> checked;  // set: a check item
  std::optional<std::string> accelerator;
};

class Tray;

using MenuEventHandler = std::function<void(App&, const std::string& item_id)>;
using TrayEventHandler = std::function<void(Tray&, const TrayEvent&)>;
// Called when a host that shows the icon appears (true) or goes (false).
using TrayHostHandler = std::function<void(Tray&, bool present)>;

struct TraySpec {
  std::string id;
  Icon icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;  // the menu always opens on right-button release
  MenuEventHandler on_menu;
  TrayEventHandler on_event;
  TrayHostHandler on_host;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual App& app() = 0;
  // Sets a check item's mark without raising a menu event.
  virtual void set_checked(std::string_view item_id, bool checked) = 0;
  // Whether something on the desktop shows the icon now. Where a notification area is part of
  // the system, there always is.
  virtual bool host_present() const { return true; }
  // Asks the user to look at the program (something arrived while they were elsewhere) until
  // called with false. Where the platform cannot show it, nothing happens.
  virtual void set_attention(bool wanted) { (void)wanted; }
};

}  // namespace qv::shell
