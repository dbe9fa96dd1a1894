#!/usr/bin/python3
"""Hand-over latency: from a second launch's exec to the running instance's window being shown.

The first instance runs under openbox with a tray host (the tests' StatusNotifierWatcher: without
one, closing minimises instead of hiding); each round closes its window (hidden to the tray), gives
the foreground to another window, execs a second launch and polls, as fast as it can, until the
window is back in the foreground (_NET_ACTIVE_WINDOW). Printed: the median with min-max over the
rounds, for "window shown and active" and for the second launch's own exit, and the process-start
floor beside them: /bin/true from exec to exit, timed the same way, one run after each round.

Run from a build tree configured for the stand-in:
  QV_BUILD_DIR=build/linux bench/handover_latency.py [rounds]
"""
import ctypes
import os
import statistics
import subprocess
import sys
import time

from benchenv import harness
from tray_helpers import Watcher


class ActiveWindow:
    """Reads the root window's _NET_ACTIVE_WINDOW over one Xlib connection: cheap enough to poll
    without disturbing what is measured (a tool process per look costs several milliseconds)."""

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
        x.XFree.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open the display")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.atom = x.XInternAtom(self.dpy, b"_NET_ACTIVE_WINDOW", 0)

    def __call__(self):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        rc = self.x.XGetWindowProperty(self.dpy, self.root, self.atom, 0, 1, 0, 33, ctypes.byref(kind),
                                       ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                       ctypes.byref(data))
        if rc != 0 or not data:
            return None
        value = data[0] if count.value else None
        self.x.XFree(data)
        return value


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    desktop = harness.Desktop(window_manager=True)
    standin = harness.Standin(os.path.join(desktop.tmp, "standin"))
    watcher = Watcher(desktop)
    first = harness.Client(desktop)
    try:
        first.wait_loaded("/desktop-login")
        watcher.wait_item()  # the icon is up: closing hides the window
        wid = int(first.x_window())
        env = desktop.env()

        active = ActiveWindow(desktop.display)

        # Another window takes the foreground once ours is hidden (openbox leaves a hidden
        # window marked active otherwise).
        other = subprocess.Popen(["xmessage", "-geometry", "400x300+0+0", "other"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        other_wid = int(harness.wait_until(
            lambda: desktop.x("xdotool", "search", "--onlyvisible", "--classname", "xmessage",
                              check=False).split(),
            what="the other window")[-1])
        shown, exited, floor = [], [], []
        for _ in range(rounds):
            desktop.x("wmctrl", "-c", harness.TITLE)
            harness.wait_until(lambda: not first.window_state()["visible"], what="the window hidden")
            desktop.x("xdotool", "windowactivate", str(other_wid), check=False)
            harness.wait_until(lambda: active() == other_wid, what="the other window active")
            start = time.monotonic()
            second = subprocess.Popen([harness.EXE], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            done_shown = None
            while done_shown is None or second.poll() is None:
                if done_shown is None and active() == wid:
                    done_shown = time.monotonic() - start
                if second.poll() is not None and len(exited) < len(shown) + 1:
                    exited.append(time.monotonic() - start)
                if time.monotonic() - start > 30:
                    raise RuntimeError("no hand-over within 30 s")
                time.sleep(0.001)
            if len(exited) < len(shown) + 1:
                exited.append(time.monotonic() - start)
            assert second.returncode == 0, second.returncode
            shown.append(done_shown)
            start = time.monotonic()
            true = subprocess.Popen(["/bin/true"], env=env)
            while true.poll() is None:
                time.sleep(0.001)
            floor.append(time.monotonic() - start)

        def fmt(values):
            ms = [v * 1000 for v in values]
            return f"median {statistics.median(ms):7.1f} ms  (min {min(ms):.1f}, max {max(ms):.1f})"

        print(f"hand-over latency over {rounds} rounds (exec of the second launch ->)")
        print(f"  first instance's window shown and active: {fmt(shown)}")
        print(f"  second launch ended (exit 0):             {fmt(exited)}")
        print(f"  process-start floor (/bin/true ended):    {fmt(floor)}")
        print(f"  ratios to the floor (medians): shown {statistics.median(shown) / statistics.median(floor):.1f}x,"
              f" ended {statistics.median(exited) / statistics.median(floor):.1f}x")
        first.quit()
        other.kill()
    finally:
        first.close()
        watcher.stop()
        standin.close()
        desktop.close()


if __name__ == "__main__":
    main()
