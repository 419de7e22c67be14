"""The app on a Wayland desktop (headless weston, rig/wayland.py) and, where a behaviour has an
X11 side too, on the X11 one: the app id the compositor knows the windows by, the --toggle
switch a desktop's own keyboard settings can bind, the always-on-top item, and the window state
a Wayland run saves."""
import json
import os
import re
import stat
import unittest

from fixtures import PORT, REPORT_JS, app_id, app_path, pages, read_json, state_file
from rig import Desktop, FixtureServer, WaylandDesktop, wait_for

BASIC = "vesk-it-basic"    # http://127.0.0.1:18301/index.html
MULTI = "vesk-it-multi"    # http://127.0.0.1:18460/index.html, additional windows
MULTI_PORT = 18460
TRAY = "vesk-it-tray"      # http://127.0.0.1:18450/index.html, activation shortcut " ctrl + ALT + k "
TRAY_PORT = 18450

LOADED = "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + \
         "report('loaded');</script></head><body>loaded</body></html>"


def action_enabled(desk, name, action):
    """Whether the app's action ``action`` is enabled, as org.gtk.Actions.Describe says."""
    out = desk.bus_call(app_id(name), desk.application_object_path(app_id(name)), "org.gtk.Actions.Describe", action)
    # ((true, signature '', @av []),)
    match = re.match(r"\(\((true|false),", out)
    if not match:
        raise AssertionError(f"unexpected answer to Describe {action}: {out}")
    return match.group(1) == "true"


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


class AppIdentity(unittest.TestCase):
    def test_under_wayland_every_window_has_the_application_id(self):
        routes = {"/index.html": ("text/html", LOADED)}
        with FixtureServer(MULTI_PORT, routes=routes) as srv, WaylandDesktop() as desk, \
                desk.launch(app_path(MULTI)) as app:
            srv.wait_report("loaded")
            desk.wait_toplevels(app, 1)
            desk.bus_call(app_id(MULTI), desk.application_object_path(app_id(MULTI)), "org.gtk.Actions.Activate",
                          "new_window", "[]", "{}")
            srv.wait_report("loaded")
            desk.wait_toplevels(app, 2)
            self.assertEqual(desk.requests(app, "xdg_toplevel", "set_app_id"),
                             [("set_app_id", f'"{app_id(MULTI)}"')] * 2)

    def test_on_x11_wm_class_is_the_executable_and_the_application_id(self):
        with FixtureServer(PORT, routes=pages()) as srv, Desktop() as desk, desk.launch(app_path(BASIC)) as app:
            srv.wait_report("second")
            wid = desk.wait_for_window(app)
            out = desk._run(["xprop", "-id", str(wid), "WM_CLASS"]).stdout.decode()
            # WM_CLASS(STRING) = "instance", "class"
            self.assertEqual([p.strip().strip('"') for p in out.split("=", 1)[1].split(",")],
                             [BASIC, app_id(BASIC)])


def window_toggles(events):
    return [e["type"] for e in events.events() if e["type"] in ("MapNotify", "UnmapNotify")]


