"""Self-test of the integration rig, with WebKitGTK's MiniBrowser standing in for the app.

Run: cd tests/integration && /usr/bin/python3 -m unittest -v rig_selftest
"""

import json
import os
import signal
import ssl
import subprocess
import sys
import textwrap
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rig import DBusPeer, Desktop, FixtureServer, PortInUseError, SanitizerReport, connect_bus, wait_for  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402 (the rig asked for Gio 2.0)

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
TITLE = "Rig probe — ünïcode"
PAGE = f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{TITLE}</title></head>
<body><p>probe</p>
<script>
navigator.sendBeacon("/report/loaded", JSON.stringify({{
  href: location.href, language: navigator.language, secure: window.isSecureContext}}));
</script></body></html>
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rpartition(")")[2].split()[0]
    except OSError:
        return False
    return state not in ("Z", "X")


def fetch(url, data=None, method=None, context=None, headers=None):
    """(status, content type, body) of a loopback request, never through a proxy."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=context))
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with opener.open(req, timeout=10) as res:
            return res.status, res.headers.get("Content-Type"), res.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type"), e.read()


class FixtureServerTest(unittest.TestCase):

    def test_routes(self):
        def echo(handler):
            handler.send(201, "application/json",
                         json.dumps({"method": handler.command, "route": handler.route,
                                     "query": handler.query,
                                     "body": handler.body.decode()}))

        def boom(handler):
            raise ValueError("route failed on purpose")

        routes = {
            "/text": ("text/html", "<p>é</p>"),
            "/bytes": ("application/octet-stream", b"\x00\xff"),
            "/tuple": lambda h: (418, "text/plain", "teapot", {"X-Probe": "1"}),
            "/echo": echo,
            "/boom": boom,
        }
        cases = [
            # url path, method, body, status, content type, body check
            ("/text", "GET", None, 200, "text/html; charset=utf-8", "<p>é</p>".encode()),
            ("/text?x=1", "GET", None, 200, "text/html; charset=utf-8", "<p>é</p>".encode()),
            ("/text", "HEAD", None, 200, "text/html; charset=utf-8", b""),
            ("/bytes", "GET", None, 200, "application/octet-stream", b"\x00\xff"),
            ("/tuple", "GET", None, 418, "text/plain; charset=utf-8", b"teapot"),
            ("/echo?a=1&b=", "POST", b"hello", 201, "application/json; charset=utf-8",
             {"method": "POST", "route": "/echo", "query": {"a": "1", "b": ""}, "body": "hello"}),
            ("/missing", "GET", None, 404, "text/plain; charset=utf-8", None),
            ("/boom", "GET", None, 500, "text/plain; charset=utf-8", None),
        ]
        with FixtureServer(0, routes=routes) as srv:
            for path, method, body, status, ctype, want in cases:
                with self.subTest(path=path, method=method):
                    got_status, got_ctype, got_body = fetch(srv.url(path), body, method)
                    self.assertEqual((got_status, got_ctype), (status, ctype))
                    if isinstance(want, dict):
                        self.assertEqual(json.loads(got_body), want)
                    elif want is not None:
                        self.assertEqual(got_body, want)
            self.assertEqual(len(srv.errors), 1)
            self.assertIn("route failed on purpose", srv.errors[0])
            # The route that raised would fail the test on the server's exit: this one raised
            # on purpose.
            [raised] = srv.take_route_errors()
            self.assertIn("route failed on purpose", raised)
            self.assertEqual(srv.requests, [c[0] for c in cases])
            self.assertEqual(srv.request_records[5].body, b"hello")
            # A route added while running is served.
            srv.set_route("/late", ("text/plain", "late"))
            self.assertEqual(fetch(srv.url("/late"))[2], b"late")

    def test_reports(self):
        with FixtureServer(0) as srv:
            start = time.monotonic()
            posts = [
                # how it is sent, what the report's data must be
                (("POST", b'{"a": [1, 2]}', "application/json"), {"a": [1, 2]}),
                (("POST", b'"just json text"', "text/plain;charset=UTF-8"), "just json text"),
                (("POST", "plain tëxt".encode(), "text/plain;charset=UTF-8"), "plain tëxt"),
                (("POST", b"k=v&n=2", "application/x-www-form-urlencoded"), {"k": "v", "n": "2"}),
                (("GET", "?data=%7B%22n%22%3A%203%7D", None), {"n": 3}),
                (("GET", "?data=hello%20there", None), "hello there"),
                (("GET", "?x=1&y=2", None), {"x": "1", "y": "2"}),
                (("GET", "", None), None),
            ]
            for (method, payload, ctype), _ in posts:
                if method == "POST":
                    status = fetch(srv.url("/report/probe"), payload, "POST",
                                   headers={"Content-Type": ctype})[0]
                else:
                    status = fetch(srv.url("/report/probe" + payload))[0]
                self.assertEqual(status, 204)
            end = time.monotonic()

            self.assertEqual(srv.reports("probe"), [want for _, want in posts])
            self.assertEqual(srv.reports("other"), [])
            times = [r.time for r in srv.report_records("probe")]
            self.assertEqual(times, sorted(times))
            self.assertTrue(start <= times[0] and times[-1] <= end)

            # wait_report walks through the reports one by one, then waits.
            self.assertEqual(srv.wait_report("probe"), {"a": [1, 2]})
            self.assertEqual(srv.wait_report("probe"), "just json text")
            for _ in posts[2:]:
                srv.wait_report("probe")
            later = threading.Timer(0.2, fetch, [srv.url("/report/probe?data=late")])
            later.start()
            try:
                self.assertEqual(srv.wait_report("probe", timeout=10), "late")
            finally:
                later.join()

            with self.assertRaises(AssertionError) as caught:
                srv.wait_report("never-sent", timeout=0.2)
            self.assertIn("never-sent", str(caught.exception))

            # Pages on another origin may report too (CORS preflight).
            status, _, _ = fetch(srv.url("/report/probe"), method="OPTIONS",
                                 headers={"Origin": "http://localhost:1",
                                          "Access-Control-Request-Method": "POST"})
            self.assertEqual(status, 204)

    def test_port_in_use_and_reuse(self):
        with FixtureServer(0, routes={"/": ("text/plain", "one")}) as first:
            port = first.port
            with self.assertRaises(PortInUseError) as caught:
                FixtureServer(port).start()
            self.assertIn(str(port), str(caught.exception))
            # The server closes the connection first, leaving it in TIME_WAIT.
            self.assertEqual(fetch(first.url("/"))[2], b"one")
        with FixtureServer(port, routes={"/": ("text/plain", "two")}) as second:
            self.assertEqual(fetch(second.url("/"))[2], b"two")

    def test_tls_certificate_is_valid_for_loopback_names(self):
        # Left untaken, a route's exception fails the test when the server is left, after the
        # 500 answer; a route that answers 500 itself does not.
        def boom(_handler):
            raise ValueError("route failed on purpose")

        with self.assertRaisesRegex(AssertionError, "route failed on purpose"):
            with FixtureServer(0, routes={"/boom": boom, "/500": (500, "text/plain", "meant")}) as srv:
                self.assertEqual(fetch(srv.url("/500"))[0], 500)
                self.assertEqual(fetch(srv.url("/boom"))[0], 500)
        with FixtureServer(0, routes={"/500": (500, "text/plain", "meant")}) as srv:
            self.assertEqual(fetch(srv.url("/500"))[0], 500)
        with FixtureServer(0, tls=True, routes={"/": ("text/plain", "secure")}) as srv:
            context = ssl.create_default_context(cafile=srv.cert_path)
            for host in ("127.0.0.1", "localhost"):
                with self.subTest(host=host):
                    status, _, body = fetch(f"https://{host}:{srv.port}/", context=context)
                    self.assertEqual((status, body), (200, b"secure"))
            # A client that does not speak TLS breaks only its own connection.
            with self.assertRaises((urllib.error.URLError, ConnectionError)):
                fetch(f"http://127.0.0.1:{srv.port}/")
            wait_for(lambda: any("TLS handshake" in e for e in srv.errors),
                     what="the failed handshake to be logged")
            self.assertEqual(fetch(srv.url("/"), context=context)[2], b"secure")


class DesktopTest(unittest.TestCase):

    def test_environment_is_private(self):
        probe = textwrap.dedent("""
            import json, locale, os
            from gi.repository import GLib
            print(json.dumps({
                "locale": locale.setlocale(locale.LC_ALL, ""),
                "download": GLib.get_user_special_dir(GLib.UserDirectory.DIRECTORY_DOWNLOAD),
                "runtime": GLib.get_user_runtime_dir(),
                "home": GLib.get_home_dir(),
                "config": GLib.get_user_config_dir(),
                "languages": GLib.get_language_names()[:1],
                "mode": oct(os.stat(GLib.get_user_runtime_dir()).st_mode & 0o777),
            }))
        """)
        with Desktop(lang="de_DE.UTF-8") as desk:
            res = subprocess.run(["/usr/bin/python3", "-c", probe], env=desk.env,
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertEqual(res.stderr, "")
            self.assertEqual(json.loads(res.stdout), {
                "locale": "de_DE.UTF-8",
                "download": desk.downloads, "runtime": desk.runtime_dir, "home": desk.home,
                "config": desk.config_home, "languages": ["de_DE.UTF-8"], "mode": "0o700"})
            for var in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
                self.assertNotEqual(desk.env[var], os.environ.get(var))
            # The private bus answers, and activates nothing installed on the host.
            self.assertFalse(desk.bus_name_has_owner("org.freedesktop.Notifications"))
            with self.assertRaises(AssertionError):
                desk.bus_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              "org.freedesktop.Notifications.GetServerInformation")

    def test_minibrowser_over_http_and_https(self):
        with Desktop() as desk:
            for tls in (False, True):
                with self.subTest(tls=tls), \
                        FixtureServer(0, tls=tls, routes={"/": ("text/html", PAGE)}) as srv, \
                        desk.launch(MINIBROWSER, ["--ignore-tls-errors", srv.url("/")]) as app:
                    report = srv.wait_report("loaded")
                    self.assertEqual(report, {"href": srv.url("/"), "language": "en-US",
                                              "secure": True})
                    page_request = srv.wait_request("/")
                    self.assertEqual(page_request.headers["accept-language"], "en-US")

                    wid = desk.wait_for_window(app)
                    self.assertEqual(desk.visible_windows(app.pid), [wid])
                    x, y, w, h = desk.window_geometry(wid)
                    self.assertEqual(desk.client_geometry(wid), (x, y, w, h))  # no frame
                    self.assertTrue(0 <= x and 0 <= y and x + w <= 1600 and y + h <= 1000,
                                    (x, y, w, h))
                    self.assertTrue(w >= 300 and h >= 200, (w, h))
                    wait_for(lambda: desk.window_title(wid) == TITLE, what="the page title")
                    self.assertEqual(desk.move_resize(wid, 40, 30, 700, 500), (40, 30, 700, 500))
                    self.assertEqual(app.terminate(), -signal.SIGTERM)
                    self.assertNotIn("Locale not supported", app.stderr_text())
                    self.assertEqual(app.processes(), [])
                    self.assertEqual(desk.visible_windows(app.pid), [])

    def test_window_manager(self):
        with FixtureServer(0, routes={"/": ("text/html", PAGE)}) as srv, \
                Desktop(window_manager=True) as desk:
            app = desk.launch(MINIBROWSER, [srv.url("/")])
            wid = desk.wait_for_window(app)
            srv.wait_report("loaded")

            self.assertEqual(desk.move_resize(wid, 100, 80, 800, 600), (100, 80, 800, 600))
            cx, cy, cw, ch = desk.client_geometry(wid)
            fx, fy, fw, fh = desk.frame_geometry(wid)
            self.assertEqual((fx, fy), (100, 80))
            self.assertEqual((cw, ch), (800, 600))
            # The decorations surround the client area.
            self.assertTrue(fx < cx and fy < cy and fw > cw and fh > ch and
                            cx + cw < fx + fw and cy + ch < fy + fh,
                            ((fx, fy, fw, fh), (cx, cy, cw, ch)))

            shot = desk.screenshot(os.path.join(desk.tmp, "window.png"), wid)
            with open(shot, "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(header[16:20], "big"),
                              int.from_bytes(header[20:24], "big")), (fw, fh))

            self.assertFalse(desk.is_fullscreen(wid))
            desk.key("F11", wid=wid)  # MiniBrowser's own fullscreen key
            wait_for(lambda: desk.is_fullscreen(wid), what="fullscreen")
            self.assertEqual(desk.active_window(), wid)
            wait_for(lambda: desk.frame_geometry(wid) == (0, 0, 1600, 1000),
                     what="the window to cover the screen")
            desk.set_window_state(wid, "remove", "fullscreen")
            wait_for(lambda: not desk.is_fullscreen(wid), what="leaving fullscreen")

            desk.close_window(wid)
            self.assertEqual(app.wait_exit(10), 0)

    def test_activate_app(self):
        app_id = "org.vesk.Rig-Probe"
        script = textwrap.dedent(f"""
            import sys
            from gi.repository import Gio
            app = Gio.Application(application_id={app_id!r})
            def on_activate(a):
                print("activate", flush=True)
            app.connect("activate", on_activate)
            app.hold()
            sys.exit(app.run([]))
        """)
        with Desktop() as desk, desk.launch("/usr/bin/python3", ["-c", script]) as app:
            desk.wait_bus_name(app_id)
            wait_for(lambda: app.stdout_text().count("activate") == 1,
                     what="activation at start-up")
            self.assertEqual(desk.application_object_path(app_id), "/org/vesk/Rig_Probe")
            desk.activate_app(app_id)
            wait_for(lambda: app.stdout_text().count("activate") == 2,
                     what="activation over D-Bus")
            with self.assertRaises(AssertionError):
                desk.activate_app("org.vesk.NotRunning")


ECHO = "org.vesk.RigEcho"
ECHO_XML = """<node><interface name="org.vesk.RigEcho">
  <method name="Echo"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  <signal name="Said"><arg type="s"/></signal>
