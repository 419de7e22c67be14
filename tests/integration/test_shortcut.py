"""The global activation shortcut under Xvfb: real key presses (xdotool) toggle the main
window whichever window has the focus; the failures print their line and the app starts."""
import subprocess
import time
import unittest

from fixtures import REPORT_JS, app_id, app_path
from rig import Desktop, FixtureServer, wait_for

PORT = 18450
NAME = "vesk-it-tray"  # activation shortcut " ctrl + ALT + k "
LOADED = "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + \
         "addEventListener('load', () => report('loaded'));</script></head><body>shortcut</body></html>"
DEBOUNCE_S = 0.3

# Holds a key combination on the display, as another program with the same shortcut would.
GRABBER = """
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Keybinder", "3.0")
from gi.repository import Gtk, Keybinder
Gtk.init([])
Keybinder.init()
print("grabbed" if Keybinder.bind(sys.argv[1], lambda *a: None) else "failed", flush=True)
Gtk.main()
"""


def window_toggles(events):
    """The main window's map and unmap events, in order."""
    return [e["type"] for e in events.events() if e["type"] in ("MapNotify", "UnmapNotify")]


class ActivationShortcut(unittest.TestCase):
    def start(self, desk, srv, name=NAME):
        # xdotool types through the XTEST keyboard, whose key map replaces Xvfb's own at its
        # first key; a grab made before that is remade with the new map when the app hears of
        # the change, and a press that comes first can slip by. Type a harmless key before
        # the app starts, so that it grabs with the map the test's keys use.
        desk._run(["xdotool", "key", "shift"])
        app = desk.launch(app_path(name))
        srv.wait_report("loaded")
        wid = desk.wait_for_window(app)
        wait_for(lambda: desk.active_window() == wid, what="the main window to get the focus")
        return app, wid

    def test_one_press_toggles_once_and_the_next_press_brings_it_back(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                Desktop(window_manager=True) as desk:
            app, wid = self.start(desk, srv)
            with desk.watch_window(wid) as events:
                desk.key("ctrl+alt+k")
                events.wait(lambda e: e["type"] == "UnmapNotify", what="the shortcut to hide the window")
                # The release, handled by now, toggles nothing.
                desk.sync_app(app_id(NAME))
                self.assertEqual(window_toggles(events), ["UnmapNotify"])
                self.assertEqual(desk.visible_windows(app), [])
                # The interval is what is tested here: the next press comes after it.
                time.sleep(DEBOUNCE_S + 0.05)
                desk.key("ctrl+alt+k")
                wait_for(lambda: wid in desk.visible_windows(app) and desk.active_window() == wid,
                         what="the shortcut to show and focus the window")
                desk.sync_app(app_id(NAME))
                self.assertEqual(window_toggles(events), ["UnmapNotify", "MapNotify"])
            self.assertEqual(app.stderr_text().replace(
                "[Vesk] No tray icon available; tray will build without an icon.\n", ""), "")

    def test_two_quick_presses_toggle_once(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                Desktop(window_manager=True) as desk:
            app, wid = self.start(desk, srv)
            with desk.watch_window(wid) as events:
                desk._run(["xdotool", "key", "--delay", "40", "ctrl+alt+k", "ctrl+alt+k"])
                events.wait(lambda e: e["type"] == "UnmapNotify", what="the shortcut to hide the window")
                desk.sync_app(app_id(NAME))
                self.assertEqual(window_toggles(events), ["UnmapNotify"])

    def toggle(self, desk, app, wid, events, *xdotool, shown):
        """Types a chord (xdotool arguments) and waits for the window to hide or show; the
        interval that keeps two quick presses from toggling twice passes first."""
        count = len(window_toggles(events))
        time.sleep(DEBOUNCE_S + 0.05)
        desk._run(["xdotool", *xdotool])
        wait_for(lambda: len(window_toggles(events)) > count, what=f"{xdotool} to toggle the window")
        desk.sync_app(app_id(app.name))
        self.assertEqual(window_toggles(events)[count:], ["MapNotify" if shown else "UnmapNotify"], xdotool)

    def test_shift_chords_fire_in_either_release_order_with_locks_on_and_after_a_layout_change(self):
        # (test build, its shortcut as xdotool types it, the key alone)
        table = [("vesk-it-shortcut-shift-z", "ctrl+shift+z", "z"),
                 ("vesk-it-shortcut-shift-2", "ctrl+shift+2", "2"),
                 ("vesk-it-shortcut-shift-slash", "alt+shift+slash", "slash")]
        for name, chord, key in table:
            with self.subTest(name=name), \
                    FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                    Desktop(window_manager=True) as desk:
                app, wid = self.start(desk, srv, name)
                app.name = name
                mods = chord.split("+")[:-1]
                with desk.watch_window(wid) as events:
                    # The modifiers let go before the key, as `xdotool key` does.
                    self.toggle(desk, app, wid, events, "key", chord, shown=False)
                    # The key let go before the modifiers.
                    self.toggle(desk, app, wid, events, "keydown", chord, "keyup", key, "keyup", "+".join(mods),
                                shown=True)
                    # Num Lock and Caps Lock on.
                    desk._run(["xdotool", "key", "Num_Lock", "Caps_Lock"])
                    self.toggle(desk, app, wid, events, "key", chord, shown=False)
                    desk._run(["xdotool", "key", "Num_Lock", "Caps_Lock"])
                    # Another layout while the app runs: on a German keyboard Z and Y swap keys.
                    desk._run(["setxkbmap", "de"])
                    desk.sync_app(app_id(name))
                    self.toggle(desk, app, wid, events, "key", chord, shown=True)
                    desk._run(["setxkbmap", "us"])
                    desk.sync_app(app_id(name))
                    self.toggle(desk, app, wid, events, "key", chord, shown=False)
                self.assertEqual(app.stderr_text(), "")

    def test_invalid_text_prints_its_line_and_the_app_starts(self):
        name = "vesk-it-shortcut-bad"
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, Desktop() as desk:
            app = desk.launch(app_path(name))
            srv.wait_report("loaded")
            desk.wait_for_window(app)
            self.assertIn("[Vesk] Invalid activation shortcut 'Ctrl+Hyper+K': unknown key 'Hyper'\n",
                          app.stderr_text())

    def test_a_key_held_by_another_program_prints_the_bind_line(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, Desktop() as desk:
            grabber = desk._spawn_tool(["/usr/bin/python3", "-c", GRABBER, "<Control><Alt>k"], stdout=subprocess.PIPE)
            self.assertEqual(grabber.stdout.readline().decode().strip(), "grabbed")
            app = desk.launch(app_path(NAME))
            srv.wait_report("loaded")
            desk.wait_for_window(app)
            line = "[Vesk] Failed to bind global shortcut ' ctrl + ALT + k ': "
            wait_for(lambda: line in app.stderr_text(), what="the bind failure line")
            self.assertTrue(app.running())
            grabber.terminate()
            grabber.wait(10)
            grabber.stdout.close()


if __name__ == "__main__":
    unittest.main()
