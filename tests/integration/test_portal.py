"""The activation shortcut through the desktop portal's global shortcuts.

A fake portal owns org.freedesktop.portal.Desktop on the private session bus and answers
CreateSession and BindShortcuts with the Request/Response pattern. The app takes the portal
path because WAYLAND_DISPLAY names a Wayland display, as in a Wayland session where the app
runs on XWayland (GDK still talks to the test's X server); when the portal cannot bind, the
app falls back to an X11 key grab there.
"""
import threading
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import GLib  # noqa: E402

from fixtures import REPORT_JS, app_id, app_path  # noqa: E402
from rig import DBusPeer, Desktop, FixtureServer, connect_bus, round_trip, wait_for  # noqa: E402

PORT = 18510
NAME = "vesk-it-portal"  # activation shortcut "CmdOrCtrl+Alt+K"
TEXT = "CmdOrCtrl+Alt+K"
WAYLAND = {"WAYLAND_DISPLAY": "vesk-test-wayland-0"}  # no such display: GDK stays on X11
DEBOUNCE_S = 0.3
LOADED = "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + \
         "addEventListener('load', () => report('loaded'));</script></head><body>portal</body></html>"

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
PORTAL_XML = """<node><interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="BindShortcuts">
    <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
  </method>
  <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.host.portal.Registry">
  <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
</interface></node>"""


class FakePortal(DBusPeer):
    """Owns org.freedesktop.portal.Desktop and serves GlobalShortcuts version 1.

    ``responses`` gives the Response code for each method (0 success, 1 cancelled, 2 other).
    ``calls`` records (method, sender, arguments) in order. With ``interface=False`` it owns
    the name but has no GlobalShortcuts, as a portal whose desktop lacks them.
    """

    thread_name = "fake-portal"

    def __init__(self, desk, responses=None, interface=True):
        super().__init__(desk.bus_address)
        self.interface = interface
        self.responses = {"CreateSession": 0, "BindShortcuts": 0, **(responses or {})}
        self.calls = []
        self.session = None  # (app's unique name, session handle)
        self._cond = threading.Condition()

    def setup(self):
        if self.interface:
            self.register(PORTAL_PATH, PORTAL_XML, self._on_call, self._on_property)
        self.own_name(PORTAL)

    def _on_property(self, *_args):
        return GLib.Variant("u", 1)

    def _on_call(self, _bus, sender, _path, _interface, method, params, invocation):
        args = params.unpack()
        if method == "Register":
            with self._cond:
                self.calls.append((method, sender, args))
            invocation.return_value(None)
            return
        element = sender[1:].replace(".", "_")
        options = args[0] if method == "CreateSession" else args[3]
        handle = f"{PORTAL_PATH}/request/{element}/{options.get('handle_token', 'x')}"
        results = {}
        code = self.responses[method]
        if method == "CreateSession" and code == 0:
            session = f"{PORTAL_PATH}/session/{element}/{options.get('session_handle_token', 'x')}"
            results["session_handle"] = GLib.Variant("s", session)
            with self._cond:
                self.session = (sender, session)
        with self._cond:
            self.calls.append((method, sender, args))
            self._cond.notify_all()
        # The answer comes as the Request's Response signal, after the reply that names the
        # request, and only to the caller, as the real portal does.
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        self.emit(sender, handle, "org.freedesktop.portal.Request", "Response",
                  GLib.Variant("(ua{sv})", (code, results)))

    def wait_call(self, method, timeout=20):
        with self._cond:
            if not self._cond.wait_for(lambda: any(c[0] == method for c in self.calls), timeout):
                raise AssertionError(f"no {method} call within {timeout} s; calls: {self.calls}")
            return next(c for c in self.calls if c[0] == method)

    def activate(self, shortcut_id="activate", session=None, bus=None, options=None):
        """Emits Activated to the app for its session (or ``session``), from the portal (or
        from ``bus``, another connection), and waits until the bus has routed it."""
        sender, own_session = self.session
        bus = bus or self.bus
        bus.emit_signal(sender, PORTAL_PATH, SHORTCUTS, "Activated",
                        GLib.Variant("(osta{sv})", (session or own_session, shortcut_id, 0, options or {})))
        round_trip(bus)

    def close_session(self, bus=None):
        """Emits the session's Closed signal to the app, from the portal (or from ``bus``)."""
        sender, session = self.session
        bus = bus or self.bus
        bus.emit_signal(sender, session, "org.freedesktop.portal.Session", "Closed", GLib.Variant("(a{sv})", ({},)))
        round_trip(bus)


