// What every host strip above a view shares with the others, whoever made it: a strip that a
// page made appear takes no input meant for the page (its buttons are disabled for their first
// half second and again whenever they move, and never come up under the pointer); it is named by
// its text and announced to screen readers; F6 / Shift+F6 go round the page and the strips, Tab
// stays within a strip, Esc closes it or gives its safe answer; and a strip that goes with the
// focus gives it back to the page.
#include "shell/win/host_strip_win.h"

#include <oleacc.h>

#include <algorithm>
#include <vector>

#include "platform/win_strings.h"

namespace qv::shell::win {
namespace {

constexpr const wchar_t* kStripProp = L"qv-host-strip";
constexpr const wchar_t* kFirstProp = L"qv-strip-buttons-first";
constexpr UINT_PTR kGuardTimer = 0x5147;
constexpr UINT kGuardMs = 500;
// How far around its buttons the pointer keeps them away, at the default density.
constexpr int kPointerMargin = 12;
constexpr const char* kReachHint = "（按 F6 前往）";

bool is_strip(HWND window) { return window && GetPropW(window, kStripProp); }

HWND strip_of(HWND window) {
  for (HWND w = window; w; w = GetParent(w))
    if (is_strip(w)) return w;
  return nullptr;
}

std::vector<HWND> buttons_of(HWND strip) {
  std::vector<HWND> out;
  for (HWND child = GetWindow(strip, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(child, cls, 16);
    // Its own style: the strip itself may not show yet.
    if (_wcsicmp(cls, L"Button") == 0 && (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE))
      out.push_back(child);
  }
  return out;
}

void guard(HWND strip) {
  for (HWND b : buttons_of(strip)) EnableWindow(b, FALSE);
  SetTimer(strip, kGuardTimer, kGuardMs, nullptr);
}

bool pointer_over_buttons(HWND strip) {
  POINT pointer{};
  if (!GetCursorPos(&pointer)) return false;
  const int margin = strip_length(strip, kPointerMargin);
  for (HWND b : buttons_of(strip)) {
    RECT r{};
    GetWindowRect(b, &r);
    InflateRect(&r, margin, margin);
    if (PtInRect(&r, pointer)) return true;
  }
  return false;
}

// Narrator reads a UI Automation notification; the function is there from Windows 10 1709 on
// (not in Wine), so it is looked up. Older readers hear the system alert event.
void announce(HWND strip, const std::string& text) {
  NotifyWinEvent(EVENT_SYSTEM_ALERT, strip, OBJID_CLIENT, CHILDID_SELF);
  // The provider is only handed on and released: IUnknown is all of it used here.
  using Host = HRESULT(WINAPI*)(HWND, IUnknown**);
  using Raise = HRESULT(WINAPI*)(IUnknown*, int, int, BSTR, BSTR);
  HMODULE uia = LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!uia) return;
  auto host = reinterpret_cast<Host>(
      reinterpret_cast<void*>(GetProcAddress(uia, "UiaHostProviderFromHwnd")));
  auto raise = reinterpret_cast<Raise>(
      reinterpret_cast<void*>(GetProcAddress(uia, "UiaRaiseNotificationEvent")));
  IUnknown* provider = nullptr;
  if (host && raise && SUCCEEDED(host(strip, &provider)) && provider) {
    const std::wstring spoken = qv::win::wide(text + kReachHint);
    BSTR display = SysAllocString(spoken.c_str());
    BSTR activity = SysAllocString(L"qv-host-strip");
    constexpr int kOther = 4, kImportantMostRecent = 1;  // NotificationKind, NotificationProcessing
    raise(provider, kOther, kImportantMostRecent, display, activity);
    SysFreeString(display);
    SysFreeString(activity);
    provider->Release();
  }
  FreeLibrary(uia);
}

// The strips of a window in their order on screen.
std::vector<HWND> strips_of(HWND window) {
  std::vector<HWND> out;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (is_strip(child) && IsWindowVisible(child)) out.push_back(child);
  std::sort(out.begin(), out.end(), [](HWND a, HWND b) {
    RECT ra{}, rb{};
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.top < rb.top;
  });
  return out;
}

// The strip's buttons that take input now, in their order on screen.
std::vector<HWND> tab_stops(HWND strip) {
  std::vector<HWND> stops;
  for (HWND b : buttons_of(strip))
    if (IsWindowEnabled(b) && (GetWindowLongW(b, GWL_STYLE) & WS_TABSTOP)) stops.push_back(b);
  return stops;
}

// Into a strip: its first button that takes input, else the strip itself, which takes Tab,
// Esc and F6 but answers nothing.
void focus_strip(HWND strip) {
  const std::vector<HWND> stops = tab_stops(strip);
  SetFocus(stops.empty() ? strip : stops.front());
}

}  // namespace

void strip_appears(HWND strip, const std::string& text, const std::function<void()>& relayout) {
  SetPropW(strip, kStripProp, reinterpret_cast<HANDLE>(1));
  strip_renamed(strip, text);
  if (pointer_over_buttons(strip)) {
    SetPropW(strip, kFirstProp, reinterpret_cast<HANDLE>(1));
    if (relayout) relayout();
  }
  guard(strip);
  announce(strip, text);
}

void strip_renamed(HWND strip, const std::string& text) {
  SetWindowTextW(strip, qv::win::wide(text).c_str());
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, strip, OBJID_CLIENT, CHILDID_SELF);
}

