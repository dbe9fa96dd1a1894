"""Reads the client through the accessibility bus (AT-SPI) as a screen reader would, for the
keyboard and screen-reader tests: prints one JSON line per event it hears (a notification that
shows, an object that takes the focus) and answers commands on stdin.

    strips       the showing notifications of the desktop's programs, with their push buttons
"""
import json
import sys

import pyatspi
from gi.repository import GLib


def emit(**fields):
    sys.stdout.write(json.dumps(fields, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def describe(obj):
    try:
        return {"role": obj.getRoleName(), "name": obj.name or "", "description": obj.description or ""}
    except Exception:  # gone meanwhile
        return {"role": "", "name": "", "description": ""}


def inside_notification(obj):
    try:
        while obj is not None:
            if obj.getRole() == pyatspi.ROLE_NOTIFICATION:
                return obj.name or ""
            obj = obj.parent
    except Exception:
        pass
    return None


def on_event(event):
    if not event.detail1:
        return
    source = event.source
    if event.type.startswith("object:state-changed:showing"):
        if source.getRole() == pyatspi.ROLE_NOTIFICATION:
            emit(event="shown", **describe(source))
    elif event.type.startswith("object:state-changed:focused"):
        emit(event="focus", strip=inside_notification(source), **describe(source))


def showing(obj):
    try:
        return obj.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def strips():
    out = []

    def walk(obj, depth, strip):
        if depth > 30 or obj is None:
            return
        try:
            role = obj.getRole()
        except Exception:  # gone meanwhile
            return
        # The page's own tree is the engine's business.
        if role in (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_EMBEDDED):
            return
        if role == pyatspi.ROLE_NOTIFICATION and showing(obj):
            strip = {"name": obj.name or "", "description": obj.description or "", "buttons": []}
            out.append(strip)
        if strip is not None and role == pyatspi.ROLE_PUSH_BUTTON and showing(obj):
            strip["buttons"].append(obj.name or "")
        for child in list(obj):
            walk(child, depth + 1, strip)

    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            # The program may run under a launcher: every application of the private desktop.
            if app is not None:
                app.clear_cache()  # the tree as it is now
                walk(app, 0, None)
        except Exception as e:
            sys.stderr.write(f"probe: {e}\n")
    return out


def on_stdin(source, condition):
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    words = line.split()
    if words and words[0] == "strips":
        emit(event="strips", strips=strips())
    return True


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:showing",
                                       "object:state-changed:focused")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
emit(event="ready")
pyatspi.Registry.start()
