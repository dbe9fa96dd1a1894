"""A StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on the session bus named
by DBUS_SESSION_BUS_ADDRESS and prints one line per registration, "ITEM <bus name> <object path>",
then keeps running until it is terminated. Run with /usr/bin/python3.

--ignore-first: the first registration is never answered (printed as "IGNORED ..."), as a
watcher that is busy would leave it.
"""
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""
PATH = "/StatusNotifierWatcher"
IFACE = "org.kde.StatusNotifierWatcher"

items = []
ignore_first = "--ignore-first" in sys.argv
unanswered = []


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        # An item may pass its object path (then it is on the sender) or a bus name.
        name, obj = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        if ignore_first and not unanswered:
            unanswered.append(invocation)
            print(f"IGNORED {name} {obj}", flush=True)
            return
        items.append(f"{name}{obj}")
        print(f"ITEM {name} {obj}", flush=True)
        conn.emit_signal(None, PATH, IFACE, "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, on_call, on_get, None)

    def acquired(*_):
        print("READY", flush=True)

    def lost(*_):
        print("LOST", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(conn, IFACE, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
