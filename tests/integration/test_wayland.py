"""The app on a Wayland desktop (headless weston, rig/wayland.py) and, where a behaviour has an
X11 side too, on the X11 one: the app id the compositor knows the windows by, the --toggle
switch a desktop's own keyboard settings can bind, the always-on-top item, and the window state
a Wayland run saves."""
import os
import stat
import unittest

from fixtures import PORT, REPORT_JS, app_id, app_path, pages
from rig import FixtureServer, WaylandDesktop

BASIC = "vesk-it-basic"    # http://127.0.0.1:18301/index.html
MULTI = "vesk-it-multi"    # http://127.0.0.1:18460/index.html, additional windows
MULTI_PORT = 18460
TRAY = "vesk-it-tray"      # http://127.0.0.1:18450/index.html, activation shortcut " ctrl + ALT + k "
TRAY_PORT = 18450

LOADED = "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + \
         "report('loaded');</script></head><body>loaded</body></html>"


class WaylandRig(unittest.TestCase):
    def test_the_app_runs_on_weston_with_its_own_runtime_folder_and_session_bus(self):
        with FixtureServer(PORT, routes=pages()) as srv, WaylandDesktop() as desk, \
                desk.launch(app_path(BASIC)) as app:
            srv.wait_report("second")
            desk.wait_toplevels(app, 1)
            desk.wait_bus_name(app_id(BASIC))
            self.assertEqual(stat.S_IMODE(os.stat(desk.runtime_dir).st_mode), 0o700)
            self.assertTrue(os.path.exists(os.path.join(desk.runtime_dir, desk.wayland_display)))
            self.assertNotIn("DISPLAY", desk.env)
            self.assertEqual(desk.env["GDK_BACKEND"], "wayland")
            # The window is a Wayland one: GTK asked the compositor for it.
            self.assertTrue(desk.requests(app, "xdg_wm_base", "get_xdg_surface"))
            app.terminate()
            self.assertEqual(app.returncode, 0)


if __name__ == "__main__":
    unittest.main()
