"""A desktop file manager for tests: owns org.freedesktop.FileManager1 on the session bus named by
DBUS_SESSION_BUS_ADDRESS, prints "READY", then "SHOW <uri> ..." for each ShowItems call, which it
answers only after the delay given as the first argument (seconds). Run with /usr/bin/python3."""
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""

delay = float(sys.argv[1]) if len(sys.argv) > 1 else 0.0


def on_call(conn, sender, path, iface, method, params, invocation):
    uris, _ = params.unpack()
    print("SHOW " + " ".join(uris), flush=True)
    GLib.timeout_add(int(delay * 1000), lambda: invocation.return_value(None) and False)


def main():
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/org/freedesktop/FileManager1", info, on_call, None, None)
    Gio.bus_own_name_on_connection(conn, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("READY", flush=True), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
