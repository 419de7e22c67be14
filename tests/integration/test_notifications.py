"""System notifications and the launcher badge, seen from the desktop's side of the bus.

A python-dbusmock notification daemon stands in for the desktop's one, and a subscriber on
the test's private session bus records the com.canonical.Unity.LauncherEntry signals.
"""
import json
import os
import struct
import subprocess
import threading
import unittest
import zlib

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from fixtures import PNG_BASE64, PORT, app_id, app_path, held_body  # noqa: E402
from rig import DBusPeer, Desktop, FixtureServer, connect_bus, wait_for  # noqa: E402

HTTPS_PORT = 18360  # start page of vesk-it-notify-https
OTHER_PORT = 18361  # another origin on the same host

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"
LAUNCHER_ENTRY = "com.canonical.Unity.LauncherEntry"


class NotificationDaemon:
    """python-dbusmock's notification daemon on the desktop's session bus.

    ``capabilities``: the capability list it announces (its default list has "body-markup").
    """

    def __init__(self, desk, capabilities=None):
        self.desk = desk
        self.capabilities = capabilities
        self.proc = None
        self.bus = None

    def __enter__(self):
        argv = ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"]
        if self.capabilities is not None:
            argv += ["-p", json.dumps({"capabilities": " ".join(self.capabilities)})]
        log = open(os.path.join(self.desk.logs, "notification-daemon.log"), "wb")
        with log:
            self.proc = subprocess.Popen(argv, env=self.desk.env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log, start_new_session=True)
        self.bus = connect_bus(self.desk.bus_address)

        def owned():
            if self.proc.poll() is not None:
                raise AssertionError(f"the notification daemon exited with {self.proc.returncode}")
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", GLib.Variant("(s)", (NOTIFICATIONS,)), None,
                                       Gio.DBusCallFlags.NONE, 5000, None)
            return reply.unpack()[0]
        wait_for(owned, 20, what="the notification daemon to own its name")
        return self

    def __exit__(self, *exc):
        if self.bus is not None:
            self.bus.close_sync(None)
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)

    def _mock(self, method, signature, args):
        return self.bus.call_sync(NOTIFICATIONS, NOTIFICATIONS_PATH, MOCK, method, GLib.Variant(signature, args),
                                  None, Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def notify_calls(self):
        """The arguments of every Notify call so far, as lists."""
        return [list(args) for _stamp, args in self._mock("GetMethodCalls", "(s)", ("Notify",))[0]]

    def replace_notify(self, code):
        self._mock("AddMethod", "(sssss)", (NOTIFICATIONS, "Notify", "susssasa{sv}i", "u", code))


class LauncherSignals(DBusPeer):
    """Records com.canonical.Unity.LauncherEntry "Update" signals on the desktop's bus."""

    thread_name = "launcher-signals"

    def __init__(self, desk):
        super().__init__(desk.bus_address)
        self.updates = []
        self._cond = threading.Condition()

    def setup(self):
        self.subscribe(LAUNCHER_ENTRY, "Update", self._on_update)

    def _on_update(self, _bus, _sender, path, _interface, _signal, params):
        uri, props = params.unpack()
        types = {key: params.get_child_value(1).lookup_value(key, None).get_type_string() for key in props}
        with self._cond:
            self.updates.append({"path": path, "signature": params.get_type_string(), "uri": uri,
                                 "props": props, "types": types})
            self._cond.notify_all()

    def wait_count(self, n, timeout=20):
        with self._cond:
            if not self._cond.wait_for(lambda: len(self.updates) >= n, timeout):
                raise AssertionError(f"{len(self.updates)} launcher updates after {timeout} s, expected {n}: "
                                     f"{[shown(u) for u in self.updates]}")
            return list(self.updates)


def shown(update):
    """What the launcher shows for an update: the count as text, "urgent", or None."""
    props = update["props"]
    if props.get("count-visible"):
        return str(props["count"])
    return "urgent" if props.get("urgent") else None


# callAll(report, calls): invokes [command, args] pairs one after another and reports each
# outcome as {ok: value} or {err: text}.
CALLER = """<script>
async function callAll(report, calls) {
  const results = [];
  for (const [command, args] of calls) {
    try {
      results.push({ok: await window.__VESK__.invoke(command, args)});
    } catch (e) {
      results.push({err: e});
    }
  }
  await fetch("/report/" + report, {method: "POST", body: JSON.stringify(results)});
}
</script>"""


def page(script):
    return ("text/html", "<!doctype html><html><head><meta charset='utf-8'>" + CALLER +
            f"<script>{script}</script></head><body></body></html>")


def call_page(calls, report="calls"):
    return page(f"callAll({json.dumps(report)}, {json.dumps(calls)});")


def notification(title, body, icon):
    return ["send_notification", {"params": {"title": title, "body": body, "icon": icon}}]


class SendNotification(unittest.TestCase):
    NAME = "vesk-it-notify"

    def expected_call(self, title, body, icon):
        return ["Vesk Test", 0, icon, title, body, [], {"desktop-entry": app_id(self.NAME)}, -1]

    def test_texts_reach_the_daemon_with_name_and_desktop_entry(self):
        # (title, body, icon, body and icon as the daemon receives them: it reads markup, and a
        # theme name is the only icon handed over as text)
        cases = [
            ("New message", "Alice: lunch?", "mail-unread", "Alice: lunch?", "mail-unread"),
            ("Empty texts", "", "", "", ""),
            ("Ünïcode ✓ <b>", "line one\nline two", "file:///tmp/icon.png", "line one\nline two", ""),
            ("Markup", "1 < 2 & <b>bold</b> <a href='x'>", "",
             "1 &lt; 2 &amp; &lt;b&gt;bold&lt;/b&gt; &lt;a href='x'&gt;", ""),
        ]
        calls = [notification(t, b, i) for t, b, i, _, _ in cases]
        calls.append(["send_notification", {"params": {"title": "no icon", "body": ""}}])
        calls.append(["send_notification", {"params": {"title": 3, "body": "", "icon": ""}}])
        with FixtureServer(PORT, routes={"/index.html": call_page(calls)}) as srv, Desktop() as desk, \
                NotificationDaemon(desk) as daemon, desk.launch(app_path(self.NAME)) as app:
            results = srv.wait_report("calls")
            self.assertEqual(results[:len(cases)], [{"ok": None}] * len(cases))
            self.assertEqual(results[len(cases)]["err"],
                             "invalid args `params` for command `send_notification`: missing field `icon`")
            self.assertTrue(results[len(cases) + 1]["err"].startswith(
                "invalid args `params` for command `send_notification`: field `title`: invalid type"),
                results[len(cases) + 1])
            self.assertEqual(daemon.notify_calls(), [self.expected_call(t, sent, icon) for t, _, _, sent, icon in cases])
            self.assertEqual(app.stderr_text(), "")

    def test_daemon_without_markup_gets_the_body_as_written(self):
        body = "1 < 2 & <b>bold</b>"
        calls = [notification("Plain", body, "")]
        with FixtureServer(PORT, routes={"/index.html": call_page(calls)}) as srv, Desktop() as desk, \
                NotificationDaemon(desk, capabilities=["body", "icon-static"]) as daemon, \
                desk.launch(app_path(self.NAME)):
            self.assertEqual(srv.wait_report("calls"), [{"ok": None}])
            self.assertEqual(daemon.notify_calls(), [self.expected_call("Plain", body, "")])

    def test_daemon_error_rejects_with_its_text(self):
        calls = [notification("Broken", "daemon", "")]
        with FixtureServer(PORT, routes={"/index.html": call_page(calls)}) as srv, Desktop() as desk, \
                NotificationDaemon(desk) as daemon:
            daemon.replace_notify('raise dbus.exceptions.DBusException("the daemon is out of order", '
                                  'name="org.freedesktop.Notifications.Error.Broken")')
            with desk.launch(app_path(self.NAME)) as app:
                self.assertEqual(srv.wait_report("calls"),
                                 [{"err": "Failed to show notification: the daemon is out of order"}])
                self.assertEqual(app.stderr_text(), "", "a failed notification is reported to the page only")

    def test_slow_daemon_does_not_hold_up_the_app(self):
        # The daemon stays inside Notify until the test lets it go; meanwhile the page waits
        # until the daemon is inside, then asks for a badge, which must still be answered.
        script = """
          const bridge = window.__VESK__;
          const report = (name, data) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(data)});
          bridge.invoke("send_notification", {params: {title: "Slow", body: "", icon: ""}})
            .then(v => report("notification", {ok: v}), e => report("notification", {err: e}));
          fetch("/daemon-busy").then(() => bridge.invoke("increment_dock_badge"))
            .then(v => report("badge", {ok: v}), e => report("badge", {err: e}));
        """
        with Desktop() as desk:
            entered = os.path.join(desk.tmp, "notify-entered")
            release = os.path.join(desk.tmp, "notify-release")

            def daemon_busy(_handler):
                wait_for(lambda: os.path.exists(entered), 20, what="the daemon to receive Notify")
                return ("text/plain", "busy")
            routes = {"/index.html": page(script), "/daemon-busy": daemon_busy}
            with FixtureServer(PORT, routes=routes) as srv, NotificationDaemon(desk) as daemon:
                daemon.replace_notify(f"import os, time\nopen({entered!r}, 'w').close()\n"
                                      f"while not os.path.exists({release!r}): time.sleep(0.02)\nret = 7")
                with LauncherSignals(desk) as launcher, desk.launch(app_path(self.NAME)):
                    self.assertEqual(srv.wait_report("badge"), {"ok": None})
                    self.assertEqual(srv.reports("notification"), [], "the daemon has not answered yet")
                    self.assertEqual([shown(u) for u in launcher.wait_count(1)], ["1"])
                    open(release, "w").close()
                    self.assertEqual(srv.wait_report("notification"), {"ok": None})

    def test_no_daemon_rejects_instead_of_hanging(self):
        calls = [notification("Nobody", "listens", "")]
        with FixtureServer(PORT, routes={"/index.html": call_page(calls)}) as srv, Desktop() as desk, \
                desk.launch(app_path(self.NAME)):
            [result] = srv.wait_report("calls")
        self.assertTrue(result["err"].startswith("Failed to show notification: "), result)
        self.assertNotIn("GDBus.Error", result["err"])
        self.assertIn(NOTIFICATIONS, result["err"])


def png(width, height, rgba):
    """A PNG of ``width`` x ``height`` RGBA pixels, given as bytes row after row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# Two pixels, each its own colour, so that the daemon's pixels show which image it got.
PIXELS_A = bytes([255, 0, 0, 255, 0, 0, 255, 128])
PIXELS_B = bytes([0, 255, 0, 255, 10, 20, 30, 40])
PNG_A = png(2, 1, PIXELS_A)
PNG_B = png(2, 1, PIXELS_B)


def image_data(call):
    """The "image-data" hint of a Notify call as (width, height, rowstride, alpha, bits,
    channels, pixels), or None."""
    value = call[6].get("image-data")
    if value is None:
        return None
    *head, pixels = value
    return (*head, bytes(pixels))


def image_of(pixels):
    return (2, 1, 8, True, 8, 4, pixels)


# The start page sets the session's cookie and goes on to a page below /chat/, whose icons
# resolve against its own address.
def chat_start(_handler):
    return (200, "text/html", "<!doctype html><script>location.href = '/chat/room.html';</script>",
            {"Set-Cookie": "session=s3cret; Path=/; HttpOnly"})


class NotificationIcons(unittest.TestCase):
    NAME = "vesk-it-notify"

    def test_local_files_never_reach_the_daemon(self):
        with Desktop() as desk:
            secret = os.path.join(desk.home, "secret.png")
            with open(secret, "wb") as f:
                f.write(PNG_A)
            icons = [secret, "file://" + secret, "FILE:" + secret, "~/secret.png", "../" * 8 + secret.lstrip("/"),
                     "http://127.0.0.1:%d\\@%s" % (PORT, secret), "javascript:alert(1)"]
            calls = [notification(f"n{i}", "", icon) for i, icon in enumerate(icons)]
            routes = {"/index.html": chat_start, "/chat/room.html": call_page(calls)}
            with FixtureServer(PORT, routes=routes) as srv, NotificationDaemon(desk) as daemon, \
                    desk.launch(app_path(self.NAME)):
                self.assertEqual(srv.wait_report("calls"), [{"ok": None}] * len(icons))
                sent = daemon.notify_calls()
        self.assertEqual([c[3] for c in sent], [f"n{i}" for i in range(len(icons))])
        for icon, call in zip(icons, sent, strict=True):
            with self.subTest(icon=icon):
                # No path and no image: the file was neither named to the daemon nor read.
                self.assertEqual(call[2], "")
                self.assertEqual(call[6], {"desktop-entry": app_id(self.NAME)})
                self.assertNotIn("secret", repr(call))

    def test_web_and_data_icons_reach_the_daemon_as_pixels(self):
        other = f"http://127.0.0.1:{OTHER_PORT}"
        icons = ["img/a.png",                       # relative to /chat/room.html, same origin
                 f"{other}/b.png",                  # another origin
                 "moved.png",                       # redirected to the other origin
                 "to-file.png",                     # redirected to a local file: not followed
                 "data:image/png;base64," + PNG_BASE64,
                 "mail-unread",                     # an icon-theme name
                 "missing.png"]
        calls = [notification(f"n{i}", "", icon) for i, icon in enumerate(icons)]
        with Desktop() as desk:
            secret = os.path.join(desk.home, "secret.png")
            with open(secret, "wb") as f:
                f.write(PNG_B)
            routes = {"/index.html": chat_start, "/chat/room.html": call_page(calls),
                      "/chat/img/a.png": ("image/png", PNG_A),
                      "/chat/moved.png": (302, "text/plain", "", {"Location": f"{other}/b.png?moved"}),
                      "/chat/to-file.png": (302, "text/plain", "", {"Location": "file://" + secret})}
            with FixtureServer(PORT, routes=routes) as srv, \
                    FixtureServer(OTHER_PORT, routes={"/b.png": ("image/png", PNG_B)}) as other_srv, \
                    NotificationDaemon(desk) as daemon, desk.launch(app_path(self.NAME)):
                self.assertEqual(srv.wait_report("calls"), [{"ok": None}] * len(icons))
                sent = daemon.notify_calls()
                same_origin = srv.wait_request("/chat/img/a.png")
                cross_origin = [r for r in other_srv.request_records if r.path.startswith("/b.png")]

        self.assertEqual([c[3] for c in sent], [f"n{i}" for i in range(len(icons))])
        self.assertEqual([c[2] for c in sent], ["", "", "", "", "", "mail-unread", ""])
        self.assertEqual([image_data(c) for c in sent], [
            image_of(PIXELS_A), image_of(PIXELS_B), image_of(PIXELS_B), None,
            # the 1x1 PNG of the data: address
            (1, 1, 4, True, 8, 4, image_data(sent[4])[6]), None, None])
        self.assertEqual(len(image_data(sent[4])[6]), 4)
        # The page's cookie goes to its own origin only.
        self.assertIn("session=s3cret", same_origin.headers.get("cookie", ""))
        self.assertEqual(sorted(r.path for r in cross_origin), ["/b.png", "/b.png?moved"])
        self.assertEqual([r.headers.get("cookie") for r in cross_origin], [None, None])

    def test_icons_are_read_up_to_one_mebibyte(self):
        # A valid image padded (an ancillary chunk the decoder skips) to exactly the limit, and
        # one byte more: announced by its length, and sent without one until the server closes.
        limit = 1024 * 1024

        def padded(image, size):
            fill = size - len(image) - 12  # the padding chunk's length, type and checksum
            chunk = b"vsKp" + b"\0" * fill
            end = image.rindex(b"IEND") - 4
            return image[:end] + struct.pack(">I", fill) + chunk + struct.pack(">I", zlib.crc32(chunk)) + image[end:]

        def unsized(handler):
            handler.send_response(200)
            handler.send_header("Content-Type", "image/png")
            handler.end_headers()
            handler.wfile.write(padded(PNG_B, limit + 1))

        icons = ["fits.png", "over.png", "over-unsized.png"]
        calls = [notification(f"n{i}", "", icon) for i, icon in enumerate(icons)]
        routes = {"/index.html": chat_start, "/chat/room.html": call_page(calls),
                  "/chat/fits.png": ("image/png", padded(PNG_A, limit)),
                  "/chat/over.png": ("image/png", padded(PNG_B, limit + 1)),
                  "/chat/over-unsized.png": unsized}
        with FixtureServer(PORT, routes=routes) as srv, Desktop() as desk, \
                NotificationDaemon(desk) as daemon, desk.launch(app_path(self.NAME)):
            self.assertEqual(srv.wait_report("calls"), [{"ok": None}] * len(icons))
            sent = daemon.notify_calls()
        self.assertEqual([c[3] for c in sent], [f"n{i}" for i in range(len(icons))])
        self.assertEqual([(c[2], image_data(c)) for c in sent], [("", image_of(PIXELS_A)), ("", None), ("", None)])

    def test_a_slow_icon_keeps_the_order(self):
        # The first notification's icon is held until the app has taken the second call (the
        # answer to a later command shows it has): the second still reaches the daemon after it.
        script = """
          const bridge = window.__VESK__;
          const report = (name, data) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(data)});
          const sent = [bridge.invoke("send_notification", {params: {title: "First", body: "", icon: "slow.png"}}),
                        bridge.invoke("send_notification", {params: {title: "Second", body: "", icon: ""}})];
          bridge.invoke("clear_dock_badge").then(() => fetch("/second-taken"));
          Promise.all(sent).then(v => report("sent", {ok: v}), e => report("sent", {err: e}));
        """

        def slow_icon(_handler):
            srv.wait_request("/second-taken")
            return ("image/png", PNG_A)
        routes = {"/index.html": page(script), "/slow.png": slow_icon}
        with FixtureServer(PORT, routes=routes) as srv, Desktop() as desk, \
                NotificationDaemon(desk) as daemon, desk.launch(app_path(self.NAME)):
            self.assertEqual(srv.wait_report("sent"), {"ok": [None, None]})
            sent = daemon.notify_calls()
        self.assertEqual([c[3] for c in sent], ["First", "Second"])
        self.assertEqual([image_data(c) for c in sent], [image_of(PIXELS_A), None])


class Rejected(str):
    """A step's expected rejection text (a prefix for the readers' argument errors)."""


LABEL_TOO_LONG = "Badge label must be 16 characters or fewer"

# Badge commands in order from a fresh start, and what the launcher shows after each: the
# count as text, "urgent" for a label that is not a number, None for no badge. A rejected
# command sends no update, so the launcher keeps what it showed.
BADGE_STEPS = [
    ("increment_dock_badge", None, "1"),
    ("increment_dock_badge", None, "2"),
    ("increment_dock_badge", None, "3"),
    ("set_dock_badge", {"count": 5}, "5"),
    ("increment_dock_badge", None, "6"),
    ("set_dock_badge", {"count": 0}, None),
    ("increment_dock_badge", None, "1"),
    ("set_dock_badge", {"count": -3}, None),
    ("increment_dock_badge", None, "1"),
    ("set_dock_badge", {"count": 100000}, None),
    ("increment_dock_badge", None, "1"),
    ("set_dock_badge", {}, None),
    ("increment_dock_badge", None, "1"),
    ("set_dock_badge", {"count": None}, None),
    ("set_dock_badge", {"count": 99999}, "99999"),
    ("increment_dock_badge", None, "99999"),
    ("set_dock_badge_label", {"label": "  New  "}, "urgent"),
    ("increment_dock_badge", None, "1"),
    ("set_dock_badge_label", {"label": "abcdefghijklmnop"}, "urgent"),
    ("set_dock_badge_label", {"label": "abcdefghijklmnopq"}, Rejected(LABEL_TOO_LONG)),
    ("increment_dock_badge", None, "1"),
    ("set_dock_badge_label", {"label": "é" * 16}, "urgent"),
    ("set_dock_badge_label", {"label": "   "}, None),
    ("set_dock_badge_label", {"label": "42"}, "42"),
    ("increment_dock_badge", None, "1"),
    # Argument errors change neither the stored count nor the badge.
    ("set_dock_badge", {"count": 7}, "7"),
    ("set_dock_badge", {"count": "5"}, Rejected("invalid args `count` for command `set_dock_badge`: ")),
    ("set_dock_badge", {"count": 2.5}, Rejected("invalid args `count` for command `set_dock_badge`: ")),
    ("set_dock_badge_label", {"label": 5}, Rejected("invalid args `label` for command `set_dock_badge_label`: ")),
    ("set_dock_badge", [], Rejected("invalid args")),
    ("increment_dock_badge", None, "8"),
    ("clear_dock_badge", None, None),
    ("increment_dock_badge", None, "1"),
    ("set_dock_badge_label", {}, None),
]


class LauncherBadge(unittest.TestCase):
    NAME = "vesk-it-notify"

    def test_badge_commands_update_the_launcher_entry(self):
        calls = [[command, args] for command, args, _ in BADGE_STEPS]
        expected = [want for _, _, want in BADGE_STEPS if not isinstance(want, Rejected)]
        # Until the app's bus connection is up, changes are merged into the one update sent
        # when it is: so the steps start once the launcher has seen a first update (a cleared
        # badge, as at a fresh start), and from then on each change is one update.
        script = ("window.__VESK__.invoke('clear_dock_badge').then(() => fetch('/launcher-ready'))"
                  f".then(() => callAll('calls', {json.dumps(calls)}));")

        def launcher_ready(_handler):
            launcher.wait_count(1)
            return ("text/plain", "ready")
        routes = {"/index.html": page(script), "/launcher-ready": launcher_ready}
        with FixtureServer(PORT, routes=routes) as srv, Desktop() as desk, \
                LauncherSignals(desk) as launcher, desk.launch(app_path(self.NAME)) as app:
            results = srv.wait_report("calls")
            [cleared, *updates] = launcher.wait_count(1 + len(expected))
            self.assertEqual(shown(cleared), None)
            self.assertEqual(app.stderr_text(), "")

        for (command, args, want), result in zip(BADGE_STEPS, results, strict=True):
            with self.subTest(command=command, args=args):
                if isinstance(want, Rejected):
                    self.assertTrue(result.get("err", "").startswith(want), result)
                else:
                    self.assertEqual(result, {"ok": None})
        self.assertEqual(results[19], {"err": LABEL_TOO_LONG})
        self.assertEqual([shown(u) for u in updates], expected)

        first = updates[0]
        self.assertEqual(first["signature"], "(sa{sv})")
        self.assertEqual(first["uri"], f"application://{app_id(self.NAME)}.desktop")
        self.assertTrue(first["path"].startswith("/com/canonical/unity/launcherentry/"), first["path"])
        self.assertEqual({u["path"] for u in updates}, {first["path"]})
        self.assertEqual(first["types"], {"count": "x", "count-visible": "b", "urgent": "b",
                                          "progress": "d", "progress-visible": "b"})
        self.assertEqual(first["props"], {"count": 1, "count-visible": True, "urgent": False,
                                          "progress": 0.0, "progress-visible": False})
        # No badge: neither a count nor urgency.
        cleared = updates[expected.index(None)]["props"]
        self.assertFalse(cleared["count-visible"] or cleared["urgent"], cleared)

    def test_download_progress_and_badge_share_each_update(self):
        size = 400_000
        transfer_may_end = threading.Event()
        script = """
          const bridge = window.__VESK__;
          const report = (name, data) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(data)});
          bridge.invoke("download_file", {params: {url: location.origin + "/big.bin", filename: "big.bin"}})
            .then(v => report("download", {ok: v}), e => report("download", {err: e}));
          fetch("/progress-shown").then(() => bridge.invoke("set_dock_badge", {count: 4}))
            .then(v => report("badge", {ok: v}), e => report("badge", {err: e}));
        """

        with Desktop() as desk, LauncherSignals(desk) as launcher:
            def progress_shown(_handler):
                wait_for(lambda: any(u["props"]["progress-visible"] for u in launcher.updates), 20,
                         what="the download's progress on the launcher")
                return ("text/plain", "shown")
            routes = {"/index.html": page(script), "/big.bin": held_body(size, size // 2, transfer_may_end, 30),
                      "/progress-shown": progress_shown}
            with FixtureServer(PORT, routes=routes) as srv, desk.launch(app_path(self.NAME)):
                self.assertEqual(srv.wait_report("badge"), {"ok": None})
                with_badge = wait_for(lambda: [u for u in launcher.updates if u["props"].get("count") == 4],
                                      what="the badge update")[0]["props"]
                # The badge update still carries the running download's progress.
                self.assertTrue(with_badge["progress-visible"], with_badge)
                self.assertGreater(with_badge["progress"], 0.0)
                transfer_may_end.set()
                self.assertEqual(srv.wait_report("download"), {"ok": None})
                # The download's end hides the progress and keeps the badge.
                last = wait_for(lambda: launcher.updates[-1]["props"]
                                if not launcher.updates[-1]["props"]["progress-visible"] else None,
                                what="the progress to be hidden")
                self.assertEqual((last["count"], last["count-visible"]), (4, True))


# The notification service's page script against the built-ins, on an https page in the main
# window. The page puts its own Notification in place at once, before the service's permission
# answer can arrive, and keeps the service's one to try it.
SERVICE_PAGE = """
const report = (name, data) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(data)});
const Service = window.Notification;
const seen = {initial: Service.permission};
try { Service("called without new"); seen.withoutNew = "no error"; } catch (e) { seen.withoutNew = e.name; }
window.Notification = {set permission(value) { report("written", value); }};

