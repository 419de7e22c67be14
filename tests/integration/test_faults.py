"""The app under faults, in real builds on the private desktop: instances killed with SIGKILL,
a storm of second launches, a page flooding the bridge with badge and notification calls, and
a notification daemon and a tray host that go away and come back."""
import json
import os
import queue
import signal
import sys
import threading
import time
import unittest

from fixtures import REPORT_JS, app_id, app_path, state_file
from rig import Desktop, FixtureServer, wait_for
from test_notifications import LauncherSignals, NotificationDaemon, shown
from test_tray import TrayHost, is_shown

NAME = "vesk-it-faults"
APP_ID = app_id(NAME)
PORT = 18490  # the start page of vesk-it-faults

# Counts its own loads in local storage, and reports once loaded.
COUNTING_PAGE = ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + """
const launches = Number(localStorage.getItem("launches") || "0") + 1;
localStorage.setItem("launches", String(launches));
addEventListener("load", () => report("loaded", {launches}));
</script></head><body>faults</body></html>""")


def page(script):
    return ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS +
            "const bridge = window.__VESK__;\n" + script + "</script></head><body>faults</body></html>")


def owner_pid(desk, name):
    """The process id of the connection that owns ``name`` on the session bus."""
    out = desk.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
    return int(out.strip("(),").split()[-1])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for pid {pid}")


def wait_loaded(srv, app, index, timeout=60):
    """The page's ``index``-th "loaded" report (from 0), failing at once (with the app's
    stderr) if the app ends before it comes."""
    def loaded():
        reports = srv.reports("loaded")
        if len(reports) > index:
            return reports[index]
        if not app.running():
            raise AssertionError(f"the app exited with {app.returncode} before its page loaded; "
                                 f"stderr:\n{app.stderr_text()}")
        return None
    return wait_for(loaded, timeout, what="the page to load")


class KilledInstance(unittest.TestCase):
    LAUNCHES = 30

    def test_every_launch_after_a_sigkill_starts_and_owns_the_app(self):
        seconds = []
        orphaned = None  # an app whose UI process alone was killed, launched over at once
        with FixtureServer(PORT, routes={"/index.html": COUNTING_PAGE}) as srv, \
                Desktop(window_manager=True) as desk:
            for i in range(self.LAUNCHES):
                with self.subTest(launch=i):
                    started = time.monotonic()
                    app = desk.launch(app_path(NAME))
                    loaded = wait_loaded(srv, app, i)
                    seconds.append(time.monotonic() - started)
                    # Local storage is written by WebKit a moment after the page sets it, so a
                    # kill may lose the newest count, never make it garbage.
                    self.assertTrue(1 <= loaded["launches"] <= i + 1, loaded)
                    self.assertEqual(owner_pid(desk, APP_ID), app.pid)
                    if orphaned is not None:
                        # The web and network processes of a killed UI process end by
                        # themselves: on a real desktop nobody else would end them.
                        wait_for(lambda: not orphaned.processes(), 30,
                                 what="the helper processes of a killed app to end")
                        orphaned = None
                    wid = desk.wait_for_window(app)
                    if i % 3 == 0:
                        # A change of the window that the app saves a moment later: the kill
                        # lands before, during or after that write.
                        desk.move_resize(wid, 60 + i, 40 + i, 900 - i, 700 - i, wait=False)
                    if i % 2 == 0:
                        os.kill(app.pid, signal.SIGKILL)
                        app.proc.wait(10)
                        orphaned = app
                    else:
                        app.kill()  # the whole process group
                    path = state_file(desk, NAME)
                    if os.path.exists(path):
                        with open(path, encoding="utf-8") as f:
                            json.load(f)  # written whole or not at all
            if orphaned is not None:
                wait_for(lambda: not orphaned.processes(), 30, what="the helper processes of a killed app to end")
        seconds.sort()
        print(f"\nstart to page loaded after a SIGKILL, {len(seconds)} launches: median "
              f"{seconds[len(seconds) // 2]:.2f} s, slowest {seconds[-1]:.2f} s", file=sys.stderr)


