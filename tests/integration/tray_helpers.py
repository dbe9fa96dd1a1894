"""Reading and driving the client's tray icon the way a panel does: a test StatusNotifierWatcher
on the desktop's private session bus, the item's properties and its dbusmenu."""
import os
import queue
import subprocess
import threading
import time

from gi.repository import Gio, GLib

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
