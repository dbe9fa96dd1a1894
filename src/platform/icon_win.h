// Icons between the Win32 form and RGBA (Windows only).
#pragma once

#include <windows.h>

#include <optional>

#include "core/icon.h"
#include "platform/win_owners.h"

namespace qv::platform {

// The executable's icon group 32512 at the given size, in full colour.
std::optional<Icon> load_icon_resource(int width, int height);

// An icon's colour and mask bitmaps as RGBA of the given size.
std::optional<Icon> icon_from_handle(HICON icon, int width, int height);

// An RGBA image as an icon (32-bit colour with its alpha, and a mask); none on failure.
win::OwnedIcon icon_to_handle(const Icon& icon);

}  // namespace qv::platform
