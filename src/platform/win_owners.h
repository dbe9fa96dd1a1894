// Owners of Win32 handles: each closes its one handle with the function that handle needs, exactly
// once, when it goes. Every handle the program opens or creates and keeps beyond a statement sits
// in one of these. Handles that own nothing (a window another part destroys, a parent passed in)
// stay raw HWND and say so where they are kept.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace qv::win {

// A handle closed by `Close` when the owner goes; `Null` is the value that means none.
template <class H, auto Close, intptr_t Null = 0>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H h) : h_(h) {}
  ~Owned() { reset(); }
  Owned(Owned&& o) noexcept : h_(o.release()) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  H get() const { return h_; }
  explicit operator bool() const { return h_ != none(); }
  H release() { return std::exchange(h_, none()); }
  void reset(H h = none()) {
    if (h_ != none()) Close(h_);
    h_ = h;
  }

 private:
  static H none() { return reinterpret_cast<H>(Null); }
  H h_ = none();
};

inline void delete_gdi_object(HGDIOBJ object) { DeleteObject(object); }
inline void close_handle(HANDLE handle) { CloseHandle(handle); }
inline void unregister_wait(HANDLE wait) { UnregisterWaitEx(wait, INVALID_HANDLE_VALUE); }

// Kernel objects: a thread, process, mutex or event (null when none).
using OwnedHandle = Owned<HANDLE, &close_handle>;
// A file opened by CreateFileW, whose "none" is INVALID_HANDLE_VALUE rather than null.
using OwnedFile = Owned<HANDLE, &close_handle, -1>;
// A wait registered with RegisterWaitForSingleObject; ending it waits for a callback under way.
using OwnedWait = Owned<HANDLE, &unregister_wait>;
using OwnedIcon = Owned<HICON, &DestroyIcon>;
using OwnedBitmap = Owned<HBITMAP, &delete_gdi_object>;
using OwnedFont = Owned<HFONT, &delete_gdi_object>;
using OwnedMenu = Owned<HMENU, &DestroyMenu>;
using OwnedWindow = Owned<HWND, &DestroyWindow>;
using OwnedKey = Owned<HKEY, &RegCloseKey>;

// A device context borrowed with GetDC, given back with ReleaseDC to the window it came from.
class WindowDC {
 public:
  explicit WindowDC(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDC() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;  // borrowed: null for the screen
  HDC dc_;
};

}  // namespace qv::win