function show(title, options) {
  const n = new Service(title, options);
  return new Promise(resolve => { n.onshow = e => resolve(e.type); n.onerror = e => resolve(e.type); })
    .then(type => ({type, title: n.title, body: n.body, icon: n.icon}));
}

(async () => {
  seen.shown = [await show("Hi there", {body: "From the page", icon: "/icon.png"}),
                await show("Relative", {icon: "img/badge.png"}),
                await show("Bare")];
  let fromCallback = null;
  seen.requested = await Service.requestPermission(state => { fromCallback = state; });
  seen.fromCallback = fromCallback;
  seen.after = Service.permission;
  await report("service", seen);
  callAll("builtins", [
    ["notification:is_permission_granted", null], ["notification:permission_state", null],
    ["notification:request_permission", null], ["notification:get_active", null],
    ["notification:list_channels", null], ["notification:cancel", {"notifications": [1]}],
    ["notification:notify", {"title": 5}], ["notification:notify", {"title": "Direct", "body": null}],
  ]).then(() => { location.href = "/own.html"; });
})();
"""

# Without a page replacement, the service's own Notification takes the answer.
OWN_PAGE = """
(function check() {
  if (Notification.permission !== "default")
    fetch("/report/own", {method: "POST", body: JSON.stringify(Notification.permission)});
  else
    setTimeout(check, 20);
})();
"""

REFUSED_PAGE = """
const n = new Notification("Refused", {body: "plain http"});
n.onshow = e => fetch("/report/refused", {method: "POST", body: JSON.stringify({type: e.type})});
n.onerror = async e => {
  const seen = {type: e.type, permission: Notification.permission};
  seen.requested = await Notification.requestPermission();
  fetch("/report/refused", {method: "POST", body: JSON.stringify(seen)});
};
"""


class NotificationServiceScript(unittest.TestCase):
    def test_page_notifications_and_permission_on_an_https_page(self):
        name = "vesk-it-notify-https"
        origin = f"https://127.0.0.1:{HTTPS_PORT}"
        routes = {"/index.html": page(SERVICE_PAGE), "/own.html": page(OWN_PAGE)}
        with FixtureServer(HTTPS_PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                NotificationDaemon(desk) as daemon, desk.launch(app_path(name)):
            self.assertEqual(srv.wait_report("written"), "granted")
            seen = srv.wait_report("service")
            builtins = srv.wait_report("builtins")
            self.assertEqual(srv.wait_report("own"), "granted")
            calls = daemon.notify_calls()

        self.assertEqual(seen["initial"], "default")
        self.assertEqual(seen["withoutNew"], "TypeError")
        self.assertEqual(seen["shown"], [
            {"type": "show", "title": "Hi there", "body": "From the page", "icon": f"{origin}/icon.png"},
            {"type": "show", "title": "Relative", "body": "", "icon": f"{origin}/img/badge.png"},
            {"type": "show", "title": "Bare", "body": "", "icon": ""},
        ])
        self.assertEqual((seen["requested"], seen["fromCallback"], seen["after"]), ("granted",) * 3)
        self.assertEqual(builtins, [
            {"ok": True}, {"ok": "granted"}, {"ok": "granted"}, {"ok": []}, {"ok": []},
            {"err": "Notification command `cancel` is not supported on this platform"},
            {"err": "invalid args `title` for notification command `notify`: expected a string"},
            {"ok": None},
        ])
        hint = {"desktop-entry": app_id(name)}
        # The two icons are not on the server: the notifications show without them.
        self.assertEqual(calls, [
            ["Vesk Test", 0, "", "Hi there", "From the page", [], hint, -1],
            ["Vesk Test", 0, "", "Relative", "", [], hint, -1],
            ["Vesk Test", 0, "", "Bare", "", [], hint, -1],
            ["Vesk Test", 0, "", "Direct", "", [], hint, -1],
        ])

    def test_another_sites_plain_http_page_is_refused_the_service(self):
        # The app's own site on plain http has the service; another site's http page shown in
        # the main window has not.
        other = "http://127.0.0.1:18387/other.html"
        with FixtureServer(PORT, routes={"/index.html": page(f"location.href = {json.dumps(other)};")}), \
                FixtureServer(18387, routes={"/other.html": page(REFUSED_PAGE)}) as srv, Desktop() as desk, \
                NotificationDaemon(desk) as daemon, desk.launch(app_path("vesk-it-notify")):
            # The permission question was refused too: nothing was written.
            self.assertEqual(srv.wait_report("refused"),
                             {"type": "error", "permission": "default", "requested": "denied"})
            self.assertEqual(daemon.notify_calls(), [])


if __name__ == "__main__":
    unittest.main()
