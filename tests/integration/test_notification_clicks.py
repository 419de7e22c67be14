"""A click on one of the app's notifications (ActionInvoked "default" from the notification
daemon) brings the minimized main window back with the focus, and closes the notification;
without the daemon's "actions" capability no action is sent and nothing breaks."""
import unittest

from gi.repository import GLib

from fixtures import REPORT_JS, app_id, app_path
from rig import Desktop, FixtureServer
from test_notifications import NOTIFICATIONS, NOTIFICATIONS_PATH, NotificationDaemon

NAME = "vesk-it-perms"
PORT = 18470

# Sends two notifications, then reports every focus change of the window.
PAGE = ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + """
addEventListener("focus", () => report("focus", "focus"));
addEventListener("blur", () => report("focus", "blur"));
(async () => {
  const results = [];
  for (const title of ["First", "Second"]) {
    try {
      results.push({ok: await window.__VESK__.invoke("send_notification", {params: {title, body: "", icon: ""}})});
    } catch (e) {
      results.push({err: String(e)});
    }
  }
  report("sent", results);
})();
</script></head><body></body></html>""")


class NotificationClicks(unittest.TestCase):
    def start(self, desk, daemon, srv):
        app = desk.launch(app_path(NAME))
        main = desk.wait_for_window(app)
        self.assertEqual(srv.wait_report("sent"), [{"ok": None}, {"ok": None}])
        return app, main

    def minimize(self, desk, srv, main):
        desk.activate_window(main)
        desk.wait_for(lambda: desk.active_window() == main, what="the main window to have the focus")
        desk._run(["xdotool", "windowminimize", "--sync", str(main)])
        desk.wait_for(lambda: desk.is_hidden(main), what="the main window to be minimized")
        # The page has seen the window lose the focus.
        desk.wait_for(lambda: srv.reports("focus")[-1:] == ["blur"], what="the page to see the blur")

    def emit(self, daemon, nid, key, bus=None):
        args = GLib.Variant("(us)", (nid, key))
        if bus is None:
            daemon._mock("EmitSignal", "(sssav)",
                         (NOTIFICATIONS, "ActionInvoked", "us", [GLib.Variant("u", nid), GLib.Variant("s", key)]))
        else:
            bus.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS, "ActionInvoked", args)
            bus.flush_sync(None)

    def closed(self, daemon):
        return [list(args) for _stamp, args in daemon._mock("GetMethodCalls", "(s)", ("CloseNotification",))[0]]

    def test_click_brings_the_window_back_focused(self):
        with FixtureServer(PORT, routes={"/index.html": PAGE}) as srv, Desktop(window_manager=True) as desk, \
                NotificationDaemon(desk, capabilities=["actions", "body"]) as daemon:
            app, main = self.start(desk, daemon, srv)
            with app:
                calls = daemon.notify_calls()
                self.assertEqual([c[5] for c in calls], [["default", "Open"]] * 2)
                self.assertEqual(len(daemon._mock("GetMethodCalls", "(s)", ("GetCapabilities",))[0]), 1,
                                 "the capabilities are asked once")
                self.minimize(desk, srv, main)

                # Ignored: another action, a notification that is not ours, and a signal that
                # someone other than the daemon sends.
                self.emit(daemon, 1, "reply")
                self.emit(daemon, 77, "default")
                self.emit(daemon, 1, "default", bus=daemon.bus)
                desk.sync_app(app_id(NAME))
                self.assertTrue(desk.is_hidden(main))
                self.assertEqual(self.closed(daemon), [])

                self.emit(daemon, 2, "default")
                desk.wait_for(lambda: srv.reports("focus")[-1:] == ["focus"], what="the page to get the focus")
                desk.wait_for(lambda: desk.active_window() == main, what="the main window to be active")
                self.assertFalse(desk.is_hidden(main))
                desk.wait_for(lambda: self.closed(daemon), what="the notification to be closed")
                self.assertEqual(self.closed(daemon), [[2]])
                self.assertEqual(app.stderr_text(), "")

    def test_daemon_without_actions(self):
        with FixtureServer(PORT, routes={"/index.html": PAGE}) as srv, Desktop(window_manager=True) as desk, \
                NotificationDaemon(desk, capabilities=["body"]) as daemon:
            app, main = self.start(desk, daemon, srv)
            with app:
                self.assertEqual([c[5] for c in daemon.notify_calls()], [[], []])
                self.minimize(desk, srv, main)
                self.emit(daemon, 1, "default")
                desk.sync_app(app_id(NAME))
                self.assertTrue(desk.is_hidden(main))
                self.assertTrue(app.running())
                self.assertEqual(app.stderr_text(), "")


if __name__ == "__main__":
    unittest.main()