bool strip_buttons_first(HWND strip) { return GetPropW(strip, kFirstProp) != nullptr; }

bool strip_message(HWND strip, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_TIMER:
      if (wparam != kGuardTimer) return false;
      KillTimer(strip, kGuardTimer);
      for (HWND b : buttons_of(strip)) EnableWindow(b, TRUE);
      return true;
    case WM_MOVE:
      // A strip above went: this one's buttons are where that one's just were.
      if (is_strip(strip) && IsWindowVisible(strip)) guard(strip);
      return false;
    case WM_DESTROY: {
      HWND focus = GetFocus();
      if (focus == strip || IsChild(strip, focus)) {
        // The window hands it to its view, which gives it to the page's element that had it.
        if (HWND parent = GetParent(strip)) SetFocus(parent);
      }
      RemovePropW(strip, kStripProp);
      RemovePropW(strip, kFirstProp);
      return false;
    }
    default:
      return false;
  }
}

bool strip_key(const MSG& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  HWND strip = strip_of(msg.hwnd);
  if (!strip) {
    // F6 in a window of strips whose focus is on the window itself, not in its page.
    HWND top = GetAncestor(msg.hwnd, GA_ROOT);
    if (msg.wParam != VK_F6 || !top || strips_of(top).empty()) return false;
    cycle_strip_focus(top, shift);
    return true;
  }
  switch (msg.wParam) {
    case VK_TAB: {
      const std::vector<HWND> stops = tab_stops(strip);
      if (stops.empty()) return true;
      auto at = std::find(stops.begin(), stops.end(), msg.hwnd);
      size_t i = at == stops.end()
                     ? (shift ? stops.size() - 1 : 0)
                     : (static_cast<size_t>(at - stops.begin()) + (shift ? stops.size() - 1 : 1)) %
                           stops.size();
      SetFocus(stops[i]);
      return true;
    }
    case VK_ESCAPE: {
      // Not while its buttons take no input either: Esc answers too.
      const auto buttons = buttons_of(strip);
      if (std::all_of(buttons.begin(), buttons.end(), [](HWND b) { return IsWindowEnabled(b); }))
        SendMessageW(strip, kStripEscape, 0, 0);
      return true;
    }
    case VK_F6:
      cycle_strip_focus(GetParent(strip), shift);
      return true;
    default:
      return false;
  }
}

void cycle_strip_focus(HWND window, bool backwards) {
  std::vector<HWND> stops{nullptr};  // the view first
  for (HWND s : strips_of(window)) stops.push_back(s);
  const int n = static_cast<int>(stops.size());
  HWND in = strip_of(GetFocus());
  int at = 0;
  for (int i = 1; i < n; ++i)
    if (stops[i] == in) at = i;
  const int next = ((at + (backwards ? -1 : 1)) % n + n) % n;
  if (next == 0) {
    // The window's own focus goes on to its view.
    SetFocus(window);
    return;
  }
  focus_strip(stops[next]);
}

}  // namespace qv::shell::win
