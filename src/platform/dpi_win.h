// Drawing at the screen's real density on Windows. A process that does not say it draws per
// monitor gets its windows scaled as bitmaps on a scaled display, and the browser view's text
// comes out blurry. The executable's manifest says nothing about it, so the process says it in
// code, first thing. Every call newer than the oldest supported system is looked up at run time,
// with the older ways as fallbacks.
#pragma once

#include <windows.h>

#include <functional>

namespace qv::platform {

// The density a size given in the program's own units (configured window sizes, strip heights)
// is meant at.
inline constexpr UINT kDefaultDpi = 96;

// What one of the system's calls made of the request.
enum class DpiCall {
  kDone,
  kAlreadySet,  // the process had its awareness already (set once per process, first one wins)
  kRefused,     // not known to this system, or refused
};

// The ways to ask, best first; empty where the system lacks the call.
struct DpiAwarenessCalls {
  std::function<DpiCall(DPI_AWARENESS_CONTEXT)> set_context;  // SetProcessDpiAwarenessContext
  std::function<DpiCall()> set_per_monitor;   // SetProcessDpiAwareness, per monitor (shcore)
  std::function<DpiCall()> set_system_aware;  // SetProcessDPIAware
};

enum class DpiAwareness {
  kPerMonitorV2,  // per monitor, with the system scaling the frame and the dialogs too
  kPerMonitor,
  kSystem,      // one density for every monitor, the primary's at log-on
  kAlreadySet,  // decided before (a manifest, an earlier call): left as it is
  kUnaware,
};

// Asks for the best awareness the calls offer.
DpiAwareness make_process_dpi_aware(const DpiAwarenessCalls& calls);
// The same with this system's calls. Must run before the process has any window.
DpiAwareness make_process_dpi_aware();

// The density of the monitor the window is on (its own since the last move between monitors),
// and of a monitor; the system-wide one where the system cannot say more.
UINT window_dpi(HWND window);
UINT monitor_dpi(HMONITOR monitor);

// A length in the program's units at `dpi`.
inline int scale_to_dpi(int value, UINT dpi) {
  return MulDiv(value, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
}

// The window size whose client area is `client` (program's units) at `dpi`.
SIZE outer_size_at_dpi(double width, double height, DWORD style, DWORD ex_style, UINT dpi);

// The system's message font at `dpi` (for the host's own strips).
LOGFONTW message_font_at_dpi(UINT dpi);

// WM_DPICHANGED: the window was moved to a monitor of another density, or the density changed.
// Takes the rectangle the system suggests (`lparam`), which keeps the window's place and its size
// in the user's terms.
void follow_dpi_change(HWND window, LPARAM lparam);

}  // namespace qv::platform
