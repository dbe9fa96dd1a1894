"""A recording desktop notification service for tests: owns org.freedesktop.Notifications on the
session bus named by DBUS_SESSION_BUS_ADDRESS and prints one JSON line per event:
  {"event": "ready"}
  {"event": "notify", "id": N, "app_name": ..., "app_icon": ..., "summary": ..., "body": ...,
   "actions": [...], "hints": {"desktop-entry": ..., "image-data": [w, h, rowstride, alpha,
   bits, channels, byte count]}, "received": <time.time()>}
  {"event": "close", "id": N}
With --markup it announces "body-markup" among its capabilities. It reads commands on stdin, one a line: "CLICK <id>" (the user clicks the notification: the
"default" action, then closed with reason 2), "EXPIRE <id>" (closed with reason 1).
Run with /usr/bin/python3.
"""
import json
import sys
import time

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"

state = {"next": 1, "conn": None, "caps": ["actions", "body"]}


def say(**record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "GetCapabilities":
        return invocation.return_value(GLib.Variant("(as)", (state["caps"],)))
    if method == "GetServerInformation":
        return invocation.return_value(GLib.Variant("(ssss)", ("recorder", "tests", "1", "1.2")))
    if method == "CloseNotification":
        (nid,) = params.unpack()
        say(event="close", id=nid)
        conn.emit_signal(None, PATH, IFACE, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
        return invocation.return_value(None)
    if method == "Notify":
        received = time.time()
        app_name, replaces, app_icon, summary, body, actions, hints, timeout = params.unpack()
        nid = replaces or state["next"]
        state["next"] += 1
        shown = {}
        for key, value in hints.items():
            if key == "image-data":
                w, h, stride, alpha, bits, channels, data = value
                shown[key] = [w, h, stride, alpha, bits, channels, len(data)]
            else:
                shown[key] = value
        invocation.return_value(GLib.Variant("(u)", (nid,)))
        say(event="notify", id=nid, app_name=app_name, app_icon=app_icon, summary=summary,
            body=body, actions=actions, hints=shown, timeout=timeout, sender=sender,
            received=received)


def on_input(channel, condition):
    line = channel.readline()
    if not line:
        return False
    cmd, _, arg = line.strip().partition(" ")
    conn = state["conn"]
    if cmd == "CLICK":
        nid = int(arg)
        conn.emit_signal(None, PATH, IFACE, "ActionInvoked", GLib.Variant("(us)", (nid, "default")))
        conn.emit_signal(None, PATH, IFACE, "NotificationClosed", GLib.Variant("(uu)", (nid, 2)))
    elif cmd == "EXPIRE":
        conn.emit_signal(None, PATH, IFACE, "NotificationClosed", GLib.Variant("(uu)", (int(arg), 1)))
    return True


def main():
    if "--markup" in sys.argv[1:]:
        state["caps"].append("body-markup")
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    state["conn"] = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, on_call, None, None)
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.IO_IN | GLib.IO_HUP, on_input)
    Gio.bus_own_name_on_connection(conn, IFACE, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: say(event="ready"), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
