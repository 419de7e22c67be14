"""A stand-in for a file manager in the drop tests: a small GTK window that offers files (or
other addresses) as text/uri-list when dragged with the primary button.

Usage: file_drop_source.py PATH_OR_URI... Prints the window's X id once it is mapped, then one line per
step of a drag: "begin", "action N" when the drop target answers with another action (2 is
copy), "end".
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402


def say(text):
    print(text, flush=True)


def main():
    uris = [arg if "://" in arg else GLib.filename_to_uri(arg, None) for arg in sys.argv[1:]]
    win = Gtk.Window(title="file drop source")
    win.set_default_size(160, 160)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="file"))
    win.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)
    box.connect("drag-data-get", lambda _w, _ctx, data, _info, _time: data.set_uris(uris))

    def begin(_widget, context):
        say("begin")
        context.connect("action-changed", lambda _c, action: say(f"action {int(action)}"))
    box.connect("drag-begin", begin)
    box.connect("drag-end", lambda *_: say("end"))
    win.connect("map-event", lambda *_: say(str(GdkX11.X11Window.get_xid(win.get_window()))))
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
