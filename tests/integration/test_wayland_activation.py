"""Activation that focuses on a Wayland desktop with focus-stealing prevention (headless mutter,
rig/wayland.py): the main window, behind another window or minimized, gets the focus back with
the activation token that the launcher, the notification daemon or the tray host hands over,
and with nothing else (the app's own requests carry no user action there)."""
import unittest

from gi.repository import GLib

from fixtures import REPORT_JS, app_id, app_path
from rig import FixtureServer, MutterDesktop, wait_for
from test_notifications import NOTIFICATIONS, NotificationDaemon
from test_notification_clicks import NAME as NOTIFY_APP, PAGE as NOTIFY_PAGE, PORT as NOTIFY_PORT
from test_tray import TrayHost

TRAY = "vesk-it-tray"      # http://127.0.0.1:18450/index.html, one window, a tray icon
TRAY_PORT = 18450
ITEM = "org.kde.StatusNotifierItem"

# Reports every focus change of the window as the page sees it.
FOCUS_PAGE = ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + """
addEventListener("focus", () => report("focus", "focus"));
addEventListener("blur", () => report("focus", "blur"));
report("loaded");
</script></head><body>page</body></html>""")

KEY_LEFTMETA, KEY_H = 125, 35  # mutter's default shortcut to minimize the focused window


def wait_focus(srv, state, what):
    """Waits until the page's last focus change is ``state`` ("focus" or "blur")."""
    wait_for(lambda: srv.reports("focus")[-1:] == [state], timeout=20, what=what)


class ActivationUnderMutter(unittest.TestCase):
    def lose_focus(self, desk, srv, launcher, minimize):
        """The launcher's window comes in front of the app's, which is minimized first when
        ``minimize``; waits until the page has seen the window lose the focus."""
        if minimize:
            launcher.keys(KEY_LEFTMETA, KEY_H)
            wait_focus(srv, "blur", "the window to be minimized")
        launcher.focus()
        wait_focus(srv, "blur", "the launcher to take the focus")

    def test_a_second_launch_hands_over_the_launchers_token(self):
        # The app's own launch came with a token too: the programs the app starts (its web
        # processes here) do not inherit it.
        with FixtureServer(TRAY_PORT, routes={"/index.html": FOCUS_PAGE}) as srv, MutterDesktop() as desk, \
                desk.launch(app_path(TRAY), extra_env={"XDG_ACTIVATION_TOKEN": "launch-token"}) as app:
            srv.wait_report("loaded")
            children = [pid for pid in app.processes() if pid != app.pid]
            self.assertTrue(children)
            for pid in children:
                try:
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        environ = f.read()
                except FileNotFoundError:
                    continue  # a helper that has already ended
                self.assertNotIn(b"XDG_ACTIVATION_TOKEN=", environ)
            with desk.launcher() as launcher:
                # The seat has a keyboard now: the only window has the focus.
                wait_focus(srv, "focus", "the window to get the focus")
                for minimize in (False, True):
                    with self.subTest(minimized=minimize):
                        self.lose_focus(desk, srv, launcher, minimize)
                        # Without a token (or with one the compositor never gave out) the window
                        # is not brought in front of the program the user is in.
                        for env in ({}, {"XDG_ACTIVATION_TOKEN": "made-up"}):
                            with desk.launch(app_path(TRAY), extra_env=env) as again:
                                self.assertEqual(again.wait_exit(), 0)
                            desk.sync_app(app_id(TRAY))
                        self.assertEqual(srv.reports("focus")[-1], "blur")
                        token = launcher.token()
                        with desk.launch(app_path(TRAY), extra_env={"XDG_ACTIVATION_TOKEN": token}) as again:
                            self.assertEqual(again.wait_exit(), 0)
                        wait_focus(srv, "focus", "the second launch to focus the window")
            self.assertEqual(len(srv.reports("loaded")), 1)
            self.assertTrue(app.running())

    def test_a_tray_click_uses_the_hosts_token(self):
        with FixtureServer(TRAY_PORT, routes={"/index.html": FOCUS_PAGE}) as srv, MutterDesktop() as desk, \
                TrayHost(desk) as host, desk.launch(app_path(TRAY)) as app:
            item = host.wait_item()
            srv.wait_report("loaded")
            with desk.launcher() as launcher:
                wait_focus(srv, "focus", "the window to get the focus")
                self.lose_focus(desk, srv, launcher, minimize=True)
                # A left click toggles: the minimized window is hidden, the next click shows it.
                host.activate(item)
                desk.wait_toplevels(app, 0)
                token = launcher.token()
                host.call(item, "/StatusNotifierItem", ITEM, "ProvideXdgActivationToken", "(s)", (token,))
                host.activate(item)
                desk.wait_toplevels(app, 1)
                wait_focus(srv, "focus", "the tray click to focus the window")
                # mutter focuses a window that is shown again anyway; a desktop that does not
                # gets the host's token with the request.
                self.assertIn(f'"{token}"', [args.split(",")[0] for _, args in
                                             desk.requests(app, "xdg_activation_v1", "activate")])
            self.assertTrue(app.running())

    def test_a_notification_click_uses_the_daemons_token(self):
        with FixtureServer(NOTIFY_PORT, routes={"/index.html": NOTIFY_PAGE}) as srv, MutterDesktop() as desk, \
                NotificationDaemon(desk, capabilities=["actions", "body"]) as daemon, \
                desk.launch(app_path(NOTIFY_APP)) as app:
            self.assertEqual(srv.wait_report("sent"), [{"ok": None}, {"ok": None}])
            with desk.launcher() as launcher:
                wait_focus(srv, "focus", "the window to get the focus")
                self.lose_focus(desk, srv, launcher, minimize=True)
                # The daemon sends the token of the click, then the click.
                daemon._mock("EmitSignal", "(sssav)", (NOTIFICATIONS, "ActivationToken", "us",
                                                       [GLib.Variant("u", 2), GLib.Variant("s", launcher.token())]))
                daemon._mock("EmitSignal", "(sssav)", (NOTIFICATIONS, "ActionInvoked", "us",
                                                       [GLib.Variant("u", 2), GLib.Variant("s", "default")]))
                wait_focus(srv, "focus", "the click to focus the window")
            self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
