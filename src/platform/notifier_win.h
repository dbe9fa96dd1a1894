// Desktop notifications on Windows: balloons of the program's own notification-area icon.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/notifier.h"

namespace qv::platform {

// Balloons on the icon `icon_id` of this process's window of class `window_class` (the tray's),
// whose callback message is `callback_message`. A click on a balloon (NIN_BALLOONUSERCLICK) is
// the click; its time-out or hiding is the close. Without that window there is no service.
std::shared_ptr<Notifier> make_tray_balloon_notifier(std::wstring window_class, UINT icon_id,
                                                     UINT callback_message);

}  // namespace qv::platform