class ToggleSwitch(unittest.TestCase):
    def test_toggle_starts_the_app_then_hides_the_shown_window_and_shows_it_again(self):
        # With no instance running, --toggle starts the app as a plain launch would.
        with FixtureServer(PORT, routes=pages()) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(BASIC), ["--toggle"]) as app:
            srv.wait_report("second")
            wid = desk.wait_for_window(app)
            with desk.watch_window(wid) as events:
                with desk.launch(app_path(BASIC), ["--toggle"]) as toggle:
                    self.assertEqual(toggle.wait_exit(), 0)
                events.wait(lambda e: e["type"] == "UnmapNotify", what="--toggle to hide the window")
                desk.sync_app(app_id(BASIC))
                self.assertEqual(desk.visible_windows(app), [])
                with desk.launch(app_path(BASIC), ["--toggle"]) as toggle:
                    self.assertEqual(toggle.wait_exit(), 0)
                wait_for(lambda: wid in desk.visible_windows(app) and desk.active_window() == wid,
                         what="--toggle to show and focus the window")
                desk.sync_app(app_id(BASIC))
                self.assertEqual(window_toggles(events), ["UnmapNotify", "MapNotify"])
            # The same window on the same page: nothing was loaded again.
            self.assertEqual(len(srv.reports("first")), 1)
            self.assertTrue(app.running())

    def test_a_hidden_window_keeps_its_page_running_and_drops_the_pages_kept_for_going_back(self):
        # a.html goes to b.html twice. The first time b goes back at once, and a comes back from
        # the back-forward cache (the control). The second time b waits until the window has been
        # hidden (its page still runs and reports) and shown again: hiding released the pages
        # kept for going back, so a is loaded again.
        script = "<script>" + REPORT_JS + """
const round = () => Number(sessionStorage.round || 0);
addEventListener("pageshow", e => {
  if (location.pathname === "/index.html") {
    report("a", {round: round(), persisted: e.persisted});
    if (round() < 2) { sessionStorage.round = round() + 1; setTimeout(() => location.href = "/b.html", 0); }
    return;
  }
  if (round() === 1) { setTimeout(() => history.back(), 0); return; }
  let hidden = false;
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) {
      hidden = true;
      setTimeout(() => report("while hidden", document.visibilityState), 100);
    } else if (hidden) {
      history.back();
    }
  });
  report("b waits", true);
});
</script>"""
        page = ("text/html", "<!doctype html><html><head><meta charset='utf-8'>" + script + "</head><body>page</body></html>")
        routes = {"/index.html": page, "/b.html": page}
        with FixtureServer(PORT, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(BASIC)) as app:
            wid = desk.wait_for_window(app)
            self.assertEqual(srv.wait_report("a"), {"round": 0, "persisted": False})
            self.assertEqual(srv.wait_report("a"), {"round": 1, "persisted": True})
            srv.wait_report("b waits")
            with desk.launch(app_path(BASIC), ["--toggle"]) as toggle:
                self.assertEqual(toggle.wait_exit(), 0)
            self.assertEqual(srv.wait_report("while hidden"), "hidden")
            with desk.launch(app_path(BASIC), ["--toggle"]) as toggle:
                self.assertEqual(toggle.wait_exit(), 0)
            wait_for(lambda: wid in desk.visible_windows(app), what="--toggle to show the window")
            self.assertEqual(srv.wait_report("a"), {"round": 2, "persisted": False})

    def test_toggle_under_wayland(self):
        with FixtureServer(PORT, routes=pages()) as srv, WaylandDesktop() as desk, \
                desk.launch(app_path(BASIC)) as app:
            srv.wait_report("second")
            desk.wait_toplevels(app, 1)
            for shown in (0, 1):
                with desk.launch(app_path(BASIC), ["--toggle"], wayland_debug=False) as toggle:
                    self.assertEqual(toggle.wait_exit(), 0)
                desk.wait_toplevels(app, shown)
            desk.sync_app(app_id(BASIC))
            self.assertEqual(len(desk.requests(app, "xdg_surface", "get_toplevel")), 2)

    def test_without_the_portal_the_shortcut_line_says_how_to_bind_the_switch(self):
        # Debian 12's portal has no global shortcuts; here there is no portal at all.
        routes = {"/index.html": ("text/html", LOADED)}
        with FixtureServer(TRAY_PORT, routes=routes) as srv, WaylandDesktop() as desk, \
                desk.launch(app_path(TRAY), wayland_debug=False) as app:
            srv.wait_report("loaded")
            prefix = "[Vesk] Global shortcut ' ctrl + ALT + k ' unavailable: "
            wait_for(lambda: prefix in app.stderr_text(), what="the shortcut line")
            line = next(l for l in app.stderr_text().splitlines() if l.startswith(prefix))
            self.assertTrue(line.endswith(f"; bind it in the desktop's keyboard settings to '{TRAY} --toggle'."),
                            line)