class SecondLaunches(unittest.TestCase):
    LAUNCHES = 50
    BATCH = 10

    def test_fifty_rapid_launches_leave_one_instance_with_its_window_shown(self):
        with FixtureServer(PORT, routes={"/index.html": COUNTING_PAGE}) as srv, \
                Desktop(window_manager=True) as desk:
            path = app_path(NAME)
            launched = []

            def run_batch():
                launched.extend(desk.launch(path) for _ in range(self.BATCH))
                wait_for(lambda: sum(a.running() for a in launched) <= 1, 60,
                         what="every second launch of the batch to exit")

            # The first batch races for the name with nobody running yet.
            run_batch()
            [primary] = [a for a in launched if a.running()]
            wait_loaded(srv, primary, 0)
            wid = desk.wait_for_window(primary)
            # The later ones find the main window closed (hidden): they must bring it back.
            desk.close_window(wid)
            wait_for(lambda: wid not in desk.visible_windows(primary), what="the main window to hide")
            for _ in range(self.LAUNCHES // self.BATCH - 1):
                run_batch()
            self.assertEqual([a for a in launched if a.running()], [primary], "exactly one instance runs")
            self.assertEqual(len(launched), self.LAUNCHES)
            for app in launched:
                if app is not primary:
                    self.assertEqual(app.returncode, 0, app.stderr_text())
                    self.assertEqual(app.processes(), [], "a second launch started no helper process")
            self.assertEqual(owner_pid(desk, APP_ID), primary.pid)
            wait_for(lambda: desk.visible_windows(primary) == [wid] and not desk.is_hidden(wid),
                     what="the main window, alone, shown again")
            desk.sync_app(APP_ID)
            self.assertEqual(desk.visible_windows(primary), [wid])
            self.assertEqual(len(srv.reports("loaded")), 1, "the page was loaded once")


# The page waits for /go, then sends 10,000 badge calls and 10,000 notification calls without
# waiting in between, and reports how they all ended; then one more call.
FLOOD = """
const N = 10000;
function tally(results) {
  const out = {ok: 0, errors: {}};
  for (const r of results) {
    if (r.status === "fulfilled") out.ok++;
    else out.errors[String(r.reason)] = (out.errors[String(r.reason)] || 0) + 1;
  }
  return out;
}
fetch("/go").then(async () => {
  const badges = [], notes = [];
  for (let i = 1; i <= N; i++) badges.push(bridge.invoke("set_dock_badge", {count: i}));
  for (let i = 1; i <= N; i++)
    notes.push(bridge.invoke("send_notification", {params: {title: "flood " + i, body: "", icon: ""}}));
  const badge = tally(await Promise.allSettled(badges));
  const notification = tally(await Promise.allSettled(notes));
  await report("flood", {badge, notification});
  await fetch("/clear");
  await bridge.invoke("clear_dock_badge");
  report("cleared");
}).catch(e => report("page-error", String(e)));
addEventListener("load", () => report("loaded"));
"""

TOO_MANY = "Failed to show notification: too many notifications at once; try again in a moment"
# What the app lets through (see src/app/notifications.cpp and src/app/badge_updates.cpp):
# notifications: 20 at once, then 5 a second; launcher updates: 50 at once, then 20 a second.
NOTIFY_BURST, NOTIFY_RATE = 20, 5
BADGE_BURST, BADGE_RATE = 50, 20


class CommandFlood(unittest.TestCase):
    def test_a_flood_of_badge_and_notification_calls(self):
        go, clear = threading.Event(), threading.Event()

        def gate(event):
            def handler(_h):
                event.wait(60)
                return ("text/plain", "go")
            return handler
        routes = {"/index.html": page(FLOOD), "/go": gate(go), "/clear": gate(clear)}
        with FixtureServer(PORT, routes=routes) as srv, Desktop() as desk, \
                NotificationDaemon(desk) as daemon, LauncherSignals(desk) as launcher, \
                desk.launch(app_path(NAME)) as app:
            srv.wait_report("loaded")
            desk.sync_app(APP_ID)
            before = rss_kib(app.pid)
            started = time.monotonic()
            go.set()
            results = srv.wait_report("flood", timeout=240)
            elapsed = time.monotonic() - started
            updates_in_flood = len(launcher.updates)
            clear.set()
            srv.wait_report("cleared")
            # Settled: the launcher shows the cleared badge, the daemon has every notification
            # the page was told was shown, and the main loop still answers.
            wait_for(lambda: launcher.updates and shown(launcher.updates[-1]) is None,
                     what="the launcher to show the cleared badge")
            desk.sync_app(APP_ID)
            # Every notification the app let through reaches the daemon (a slow daemon on a
            # loaded machine may still be reading them).
            passed = 10000 - results["notification"]["errors"].get(TOO_MANY, 0)
            notified = wait_for(lambda: (lambda calls: calls if len(calls) >= passed else None)(daemon.notify_calls()),
                                60, what=f"the daemon to receive the {passed} notifications let through")
            after = rss_kib(app.pid)
            self.assertEqual(srv.reports("page-error"), [])
            self.assertTrue(app.running())

        print(f"\nflood of 2 x 10,000 calls: {elapsed:.1f} s, {len(notified)} notifications and "
              f"{updates_in_flood} launcher updates sent, UI process RSS {before // 1024} -> "
              f"{after // 1024} MiB", file=sys.stderr)
        self.assertEqual(results["badge"], {"ok": 10000, "errors": {}})
        # Refused by the app, or handed to the daemon: shown, or (a daemon too slow to answer
        # on a loaded machine) failed with the daemon's error.
        for text in results["notification"]["errors"]:
            self.assertTrue(text.startswith("Failed to show notification: "), text)
        self.assertEqual(len(notified), passed)
        self.assertEqual([call[3] for call in notified[:NOTIFY_BURST]],
                         [f"flood {i}" for i in range(1, NOTIFY_BURST + 1)], "the first ones go through")
        self.assertLessEqual(passed, NOTIFY_BURST + NOTIFY_RATE * (elapsed + 1))
        self.assertLessEqual(updates_in_flood, BADGE_BURST + BADGE_RATE * (elapsed + 1))
        if "ASAN_OPTIONS" not in os.environ:
            # Under AddressSanitizer (the sanitizer build's tests set ASAN_OPTIONS) the allocator
            # keeps freed memory in quarantine, up to 256 MiB, so the resident size says nothing
            # there; LeakSanitizer checks for leaks when the app ends instead.
            self.assertLess(after - before, 64 * 1024, "UI process memory after the flood (KiB)")


# Each step sends one notification and reports how it ended; the test hands the steps out.
STEPPED = """
(async () => {
  for (;;) {
    const step = await (await fetch("/next")).json();
    if (step === null) break;
    const settled = await bridge.invoke("send_notification", {params: {title: step, body: "", icon: ""}})
      .then(v => ({ok: v}), e => ({err: String(e)}));
    const badge = await bridge.invoke("increment_dock_badge").then(() => "ok", e => String(e));
    await report("step", {step, settled, badge});
  }
})().catch(e => report("page-error", String(e)));
"""


class NotificationDaemonRestart(unittest.TestCase):
    def test_notifications_go_on_after_the_daemon_vanishes_and_returns(self):
        steps = queue.Queue()

        def next_step(_h):
            return ("application/json", json.dumps(steps.get(timeout=120)))
        routes = {"/index.html": page(STEPPED), "/next": next_step}
        with FixtureServer(PORT, routes=routes) as srv, Desktop() as desk, desk.launch(app_path(NAME)) as app:
            def step(title):
                steps.put(title)
                result = srv.wait_report("step", timeout=60)
                self.assertEqual((result["step"], result["badge"]), (title, "ok"))
                return result["settled"]

            for how, stop in (("killed", signal.SIGKILL), ("stopped", signal.SIGTERM)):
                with self.subTest(daemon=how):
                    with NotificationDaemon(desk) as first:
                        self.assertEqual(step(f"before {how}"), {"ok": None})
                        self.assertEqual([c[3] for c in first.notify_calls()], [f"before {how}"])
                        # A notification the daemon never answers: it goes away holding it.
                        entered = os.path.join(desk.tmp, f"entered-{how}")
                        first.replace_notify(f"open({entered!r}, 'w').close()\nimport time\ntime.sleep(600)\nret = 1")
                        steps.put(f"held {how}")
                        wait_for(lambda: os.path.exists(entered), 20, what="the daemon to hold a notification")
                        first.proc.send_signal(stop)
                        first.proc.wait(10)
                        held = srv.wait_report("step", timeout=60)
                        self.assertEqual(held["step"], f"held {how}")
                        self.assertTrue(held["settled"].get("err", "").startswith("Failed to show notification: "),
                                        held)
                    wait_for(lambda: not desk.bus_name_has_owner("org.freedesktop.Notifications"),
                             what="the daemon's name to be released")
                    # Nobody there: the usual answer for a desktop without a daemon, at once.
                    gone = step(f"gone {how}")
                    self.assertTrue(gone.get("err", "").startswith("Failed to show notification: "), gone)
                    # Back: delivered to the new daemon.
                    with NotificationDaemon(desk) as second:
                        self.assertEqual(step(f"back {how}"), {"ok": None})
                        self.assertEqual([c[3] for c in second.notify_calls()], [f"back {how}"])
            steps.put(None)
            self.assertTrue(app.running())
            self.assertEqual(srv.reports("page-error"), [])


LOADED_PAGE = ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS +
               "addEventListener('load', () => report('loaded'));</script></head><body>tray</body></html>")