</interface></node>"""


class Echo(DBusPeer):
    """Owns ECHO, answers Echo with its text and says it to everyone as a signal."""

    def setup(self):
        self.register("/echo", ECHO_XML, self._on_call)
        self.own_name(ECHO)

    def _on_call(self, _bus, _sender, path, interface, _method, params, invocation):
        (text,) = params.unpack()
        invocation.return_value(GLib.Variant("(s)", (text,)))
        self.emit(None, path, interface, "Said", GLib.Variant("(s)", (text,)))


class DBusPeerTest(unittest.TestCase):

    def test_serves_calls_signals_and_gives_everything_up_on_stop(self):
        with Desktop() as desk:
            heard = []
            with Echo(desk.bus_address) as echo, DBusPeer(desk.bus_address) as listener:
                listener.subscribe(ECHO, "Said", lambda *args: heard.append((args[1], args[5].unpack())))
                client = connect_bus(desk.bus_address)
                try:
                    reply = client.call_sync(ECHO, "/echo", ECHO, "Echo", GLib.Variant("(s)", ("ünï",)), None,
                                             Gio.DBusCallFlags.NONE, 5000, None)
                    self.assertEqual(reply.unpack(), ("ünï",))
                finally:
                    client.close_sync(None)
                wait_for(lambda: heard, what="the signal")
                self.assertEqual(heard, [(echo.bus.get_unique_name(), ("ünï",))])
                # A second peer cannot take the name while the first holds it.
                with self.assertRaisesRegex(AssertionError, "could not own org.vesk.RigEcho"):
                    Echo(desk.bus_address).start()
            self.assertTrue(echo.bus.is_closed())
            self.assertFalse(desk.bus_name_has_owner(ECHO))
            # The name is free as soon as stop() returns, so the next peer gets it at once.
            with Echo(desk.bus_address):
                self.assertTrue(desk.bus_name_has_owner(ECHO))
            self.assertEqual([t.name for t in threading.enumerate() if t.name == DBusPeer.thread_name], [])

    def test_run_on_peer_returns_raises_and_never_hangs(self):
        with Desktop() as desk, DBusPeer(desk.bus_address) as peer:
            self.assertEqual(peer.run_on_peer(threading.current_thread), peer._thread)
            with self.assertRaises(ZeroDivisionError):
                peer.run_on_peer(lambda: 1 / 0)
            # While the peer's thread is busy, a caller gets an error instead of waiting on.
            busy, release = threading.Event(), threading.Event()
            blocker = threading.Thread(target=peer.run_on_peer, args=(lambda: busy.set() or release.wait(20),))
            blocker.start()
            busy.wait(20)
            with self.assertRaises(TimeoutError):
                peer.run_on_peer(lambda: None, timeout=0.2)
            release.set()
            blocker.join(20)
            self.assertEqual(peer.run_on_peer(lambda: "after"), "after")
        with self.assertRaises(RuntimeError):
            peer.run_on_peer(lambda: None)


class CleanupTest(unittest.TestCase):

    def test_nothing_survives_an_exception(self):
        with FixtureServer(0, routes={"/": ("text/html", PAGE)}) as srv:
            with self.assertRaisesRegex(RuntimeError, "test body failed"):
                with Desktop(window_manager=True) as desk:
                    app = desk.launch(MINIBROWSER, [srv.url("/")])
                    srv.wait_report("loaded")
                    desk.wait_for_window(app)
                    services = {name: p.pid for name, p in desk.services.items()}
                    self.assertEqual(set(services), {"Xvfb", "dbus-daemon", "openbox"})
                    pids = desk.process_ids()
                    # MiniBrowser, its web and network processes, and the services.
                    self.assertGreaterEqual(len(pids), 6, pids)
                    display, tmp = desk.display, desk.tmp
                    raise RuntimeError("test body failed")
        self.assertEqual([p for p in pids if alive(p)], [])
        self.assertEqual(desk.leftovers, [])
        self.assertFalse(os.path.exists(tmp))
        # Xvfb was stopped politely: it removed its socket and lock file.
        number = display.lstrip(":")
        self.assertFalse(os.path.exists(f"/tmp/.X11-unix/X{number}"))
        self.assertFalse(os.path.exists(f"/tmp/.X{number}-lock"))

    def test_nothing_survives_a_killed_test_process(self):
        # The test process itself dies by SIGKILL, so no clean-up code runs.
        script = textwrap.dedent(f"""
            import json, os, signal, sys
            sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
            from rig import Desktop, FixtureServer
            srv = FixtureServer(0, routes={{"/": ("text/html", {PAGE!r})}}).start()
            desk = Desktop(window_manager=True).__enter__()
            app = desk.launch({MINIBROWSER!r}, [srv.url("/")])
            srv.wait_report("loaded")
            desk.wait_for_window(app)
            print(json.dumps({{"pids": desk.process_ids(), "tmp": desk.tmp}}), flush=True)
            os.kill(os.getpid(), signal.SIGKILL)
        """)
        res = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(res.returncode, -signal.SIGKILL, res.stderr)
        info = json.loads(res.stdout)
        try:
            self.assertGreaterEqual(len(info["pids"]), 6, info)
            wait_for(lambda: not any(alive(p) for p in info["pids"]), timeout=10,
                     what="the processes of a killed test to exit")
        finally:
            for pid in info["pids"]:
                if alive(pid):
                    os.kill(pid, signal.SIGKILL)
            subprocess.run(["rm", "-rf", "--", info["tmp"]], check=True)


class SanitizerReportTest(unittest.TestCase):
    """A program whose stderr holds a sanitizer report fails the desktop it ran on, whether it
    exited by itself or was stopped at the end, and whether or not the test failed already."""

    REPORTS = {
        "asan": "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010",
        "lsan": "==4242==ERROR: LeakSanitizer: detected memory leaks",
        "ubsan": "../src/app/window.cpp:12:5: runtime error: signed integer overflow",
    }

    def program(self, desk, text, wait):
        path = os.path.join(desk.tmp, "fake-app")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"[Vesk] an ordinary line\" \"$1\" >&2\n"
                    + ("exec sleep 60\n" if wait else "exit 1\n"))
        os.chmod(path, 0o755)
        return desk.launch(path, [text])

    def test_a_report_fails_the_desktop(self):
        for kind, text in self.REPORTS.items():
            for wait in (False, True):
                with self.subTest(kind=kind, still_running=wait):
                    with self.assertRaises(SanitizerReport) as caught:
                        with Desktop() as desk:
                            app = self.program(desk, text, wait)
                            wait_for(lambda: text in app.stderr_text(), what="the report")
                    self.assertIn(text, str(caught.exception))
                    self.assertNotIn("ordinary line", str(caught.exception))

    def test_the_report_outlives_a_failed_test(self):
        with self.assertRaises(SanitizerReport) as caught:
            with Desktop() as desk:
                app = self.program(desk, self.REPORTS["asan"], wait=False)
                app.wait_exit()
                raise RuntimeError("test body failed")
        self.assertIsInstance(caught.exception.__context__, RuntimeError)

    def test_ordinary_lines_pass(self):
        with Desktop() as desk:
            app = self.program(desk, "[Vesk] Failed to show toast: runtime error: no", wait=False)
            app.wait_exit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
