"""A window to drag files from, as a file manager offers them: text/uri-list with the URIs given
on the command line. Placed at the top-left corner, 200x120; prints READY once it is mapped and
DRAGGED when a drop has taken the data. Run with /usr/bin/python3."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = sys.argv[1:]
window = Gtk.Window(title="qv-drag-source")
window.set_decorated(False)
window.set_default_size(200, 120)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(_widget, _context, data, _info, _time):
    data.set_uris(uris)
    print("DRAGGED", flush=True)


box.connect("drag-data-get", on_get)
window.connect("map-event", lambda *_: print("READY", flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, Gtk.main_quit)
Gtk.main()
