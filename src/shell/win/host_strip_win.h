// What the host's strips above a view (permission prompts, download notices) share: lengths and
// text at the density of the monitor their window is on, followed when it moves to another.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/dpi_win.h"
#include "platform/win_owners.h"

namespace qv::shell::win {

// ---- How every strip meets the pointer, the keyboard and screen readers (host_strip_win.cpp) --

// Sent to a strip: Esc was pressed in it. It closes, or gives a question's safe answer.
inline constexpr UINT kStripEscape = WM_APP + 0x40;
// Posted to a window with strips: F6 (wParam 0) or Shift+F6 (wParam 1) from its page.
inline constexpr UINT kStripCycle = WM_APP + 0x41;

// A strip shows for the first time, laid out: its window text (its name for assistive
// technologies) becomes `text`, it is announced, and its buttons take no input for their first
// half second. Where the pointer is over one of them, `relayout` lays the strip out again with
// the buttons first (strip_buttons_first), so none comes up under the pointer.
void strip_appears(HWND strip, const std::string& text, const std::function<void()>& relayout);
// The strip's text changed while it shows (a download's progress).
void strip_renamed(HWND strip, const std::string& text);
// Whether the strip's layout puts its buttons at its start.
bool strip_buttons_first(HWND strip);
// What every strip's window procedure passes here first: the guard's timer, a move that puts
// the buttons where others were (guarded again), and its end, which gives the focus back to the
// page when it was in the strip. True when the message is taken.
bool strip_message(HWND strip, UINT message, WPARAM wparam, LPARAM lparam);
// Keys from the message loop: Tab / Shift+Tab within a strip, Esc, F6 / Shift+F6. True when taken.
bool strip_key(const MSG& msg);
// F6's round of `window`'s focus: its view, then its showing strips from the top.
void cycle_strip_focus(HWND window, bool backwards);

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