def window_toggles(events):
    return [e["type"] for e in events.events() if e["type"] in ("MapNotify", "UnmapNotify")]


class PortalShortcut(unittest.TestCase):
    def start(self, desk, srv):
        app = desk.launch(app_path(NAME), extra_env=WAYLAND)
        srv.wait_report("loaded")
        wid = desk.wait_for_window(app)
        wait_for(lambda: desk.active_window() == wid, what="the main window to get the focus")
        return app, wid

    def test_binds_the_translated_trigger_and_activation_toggles_the_window(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                Desktop(window_manager=True) as desk, FakePortal(desk) as portal:
            app, wid = self.start(desk, srv)
            _, _, (create_options,) = portal.wait_call("CreateSession")
            # The app id comes first: the portal can only take it before the connection's
            # first portal call.
            self.assertEqual(portal.calls[0][0], "Register")
            self.assertEqual(portal.calls[0][2], (app_id(NAME), {}))
            self.assertEqual([c[1] for c in portal.calls], [portal.session[0]] * len(portal.calls))
            _, _, (session, shortcuts, parent, bind_options) = portal.wait_call("BindShortcuts")
            bound_at = time.monotonic()
            self.assertRegex(create_options["handle_token"], r"^\w+$")
            self.assertRegex(create_options["session_handle_token"], r"^\w+$")
            self.assertNotEqual(create_options["handle_token"], create_options["session_handle_token"])
            self.assertEqual(session, portal.session[1])
            self.assertEqual(len(shortcuts), 1)
            shortcut_id, details = shortcuts[0]
            self.assertEqual(shortcut_id, "activate")
            self.assertEqual(details["preferred_trigger"], "CTRL+ALT+k")
            self.assertEqual(details["description"], "Show or hide Vesk Test")
            self.assertEqual(parent, "")
            self.assertNotEqual(bind_options["handle_token"], create_options["handle_token"])

            with desk.watch_window(wid) as events:
                # Nothing but the portal's own word for this session counts.
                intruder = connect_bus(desk.bus_address)
                try:
                    portal.activate(bus=intruder)
                finally:
                    intruder.close_sync(None)
                portal.activate(session=PORTAL_PATH + "/session/1_999/other")
                # Had one of those counted, it would toggle now and the next one would be a
                # second toggle: let the interval pass (it also runs from registration).
                time.sleep(max(0.0, bound_at + DEBOUNCE_S + 0.05 - time.monotonic()) + DEBOUNCE_S)
                portal.activate()
                events.wait(lambda e: e["type"] == "UnmapNotify", what="the shortcut to hide the window")
                desk.sync_app(app_id(NAME))
                self.assertEqual(window_toggles(events), ["UnmapNotify"])
                self.assertEqual(desk.visible_windows(app), [])

                time.sleep(DEBOUNCE_S + 0.05)
                portal.activate()
                portal.activate()  # within the interval: no second toggle
                wait_for(lambda: wid in desk.visible_windows(app) and desk.active_window() == wid,
                         what="the shortcut to show and focus the window")
                desk.sync_app(app_id(NAME))
                self.assertEqual(window_toggles(events), ["UnmapNotify", "MapNotify"])
            self.assertEqual(app.stderr_text(), "")

    def test_the_activation_token_goes_to_the_window_and_a_closed_session_hands_over_to_a_key_grab(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                Desktop(window_manager=True) as desk, FakePortal(desk) as portal:
            desk._run(["xdotool", "key", "shift"])  # the XTEST key map the later key grab uses
            app, wid = self.start(desk, srv)
            portal.wait_call("BindShortcuts")
            time.sleep(DEBOUNCE_S + 0.05)  # the interval runs from registration
            with desk.watch_window(wid) as events:
                # Only the portal may end the session: after another connection's Closed the
                # shortcut still works.
                intruder = connect_bus(desk.bus_address)
                try:
                    portal.close_session(bus=intruder)
                finally:
                    intruder.close_sync(None)
                portal.activate()
                events.wait(lambda e: e["type"] == "UnmapNotify", what="the shortcut to hide the window")

                # A version 2 activation names the key press; the window shows with it.
                time.sleep(DEBOUNCE_S + 0.05)
                portal.activate(options={"activation_token": GLib.Variant("s", "vesk-token-42")})
                wait_for(lambda: wid in desk.visible_windows(app) and desk.active_window() == wid,
                         what="the shortcut to show and focus the window")
            startup_id = desk._run(["xprop", "-id", str(wid), "-notype", "_NET_STARTUP_ID"]).stdout.decode()
            self.assertIn('"vesk-token-42"', startup_id)
            self.assertEqual(app.stderr_text(), "")

            # The portal ends the session: the line, and an X11 key grab takes over.
            portal.close_session()
            line = (f"[Vesk] Global shortcut '{TEXT}' ended: the desktop portal closed the session; "
                    "using an X11 key grab instead.\n")
            wait_for(lambda: app.stderr_text() == line, what="the line about the closed session")
            time.sleep(DEBOUNCE_S + 0.05)
            with desk.watch_window(wid) as events:
                desk.key("ctrl+alt+k")
                events.wait(lambda e: e["type"] == "UnmapNotify", what="the key grab to hide the window")
            self.assertTrue(app.running())

    def test_without_the_portal_an_x11_key_grab_takes_over(self):
        line = f"[Vesk] Global shortcut portal unavailable for '{TEXT}': "
        cases = (  # (case, fake portal's arguments or None for none, reason in the line)
            ("no portal", None, "org.freedesktop.DBus.Error.ServiceUnknown"),
            ("no such interface", {"interface": False}, "org.freedesktop.DBus.Error.UnknownMethod"),
            ("session refused", {"responses": {"CreateSession": 2}}, "the desktop portal answered 2 (refused)"),
            ("shortcut cancelled", {"responses": {"BindShortcuts": 1}},
             "the desktop portal answered 1 (cancelled by the user)"),
        )
        for case, fake, reason in cases:
            with self.subTest(case), FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                    Desktop(window_manager=True) as desk:
                portal = FakePortal(desk, **fake) if fake is not None else None
                if portal:
                    portal.__enter__()
                try:
                    # A first key makes the XTEST key map the one the app grabs with (see
                    # test_shortcut.py).
                    desk._run(["xdotool", "key", "shift"])
                    app, wid = self.start(desk, srv)
                    wait_for(lambda: line in app.stderr_text(), what="the portal's failure line")
                    text = app.stderr_text()
                    self.assertEqual(text.count("\n"), 1, text)
                    self.assertIn(reason, text)
                    self.assertTrue(text.endswith("; using an X11 key grab instead.\n"), text)
                    time.sleep(DEBOUNCE_S + 0.05)  # the interval runs from registration, before the line
                    with desk.watch_window(wid) as events:
                        desk.key("ctrl+alt+k")
                        events.wait(lambda e: e["type"] == "UnmapNotify", what="the key grab to hide the window")
                    self.assertTrue(app.running())
                finally:
                    if portal:
                        portal.__exit__(None, None, None)


if __name__ == "__main__":
    unittest.main()
