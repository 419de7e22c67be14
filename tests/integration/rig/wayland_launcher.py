"""A launcher window on a mutter desktop: the program the user is in when they start the app
again or click a notification.  Run by :meth:`MutterDesktop.launcher` with Debian's python3.

It holds a remote-desktop session of mutter, which gives the seat a keyboard and a pointer
(mutter's headless back end has neither), and reads commands on stdin, one a line; each answer
is one line on stdout:

``focus``   shows the window (once) and waits until it has the keyboard focus -> ``active``
``token``   types a key into the window and, for that key press, asks the compositor for an
            activation token, as a launcher does before it starts a program -> ``token <text>``
``keys A B ...``  presses the evdev key codes in order and releases them in reverse -> ``done``
``move DX DY``    moves the pointer by DX, DY pixels (it stops at the screen's edges) -> ``done``
``click``         presses and releases the left button where the pointer is -> ``done``
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

RD_NAME = "org.gnome.Mutter.RemoteDesktop"
KEY_SPACE = 57
KEY_LEFTSHIFT = 42
BTN_LEFT = 0x110

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
session = bus.call_sync(RD_NAME, "/org/gnome/Mutter/RemoteDesktop", RD_NAME, "CreateSession", None,
                        GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 10000).unpack()[0]
bus.call_sync(RD_NAME, session, RD_NAME + ".Session", "Start", None, None, Gio.DBusCallFlags.NONE, 10000)


def notify(method, signature, args):
    bus.call_sync(RD_NAME, session, RD_NAME + ".Session", method, GLib.Variant(signature, args), None,
                  Gio.DBusCallFlags.NONE, 10000)


def key(code, pressed):
    notify("NotifyKeyboardKeycode", "(ub)", (code, pressed))


# mutter adds the virtual keyboard with the first key it is sent.
key(KEY_LEFTSHIFT, True)
key(KEY_LEFTSHIFT, False)

window = Gtk.Window(title="launcher")
window.set_default_size(400, 300)
waiting = {}  # what the next answer is for: "active" or "token"


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_active(w, _):
    if w.props.is_active and waiting.pop("active", False):
        answer("active")


def on_key(w, event):
    if event.hardware_keycode - 8 == KEY_SPACE and waiting.pop("token", False):
        context = Gdk.Display.get_default().get_app_launch_context()
        context.set_timestamp(event.time)
        info = Gio.AppInfo.create_from_commandline("true", "vesk", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
        answer("token " + context.get_startup_notify_id(info, []))
    return True


window.connect("notify::is-active", on_active)
window.connect("key-press-event", on_key)


def on_command(channel, _):
    line = channel.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if words == ["focus"]:
        waiting["active"] = True
        window.show_all()
        window.present()
        on_active(window, None)
    elif words == ["token"]:
        waiting["token"] = True
        key(KEY_SPACE, True)
        key(KEY_SPACE, False)
    elif words and words[0] == "keys":
        codes = [int(c) for c in words[1:]]
        for c in codes:
            key(c, True)
        for c in reversed(codes):
            key(c, False)
        answer("done")
    elif len(words) == 3 and words[0] == "move":
        notify("NotifyPointerMotionRelative", "(dd)", (float(words[1]), float(words[2])))
        answer("done")
    elif words == ["click"]:
        notify("NotifyPointerButton", "(ib)", (BTN_LEFT, True))
        notify("NotifyPointerButton", "(ib)", (BTN_LEFT, False))
        answer("done")
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
Gtk.main()
