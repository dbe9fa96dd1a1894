// Desktop notifications on Windows: balloons of the program's own notification-area icon.
#pragma once

#include <windows.h>
// The system headers below need windows.h before them.
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/notifier.h"

namespace qv::platform {

// Where the balloons go: the icon `icon_id` of this process's window of class `window_class` (the
// tray's), whose callback message is `callback_message`. `modify` hands the balloon to the
// notification area (Shell_NotifyIconW's NIM_MODIFY unless a test stands in) and says whether it
// took it. A balloon without a title speaks with `app_name`.
struct TrayBalloons {
  std::wstring window_class;
  UINT icon_id = 0;
  UINT callback_message = 0;
  std::function<bool(NOTIFYICONDATAW&)> modify;
  std::string app_name;
};

// Balloons of the tray icon. A click on a balloon (NIN_BALLOONUSERCLICK) is the click; its
// time-out or hiding is the close, and so is a newer balloon taking its place. Without the tray's
// window there is no service.
std::shared_ptr<Notifier> make_tray_balloon_notifier(TrayBalloons balloons);

}  // namespace qv::platform
