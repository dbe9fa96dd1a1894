"""Reading and driving the client's tray icon the way a panel does: a test StatusNotifierWatcher
on the desktop's private session bus, the item's properties and its dbusmenu."""
import glob
import os
import queue
import signal
import subprocess
import threading
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

from harness import TITLE, wait_until

WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")


class Watcher:
    """The sni_watcher.py process; collects the items that register with it."""

    def __init__(self, desktop, *options):
        self.desktop = desktop
        self.options = list(options)
        self.lines = queue.Queue()
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", WATCHER, *self.options], env=self.desktop.env(),
                                     stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()
        self.next_line("READY")

    def _read(self, proc):
        for line in proc.stdout:
            self.lines.put(line.split())

    def next_line(self, kind, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"the watcher saw no {kind}")
            try:
                words = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if words and words[0] == kind:
                return words[1:]

    def wait_item(self, timeout=60.0):
        """The next item that registers, as an Item."""
        name, path = self.next_line("ITEM", timeout)
        return Item(self.desktop, name, path)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class Item:
    def __init__(self, desktop, name, path):
        self.name, self.path = name, path
        self.bus = Gio.DBusConnection.new_for_address_sync(
            desktop.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _call(self, path, iface, method, signature, args):
        value = self.bus.call_sync(self.name, path, iface, method, GLib.Variant(signature, args) if signature else None,
                                   None, Gio.DBusCallFlags.NONE, 10000, None)
        return value.unpack() if value is not None else None

    def props(self):
        return self._call(self.path, "org.freedesktop.DBus.Properties", "GetAll", "(s)",
                          ("org.kde.StatusNotifierItem",))[0]

    def menu(self):
        """The top-level menu entries: dicts with id, label, kind ("plain" or "check"), checked."""
        _, (_, _, children) = self._call(self.props()["Menu"], "com.canonical.dbusmenu", "GetLayout",
                                         "(iias)", (0, -1, []))
        entries = []
        for item_id, props, _ in children:
            entries.append({
                "id": item_id,
                "label": props.get("label"),
                "kind": "check" if props.get("toggle-type") == "checkmark" else props.get("type", "plain"),
                "checked": props.get("toggle-state") == 1 if "toggle-type" in props else None,
                "visible": props.get("visible", True),
                "enabled": props.get("enabled", True),
                "shortcut": props.get("shortcut"),
            })
        return entries

    def click(self, label):
        """Clicks the menu entry with this label, as a panel does."""
        entry = next(e for e in self.menu() if e["label"] == label)
        try:
            self._call(self.props()["Menu"], "com.canonical.dbusmenu", "Event", "(isvu)",
                       (entry["id"], "clicked", GLib.Variant("i", 0), 0))
        except GLib.Error as e:
            # A click that ends the program may end it before the answer leaves.
            if "NoReply" not in str(e):
                raise

    def checked(self, label):
        return next(e for e in self.menu() if e["label"] == label)["checked"]

    def secondary_activate(self):
        self._call(self.path, "org.kde.StatusNotifierItem", "SecondaryActivate", "(ii)", (10, 10))

    def activate(self):
        """A panel's primary activation (its left click)."""
        self._call(self.path, "org.kde.StatusNotifierItem", "Activate", "(ii)", (10, 10))

    def context_menu(self, x, y):
        """What a panel that draws no menu of its own asks on a right click."""
        self._call(self.path, "org.kde.StatusNotifierItem", "ContextMenu", "(ii)", (x, y))


class OtherWindow:
    """Another program's window (xmessage) that can be put in front of the client's."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = subprocess.Popen(["xmessage", "-geometry", "1900x1040+0+0", "another program"],
                                     env=desktop.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wid = int(wait_until(lambda: desktop.x("xdotool", "search", "--onlyvisible", "--classname",
                                                    "xmessage", check=False).split(), what="the other window")[0])

    def bring_to_front(self):
        # A hidden window can stay marked active under openbox; this makes "in front" mean something.
        self.desktop.x("xdotool", "windowactivate", str(self.wid), check=False)
        wait_until(lambda: active_window(self.desktop) == self.wid, what="the other window in front")

    def close(self):
        self.proc.kill()
        self.proc.wait()


def active_window(desktop):
    out = desktop.x("xdotool", "getactivewindow", check=False).strip()
    return int(out) if out else None


def close_window(desktop, client, title=TITLE):
    """Asks the window manager to close the client's window (as its close button does) and waits
    until the client has hidden it."""
    # The window manager may not have taken the window on yet when the page is already loaded.
    wait_until(lambda: subprocess.run(["wmctrl", "-c", title], env=desktop.env(),
                                      capture_output=True).returncode == 0, what="the window manager's close")
    wait_until(lambda: not client.window_state()["visible"], what="the window hidden")


PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class TrayWindow:
    """A tray's window with the program's icon alone in it, driven with the mouse and keyboard."""

    def window(self):
        """The tray's X window and its geometry (x, y, width, height)."""
        wid = wait_until(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--classname",
                                                self.classname, check=False).split(), what="the tray's window")[0]
        info = self.desktop.x("xwininfo", "-id", wid)
        field = lambda name: int(info.split(name + ":", 1)[1].split()[0])
        return wid, (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                     field("Width"), field("Height"))

    def pixels(self):
        """What the tray shows now: its window's pixels as (r, g, b), row by row."""
        _, (x, y, w, h) = self.window()
        png = subprocess.run(["import", "-display", self.desktop.display, "-window", "root",
                              "-crop", f"{w}x{h}+{x}+{y}", "png:-"], capture_output=True, check=True,
                             timeout=30).stdout
        loader = GdkPixbuf.PixbufLoader.new_with_type("png")
        loader.write(png)
        loader.close()
        pixbuf = loader.get_pixbuf()
        channels, stride, data = pixbuf.get_n_channels(), pixbuf.get_rowstride(), pixbuf.get_pixels()
        return [tuple(data[r * stride + c * channels:r * stride + c * channels + 3])
                for r in range(pixbuf.get_height()) for c in range(pixbuf.get_width())]

    def click_icon(self, button=1, repeat=1):
        """A click (or a double click) on the middle of the tray, where its one icon is."""
        _, (x, y, w, h) = self.window()
        self.desktop.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "--repeat", str(repeat),
                       "--delay", "80", str(button))

    def choose(self, position):
        """Opens the icon's menu with a right click and chooses its item at this position (from 0)
        with the keyboard, as a user may."""
        before = set(self._popups())
        self.click_icon(3)
        wait_until(lambda: set(self._popups()) - before, what="the menu open")
        self.desktop.x("xdotool", "key", *(["Down"] * (position + 1)), "Return")

    def _popups(self):
        return self.desktop.x("xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", "",
                              check=False).split()

    def drawn(self):
        """Whether the tray shows the program's icon (its orange)."""
        return any(r > 200 and 100 < g < 200 and b < 120 for r, g, b in self.pixels())


