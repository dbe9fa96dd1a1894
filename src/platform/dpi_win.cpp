#include "platform/dpi_win.h"

#include <shellscalingapi.h>

#include <optional>

#include "platform/win_owners.h"

namespace qv::platform {
namespace {

// A function of a system library, or null where this system lacks it. user32 is always loaded;
// shcore (Windows 8.1 and later) is loaded from System32 only, once, and stays for the process.
template <class Fn>
Fn system_call(const wchar_t* library, const char* name) {
  // GetModuleHandleW finds a library that is already loaded without loading it again, and
  // LoadLibraryExW runs only when that fails.
  HMODULE module = GetModuleHandleW(library);
  if (!module) module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  // GetProcAddress gives null for a name the library lacks, so the result is null then too. The
  // cast goes through void* to reach the wanted function pointer type.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetAwarenessFn = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
using SetAwareFn = BOOL(WINAPI*)();
using WindowDpiFn = UINT(WINAPI*)(HWND);
using MonitorDpiFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using ParametersForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);

// Each member is looked up as the struct is built and is null where this system lacks the
// function. Every user of a member checks it before calling.
struct Calls {
  WindowDpiFn window_dpi = system_call<WindowDpiFn>(L"user32.dll", "GetDpiForWindow");
  MonitorDpiFn monitor_dpi = system_call<MonitorDpiFn>(L"shcore.dll", "GetDpiForMonitor");
  AdjustForDpiFn adjust = system_call<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  ParametersForDpiFn parameters =
      system_call<ParametersForDpiFn>(L"user32.dll", "SystemParametersInfoForDpi");
};

const Calls& calls() {
  // A function-local static is built on the first call only, and its initialisation is
  // thread-safe; later calls reuse the same lookups.
  static const Calls looked_up;
  return looked_up;
}

UINT system_dpi() {
  win::WindowDC screen(nullptr);
  // A null screen DC or a non-positive answer falls back to kDefaultDpi.
  const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

}  // namespace

DpiAwareness make_process_dpi_aware(const DpiAwarenessCalls& calls) {
  // The first call that answers decides; a refusal passes on to the next, older one.
  auto outcome = [](DpiCall call, DpiAwareness done) -> std::optional<DpiAwareness> {
    // kDone yields the awareness the caller names, and kAlreadySet ends the search. kRefused gives
    // nullopt, so the next older call is tried.
    if (call == DpiCall::kDone) return done;
    if (call == DpiCall::kAlreadySet) return DpiAwareness::kAlreadySet;
    return std::nullopt;
  };
  if (calls.set_context) {
    // Systems before Windows 10 1703 know only the first per-monitor awareness.
    if (auto got = outcome(calls.set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2),
                           DpiAwareness::kPerMonitorV2))
      return *got;
    // For example, where the V2 context is refused, the first per-monitor context is asked for
    // next, still through the same function.
    if (auto got = outcome(calls.set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE),
                           DpiAwareness::kPerMonitor))
      return *got;
  }
  if (calls.set_per_monitor)
    if (auto got = outcome(calls.set_per_monitor(), DpiAwareness::kPerMonitor)) return *got;
  // This lambda only ever answers kDone or kRefused, so anything but success here ends in
  // kUnaware.
  if (calls.set_system_aware && calls.set_system_aware() == DpiCall::kDone)
    return DpiAwareness::kSystem;
  return DpiAwareness::kUnaware;
}

DpiAwareness make_process_dpi_aware() {
  DpiAwarenessCalls system;
  // Both newer calls refuse with "access denied" once the process has an awareness.
  if (auto set = system_call<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext"))
    system.set_context = [set](DPI_AWARENESS_CONTEXT context) {
      if (set(context)) return DpiCall::kDone;
      // Both newer calls report an awareness the process already has as access denied, which
      // becomes kAlreadySet; any other failure is kRefused.
      return GetLastError() == ERROR_ACCESS_DENIED ? DpiCall::kAlreadySet : DpiCall::kRefused;
    };
  if (auto set = system_call<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness"))
    system.set_per_monitor = [set] {
      const HRESULT hr = set(PROCESS_PER_MONITOR_DPI_AWARE);
      if (SUCCEEDED(hr)) return DpiCall::kDone;
      return hr == E_ACCESSDENIED ? DpiCall::kAlreadySet : DpiCall::kRefused;
    };
  if (auto set = system_call<SetAwareFn>(L"user32.dll", "SetProcessDPIAware"))
    system.set_system_aware = [set] { return set() ? DpiCall::kDone : DpiCall::kRefused; };
  return make_process_dpi_aware(system);
}

UINT window_dpi(HWND window) {
  // GetDpiForWindow answers 0 for a bad window, which falls through to the window's monitor, or to
  // the primary monitor when there is none.
  if (calls().window_dpi && window)
    if (UINT dpi = calls().window_dpi(window)) return dpi;
  return monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY));
}

UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  // Only the horizontal density is used, and a zero answer counts as failure.
  if (calls().monitor_dpi && monitor &&
      SUCCEEDED(calls().monitor_dpi(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0)
    return x;
  return system_dpi();
}

SIZE outer_size_at_dpi(double width, double height, DWORD style, DWORD ex_style, UINT dpi) {
  // The client size is truncated to int and then scaled; for example, 800.7 becomes 800, which is
  // 1200 at 144 dpi.
  RECT r{0, 0, scale_to_dpi(static_cast<int>(width), dpi),
         scale_to_dpi(static_cast<int>(height), dpi)};
  // Without the call the frame is the system density's, which is the window's own there.
  if (!calls().adjust || !calls().adjust(&r, style, FALSE, ex_style, dpi))
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  // The adjusted rectangle starts at negative coordinates because the frame is added outside the
  // client area, so the size is taken from the difference between its edges.
  return SIZE{r.right - r.left, r.bottom - r.top};
}

LOGFONTW message_font_at_dpi(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (calls().parameters &&
      calls().parameters(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
    return metrics.lfMessageFont;
  // The plain call answers at the system density: scaled from there.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    LOGFONTW font = metrics.lfMessageFont;
    // For example, a height of -12 at a system density of 96 becomes -18 at 144; MulDiv rounds the
    // result.
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(system_dpi()));
    return font;
  }
  LOGFONTW plain{};
  // A negative lfHeight asks for the character height; -12 at 96 dpi stays -12, and at 120 dpi it
  // becomes -15.
  plain.lfHeight = scale_to_dpi(-12, dpi);
  plain.lfWeight = FW_NORMAL;
  plain.lfCharSet = DEFAULT_CHARSET;
  return plain;
}

void follow_dpi_change(HWND window, LPARAM lparam) {
  const auto* suggested = reinterpret_cast<const RECT*>(lparam);
  // Without a suggested rectangle the window is left where it is.
  if (!suggested) return;
  SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
               suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace qv::platform