# RequestName flags: a host that lets a newer one take its name, and the newer one taking it.
ALLOW_REPLACEMENT, REPLACE, DO_NOT_QUEUE = 1, 2, 4


class TrayHostRestart(unittest.TestCase):
    def test_the_item_registers_again_and_its_menu_works(self):
        # (how the first host goes away, flags of the first host, flags of the second)
        cases = [("host ends", DO_NOT_QUEUE, DO_NOT_QUEUE),
                 ("host replaced", ALLOW_REPLACEMENT | DO_NOT_QUEUE, REPLACE | DO_NOT_QUEUE)]
        for how, first_flags, second_flags in cases:
            with self.subTest(how=how), FixtureServer(PORT, routes={"/index.html": LOADED_PAGE}) as srv, \
                    Desktop(window_manager=True) as desk, desk.launch(app_path(NAME)) as app:
                srv.wait_report("loaded")
                wid = desk.wait_for_window(app)
                first = TrayHost(desk, request_flags=first_flags).__enter__()
                try:
                    item = first.wait_item()
                    ids = {label: i for i, label in first.layout(item)}
                    first.click(item, ids["Hide"])
                    wait_for(lambda: desk.is_hidden(wid), what="Hide from the first host")
                    if how == "host replaced":
                        with TrayHost(desk, request_flags=second_flags) as second:
                            self.check_second_host(desk, app, wid, second)
                finally:
                    first.__exit__(None, None, None)
                if how == "host ends":
                    with TrayHost(desk, request_flags=second_flags) as second:
                        self.check_second_host(desk, app, wid, second)
                self.assertTrue(app.running())

    def check_second_host(self, desk, app, wid, host):
        item = host.wait_item()
        ids = {label: i for i, label in host.layout(item)}
        self.assertEqual(list(ids), ["Hide", "Show", "Quit"])
        host.click_group(item, ids["Show"])
        wait_for(lambda: is_shown(desk, app, wid), what="Show from the new host")
        host.activate(item)
        wait_for(lambda: wid not in desk.visible_windows(app), what="a left click from the new host")
        desk.sync_app(APP_ID)


if __name__ == "__main__":
    unittest.main()
