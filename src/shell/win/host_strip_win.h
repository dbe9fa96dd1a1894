// What the host's strips above a view (permission prompts, download notices) share: lengths and
// text at the density of the monitor their window is on, followed when it moves to another.
#pragma once

#include <windows.h>

#include "platform/dpi_win.h"
#include "platform/win_owners.h"

namespace qv::shell::win {

// A length given at the default density, at `window`'s.
inline int strip_length(HWND window, int value) {
  return platform::scale_to_dpi(value, platform::window_dpi(window));
}

// The message font of a strip's text and buttons, made again when the strip's density changes.
class StripFont {
 public:
  // Keeps the font right for the strip's density and hands a new one to all its children.
  void follow(HWND strip) {
    const UINT dpi = platform::window_dpi(strip);
    if (font_ && dpi == dpi_) return;
    const LOGFONTW wanted = platform::message_font_at_dpi(dpi);
    qv::win::OwnedFont made(CreateFontIndirectW(&wanted));
    if (!made) return;  // the children keep what they have
    font_ = std::move(made);
    dpi_ = dpi;
    for (HWND child = GetWindow(strip, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      give(child);
  }
  // A child made after the last follow.
  void give(HWND child) const {
    if (child && font_)
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
  }

 private:
  qv::win::OwnedFont font_;
  UINT dpi_ = 0;
};

}  // namespace qv::shell::win