class TrayUnderWayland(unittest.TestCase):
    def test_hide_show_and_one_left_click_each_act(self):
        from test_tray import TrayHost
        routes = {"/index.html": ("text/html", LOADED)}
        with FixtureServer(TRAY_PORT, routes=routes) as srv, WaylandDesktop() as desk, TrayHost(desk) as host, \
                desk.launch(app_path(TRAY)) as app:
            item = host.wait_item()
            srv.wait_report("loaded")
            desk.wait_toplevels(app, 1)
            ids = {label: i for i, label in host.layout(item)}
            # Hide takes the window away (a compositor would neither say it is minimized nor let
            # the app bring it back), and Show brings it back.
            host.click(item, ids["Hide"])
            desk.wait_toplevels(app, 0)
            host.click(item, ids["Show"])
            desk.wait_toplevels(app, 1)
            # Each left click toggles, also right after Hide.
            host.click(item, ids["Hide"])
            desk.wait_toplevels(app, 0)
            host.activate(item)
            desk.wait_toplevels(app, 1)
            host.activate(item)
            desk.wait_toplevels(app, 0)
            self.assertTrue(app.running())


class AlwaysOnTop(unittest.TestCase):
    def test_the_item_is_insensitive_under_wayland_and_enabled_on_x11(self):
        for make, enabled in ((WaylandDesktop, False), (Desktop, True)):
            with self.subTest(desktop=make.__name__), FixtureServer(PORT, routes=pages()) as srv, make() as desk, \
                    desk.launch(app_path(BASIC)) as app:
                srv.wait_report("second")
                self.assertEqual(action_enabled(desk, BASIC, "always_on_top"), enabled)
                # The other items stay as they are.
                self.assertTrue(action_enabled(desk, BASIC, "new_window"))


def window_size(desk, app):
    """The size of the window as the app last gave it to the compositor (its window geometry,
    without the shadow around it), or None."""
    geometry = desk.requests(app, "xdg_surface", "set_window_geometry")
    return tuple(int(v) for v in geometry[-1][1].split(",")[2:]) if geometry else None


class WindowStateUnderWayland(unittest.TestCase):
    """Wayland tells a client neither where its window is nor lets it choose: a run there keeps the
    position an X11 run saved; and the normal size kept is the last one the window had before it
    was maximized, also across a restart in the maximized state."""

    def run_app(self, desk, srv, size_before, action, size_after):
        with desk.launch(app_path(BASIC)) as app:
            srv.wait_report("second")
            desk.wait_toplevels(app, 1)
            wait_for(lambda: window_size(desk, app) == size_before, what=f"the window at {size_before}")
            desk.bus_call(app_id(BASIC), desk.application_object_path(app_id(BASIC)), "org.gtk.Actions.Activate",
                          action, "[]", "{}")
            wait_for(lambda: window_size(desk, app) == size_after,
                     what=f"the window at {size_after} (it is at {window_size(desk, app)})")
            app.terminate()
            self.assertEqual(app.returncode, 0)
        return read_json(state_file(desk, BASIC))["vesk"]

    def test_the_x11_position_stays_and_the_normal_size_is_the_last_unmaximized_one(self):
        screen = (1600, 1000)  # no panel: the work area is the whole output
        with FixtureServer(PORT, routes=pages()) as srv, WaylandDesktop(screen=screen) as desk:
            path = state_file(desk, BASIC)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                json.dump({"vesk": {"width": 900, "height": 650, "x": 123, "y": 77, "maximized": False,
                                    "visible": True, "decorated": True, "fullscreen": False}}, f)
            saved = self.run_app(desk, srv, (900, 650), "maximize", screen)
            self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"], saved["maximized"]),
                             (123, 77, 900, 650, True))
            # Started maximized, un-maximized: back to the normal size, which is kept.
            saved = self.run_app(desk, srv, screen, "maximize", (900, 650))
            self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"], saved["maximized"]),
                             (123, 77, 900, 650, False))


if __name__ == "__main__":
    unittest.main()