class Panel(TrayWindow):
    """Debian's xfce4-panel with nothing but its status tray (a StatusNotifier host, and an XEmbed
    tray) in a panel at the screen's top left that is as long as what it holds; its settings in
    the desktop's home, served by its own settings daemon on the desktop's bus."""

    classname = "xfce4-panel"

    def __init__(self, desktop):
        self.desktop = desktop
        folder = os.path.join(desktop.home, ".config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_CONFIG)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            desktop.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.start()

    def start(self):
        # The private bus activates nothing: the settings daemon is started here.
        self.procs = [self._start(glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd")[0])]
        wait_until(lambda: self._owned("org.xfce.Xfconf"), what="the panel's settings daemon")
        self.procs.append(self._start("xfce4-panel"))
        wait_until(lambda: self._owned("org.kde.StatusNotifierWatcher"), timeout=30, what="the panel's tray")

    def _start(self, program):
        # A group of its own: the panel runs its plugins in child processes.
        return subprocess.Popen([program], env=self.desktop.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def _owned(self, name):
        return self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                                  5000, None).unpack()[0]

    def items(self):
        """The items the panel's watcher holds, as it writes them."""
        value = self.bus.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                   "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                         "RegisteredStatusNotifierItems")),
                                   None, Gio.DBusCallFlags.NONE, 5000, None)
        return value.unpack()[0]

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()


class XEmbedTray(TrayWindow):
    """Debian's trayer: a standalone XEmbed system tray at the screen's top left, as long as what
    it holds, with no StatusNotifier host."""

    classname = "panel"

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = subprocess.Popen(["trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                                      "--height", "32", "--SetDockType", "false"], env=desktop.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
