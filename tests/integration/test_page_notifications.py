"""The page's Notification and Badging API in a real build: page notifications become
desktop notifications and raise the launcher badge until the user next clicks or types, and a
page that sets its badge itself owns it.

The commands a page sends are read from the bridge's call events (pagenotify_pages.taken);
the desktop side is a python-dbusmock notification daemon and a LauncherEntry subscriber.
"""
import json
import os
import threading
import unittest

from gi.repository import GLib

from fixtures import app_id, app_path
from pagenotify_pages import HTTP_APP, HTTP_PORT, HTTPS_APP, HTTPS_PORT, page
from rig import Desktop, FixtureServer, wait_for
from test_notifications import (NOTIFICATIONS, PIXELS_A, PIXELS_B, PNG_A, PNG_B, LauncherSignals, NotificationDaemon,
                                image_data, image_of, shown)

ORIGIN = f"https://127.0.0.1:{HTTPS_PORT}"
SOURCE = os.path.join(os.path.dirname(__file__), "..", "..", "page-scripts", "notification-bridge.js")

# notify(title, options): a page notification; resolves with its "show" event type once the
# bridge has shown it (and raised the badge where it does).
NOTIFY_JS = """
function notify(title, options) {
  const n = new Notification(title, options);
  return new Promise(resolve => { n.onshow = function (e) { resolve(e.type + (this === n ? "" : " (other receiver)")); }; });
}
// Resolves once the launcher has seen a first update, so that later changes are one update each.
async function launcherReady() {
  await invoke("clear_dock_badge");
  await fetch("/launcher-ready");
  taken();
}
"""


def launcher_ready_route(launcher_box):
    def route(_handler):
        launcher_box[0].wait_count(1)
        return ("text/plain", "ready")
    return route


def without_id(sent):
    """A send_notification call without the page's random name for the notification."""
    command, args = sent
    options = dict(args["options"])
    assert len(options.pop("id")) == 24, args
    return [command, {"params": args["params"], **({"options": options} if options else {})}]


def deduplicated(values):
    out = []
    for v in values:
        if not out or out[-1] != v:
            out.append(v)
    return out


class NotificationsRaiseTheBadge(unittest.TestCase):
    def test_page_notifications_reach_the_desktop_and_badge_until_a_click_or_key(self):
        script = NOTIFY_JS + """
(async () => {
  await launcherReady();
  const sample = new Notification("Sample");
  const object = {keys: Object.keys(sample).sort(), eventTarget: sample instanceof EventTarget,
                  closeReturns: String(sample.close())};
  const events = await Promise.all([
    notify("One", {body: "first body", icon: "/icon.png"}),
    new Promise(resolve => { const n = Notification("Two", {icon: "img/two.png"}); n.onshow = e => resolve(e.type); }),
    notify("Three"),
  ]);
  report("shown", {object, events, sent: taken()});
})();
let clicks = 0;
document.addEventListener("click", async () => {
  clicks += 1;
  report("click", taken());
  if (clicks === 2) report("fourth", {event: await notify("Four", {body: 4}), sent: taken()});
});
document.addEventListener("keydown", () => report("key", taken()));
"""
        launcher_box = []
        routes = {"/index.html": page(script), "/launcher-ready": launcher_ready_route(launcher_box),
                  "/icon.png": ("image/png", PNG_A), "/img/two.png": ("image/png", PNG_B)}
        with FixtureServer(HTTPS_PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                NotificationDaemon(desk) as daemon, LauncherSignals(desk) as launcher:
            launcher_box.append(launcher)
            with desk.launch(app_path(HTTPS_APP)) as app:
                seen = srv.wait_report("shown")
                self.assertEqual(seen["object"], {
                    "keys": ["body", "data", "dir", "icon", "lang", "requireInteraction", "silent", "tag", "title"],
                    "eventTarget": True, "closeReturns": "undefined"})
                self.assertEqual(seen["events"], ["show"] * 3)
                sends = [["send_notification", {"params": p}] for p in (
                    {"title": "Sample", "body": "", "icon": ""},
                    {"title": "One", "body": "first body", "icon": f"{ORIGIN}/icon.png"},
                    {"title": "Two", "body": "", "icon": "img/two.png"},
                    {"title": "Three", "body": "", "icon": ""})]
                self.assertEqual([without_id(s) for s in seen["sent"][:4]], sends)
                # One increment per notification shown, in whatever order they were answered.
                self.assertEqual(seen["sent"][4:], [["increment_dock_badge"]] * 4)
                wait_for(lambda: shown(launcher.updates[-1]) == "4", what="the launcher to show 4")

                wid = desk.wait_for_window(app)
                desk.click(wid, 600, 500)
                self.assertEqual(srv.wait_report("click"), [["clear_dock_badge"]])
                wait_for(lambda: shown(launcher.updates[-1]) is None, what="the badge to be cleared")
                # A second click has nothing to clear; the notification it makes raises the badge.
                desk.click(wid, 600, 500)
                self.assertEqual(srv.wait_report("click"), [])
                fourth = srv.wait_report("fourth")
                self.assertEqual([fourth["event"], without_id(fourth["sent"][0]), fourth["sent"][1:]], [
                    "show", ["send_notification", {"params": {"title": "Four", "body": "4", "icon": ""}}],
                    [["increment_dock_badge"]]])
                wait_for(lambda: shown(launcher.updates[-1]) == "1", what="the launcher to show 1")
                desk.key("a", wid=wid)
                self.assertEqual(srv.wait_report("key"), [["clear_dock_badge"]])
                wait_for(lambda: shown(launcher.updates[-1]) is None, what="the badge to be cleared by a key")

                # (icon, title, body) as the daemon got them, and the icons' pixels: the page's
                # images, fetched by the app (the relative one against the page's address).
                calls = daemon.notify_calls()
                self.assertEqual([c[2:5] for c in calls], [
                    ["", "Sample", ""], ["", "One", "first body"], ["", "Two", ""], ["", "Three", ""],
                    ["", "Four", "4"]])
                self.assertEqual([image_data(c) for c in calls],
                                 [None, image_of(PIXELS_A), image_of(PIXELS_B), None, None])
                self.assertEqual(srv.reports("page-error"), [])


# Badging API steps from a fresh page: (step, its outcome, the commands it sends). A step's
# outcome is "ok" for a promise resolved with nothing, else the rejection; "notify" shows a
# notification, "click" and "key" are a click and a key press in the page.
BADGING_STEPS = [
    ("navigator.setAppBadge()", "ok", [["set_dock_badge_label", {"label": "\u2022"}]]),
    ("notify", "show", [["send_notification"]]),
    ("click", "ok", []),
    ("navigator.setAppBadge(2.9)", "ok", [["set_dock_badge", {"count": 2}]]),
    ("navigator.setAppBadge(1e6)", "ok", [["set_dock_badge", {"count": 99999}]]),
    ("navigator.setAppBadge('5')", "TypeError: Badge count must be a finite number.", []),
    ("navigator.setAppBadge(NaN)", "TypeError: Badge count must be a finite number.", []),
    ("navigator.setAppBadge(-Infinity)", "TypeError: Badge count must be a finite number.", []),
    ("navigator.setAppBadge(null)", "TypeError: Badge count must be a finite number.", []),
    # The rejections left the badge with the page.
    ("notify", "show", [["send_notification"]]),
    ("key", "ok", []),
    ("navigator.setAppBadge(0)", "ok", [["clear_dock_badge"]]),
    ("notify", "show", [["send_notification"], ["increment_dock_badge"]]),
    ("notify", "show", [["send_notification"], ["increment_dock_badge"]]),
    ("click", "ok", [["clear_dock_badge"]]),
    ("click", "ok", []),
    ("notify", "show", [["send_notification"], ["increment_dock_badge"]]),
    ("navigator.setAppBadge(-3)", "ok", [["clear_dock_badge"]]),
    ("click", "ok", []),
    ("navigator.setAppBadge(4)", "ok", [["set_dock_badge", {"count": 4}]]),
    ("notify", "show", [["send_notification"]]),
    ("key", "ok", []),
    ("navigator.clearAppBadge()", "ok", [["clear_dock_badge"]]),
    ("notify", "show", [["send_notification"], ["increment_dock_badge"]]),
    ("navigator.setAppBadge(0.5)", "ok", [["clear_dock_badge"]]),
    ("notify", "show", [["send_notification"], ["increment_dock_badge"]]),
    ("key", "ok", [["clear_dock_badge"]]),
]

# What the launcher shows along the steps, repeats left out.
BADGING_LAUNCHER = [None, "urgent", "2", "99999", None, "1", "2", None, "1", None, "4", None, "1", None,
                    "1", None]


class BadgingApi(unittest.TestCase):
    def test_set_and_clear_app_badge_and_the_three_badge_states(self):
        steps = json.dumps([step for step, _, _ in BADGING_STEPS])
        script = NOTIFY_JS + f"""
(async () => {{
  await launcherReady();
  const results = [];
  for (const step of {steps}) {{
    let outcome;
    try {{
      if (step === "notify") outcome = await notify("note");
      else if (step === "click") outcome = document.body.dispatchEvent(new MouseEvent("click", {{bubbles: true}})) && "ok";
      else if (step === "key") outcome = document.body.dispatchEvent(new KeyboardEvent("keydown", {{bubbles: true, key: "x"}})) && "ok";
      else outcome = (await eval(step)) === undefined ? "ok" : "resolved with a value";
    }} catch (e) {{
      outcome = e instanceof TypeError ? "TypeError: " + e.message : "other: " + e;
    }}
    // Notification arguments are covered elsewhere: only the command names here.
    results.push([step, outcome, taken().map(c => c[0] === "send_notification" ? [c[0]] : c)]);
  }}
  report("steps", results);
}})();
"""
        launcher_box = []
        routes = {"/index.html": page(script, body="<p>badges</p>"),
                  "/launcher-ready": launcher_ready_route(launcher_box)}
        with FixtureServer(HTTPS_PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                NotificationDaemon(desk), LauncherSignals(desk) as launcher:
            launcher_box.append(launcher)
            with desk.launch(app_path(HTTPS_APP)):
                results = srv.wait_report("steps")
                for (step, outcome, sent), result in zip(BADGING_STEPS, results, strict=True):
                    with self.subTest(step=step):
                        self.assertEqual(result, [step, outcome, sent])
                self.assertEqual(len(results), len(BADGING_STEPS))
                wait_for(lambda: deduplicated([shown(u) for u in launcher.updates]) == BADGING_LAUNCHER,
                         what=f"the launcher to show {BADGING_LAUNCHER}")


class PageApiSurface(unittest.TestCase):
    def test_focus_counts_as_a_click_within_five_seconds_and_permission_is_the_pages(self):
        script = """
(async () => {
  let now = 1000000;
  Date.now = () => now;
  const clicked = [];
  function make(title, withHandler) {
    const n = new Notification(title);
    if (withHandler) n.onclick = function (e) { clicked.push([title, e.type, this === n]); };
    return n;
  }
  const focus = () => dispatchEvent(new Event("focus"));
  make("A", true); now += 3000; focus(); focus();   // once only
  make("B", true); now += 6000; focus();            // too late
  const c = make("C", false); now += 1000; focus(); // no handler yet: nothing, and C stays
  c.onclick = function (e) { clicked.push(["C", e.type, this === c]); }; focus();
  make("D", true); make("E", false); focus();       // only the latest counts
  make("F", true); now += 4999; focus();
  make("G", true); now += 5000; focus();

  const seen = {clicked, initial: Notification.permission};
  let called = false;
  seen.requested = await Notification.requestPermission(() => { called = true; });
  seen.callbackCalled = called;
  // The notification service's answer has been written by the time this one is back.
  await invoke("notification:is_permission_granted");
  seen.afterService = Notification.permission;
  Notification.permission = "denied";
  seen.assigned = Notification.permission;
  seen.enumerable = Object.keys(Notification).includes("permission");
  window.Notification = function Own() {};
  seen.replaceable = window.Notification.name;
  seen.deletable = delete navigator.setAppBadge;
  report("surface", seen);
})();
"""
        with FixtureServer(HTTPS_PORT, tls=True, routes={"/index.html": page(script)}) as srv, \
                Desktop() as desk, NotificationDaemon(desk), desk.launch(app_path(HTTPS_APP)):
            seen = srv.wait_report("surface")
        self.assertEqual(seen, {
            "clicked": [["A", "click", True], ["C", "click", True], ["F", "click", True]],
            "initial": "granted", "requested": "granted", "callbackCalled": True,
            "afterService": "granted", "assigned": "denied", "enumerable": True,
            "replaceable": "Own", "deletable": True,
        })

    def test_page_without_the_page_api_keeps_its_own_notification(self):
        # The notification bridge evaluated in frames, which never get the page API: alone,
        # after the frame's own Notification, and (for contrast) with a stand-in page API.
        script = """
(async () => {
  const source = await (await fetch("/notification-bridge.js")).text();
  function frame() {
    const f = document.createElement("iframe");
    document.body.append(f);
    return f.contentWindow;
  }
  const seen = {};
  const bare = frame();
  const builtin = bare.Notification, builtinBadge = bare.navigator.setAppBadge;
  bare.eval(source);
  seen.builtinKept = bare.Notification === builtin && bare.navigator.setAppBadge === builtinBadge;
  const own = frame();
  own.Notification = function Own() {};
  own.eval(source);
  seen.ownKept = own.Notification.name;
  const bridged = frame();
  const calls = [], bridgedBuiltin = bridged.Notification;
  bridged.__VESK__ = {core: {invoke: (c, a) => { calls.push(c); return Promise.resolve(); }}};
  bridged.eval(source);
  seen.bridgedReplaced = bridged.Notification !== bridgedBuiltin
                         && new bridged.Notification("x") instanceof bridged.EventTarget;
  await bridged.navigator.setAppBadge(3);
  seen.calls = calls;
  report("frames", seen);
})();
"""
        with open(SOURCE, encoding="utf-8") as f:
            source = f.read()
        routes = {"/index.html": page(script), "/notification-bridge.js": ("text/javascript", source)}
        with FixtureServer(HTTPS_PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path(HTTPS_APP)):
            seen = srv.wait_report("frames")
        self.assertEqual(seen, {"builtinKept": True, "ownKept": "Own",
                                "bridgedReplaced": True, "calls": ["send_notification", "set_dock_badge"]})


def emit(daemon, signal, signature, values):
    """Has the mock daemon send one of its signals (ActionInvoked, NotificationClosed)."""
    daemon._mock("EmitSignal", "(sssav)", (NOTIFICATIONS, signal, signature, values))


def click(daemon, nid):
    emit(daemon, "ActionInvoked", "us", [GLib.Variant("u", nid), GLib.Variant("s", "default")])


def hints(call):
    return {k: v for k, v in call[6].items() if k not in ("image-data", "desktop-entry")}


class NotificationObject(unittest.TestCase):
    def test_event_target_with_tag_close_and_the_daemons_closed_signal(self):
        script = """
(async () => {
  const shown = n => new Promise(resolve => n.addEventListener("show", resolve));
  const a = new Notification("A", {body: "a", tag: "room-1", data: {room: 7}, silent: true});
  const members = {eventTarget: a instanceof EventTarget, notification: a instanceof Notification,
                   title: a.title, body: a.body, tag: a.tag, data: a.data, silent: a.silent,
                   requireInteraction: a.requireInteraction, onclick: a.onclick};
  await shown(a);
  const b = new Notification("B", {tag: "room-1", requireInteraction: true});
  await new Promise(resolve => { b.onshow = resolve; });
  const c = Notification("C");
  await shown(c);
  const closes = [];
  for (const [name, n] of [["A", a], ["B", b], ["C", c]]) {
    n.addEventListener("close", e => { closes.push(name + " " + e.type + (e.target === n ? "" : " (other target)")); report("closes", closes.slice()); });
    n.onclose = () => closes.push(name + " onclose");
  }
  c.close();
  c.close();  // once only
  report("ready", {members, sent: taken().filter(s => s[0] === "send_notification").map(s => s[1].options)});
})();
"""
        routes = {"/index.html": page(script)}
        with FixtureServer(HTTPS_PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                NotificationDaemon(desk, capabilities=["actions", "body"]) as daemon, desk.launch(app_path(HTTPS_APP)) as app:
            seen = srv.wait_report("ready")
            self.assertEqual(seen["members"], {
                "eventTarget": True, "notification": True, "title": "A", "body": "a", "tag": "room-1",
                "data": {"room": 7}, "silent": True, "requireInteraction": False, "onclick": None})
            self.assertEqual([{k: v for k, v in o.items() if k != "id"} for o in seen["sent"]], [
                {"tag": "room-1", "silent": True}, {"tag": "room-1", "requireInteraction": True}, {}])
            # close() ends C: the daemon is asked, and C hears of it once.
            self.assertEqual(srv.wait_report("closes"), ["C onclose", "C close"])
            wait_for(lambda: self.closed(daemon) == [[2]], what="CloseNotification for C")
            calls = daemon.notify_calls()
            # (replaces_id, title, hints, expire timeout): B takes A's place on the desktop.
            self.assertEqual([[c[1], c[3], hints(c), c[7]] for c in calls], [
                [0, "A", {"suppress-sound": True}, -1],
                [1, "B", {"resident": True}, 0],
                [0, "C", {}, -1]])
            # The daemon ends B (the user dismissed it): B's close event; A was replaced, not closed.
            emit(daemon, "NotificationClosed", "uu", [GLib.Variant("u", 1), GLib.Variant("u", 2)])
            self.assertEqual(srv.wait_report("closes"), ["C onclose", "C close", "B onclose", "B close"])
            self.assertEqual(srv.reports("page-error"), [])
            self.assertEqual(app.stderr_text(), "")

    def closed(self, daemon):
        return [list(args) for _stamp, args in daemon._mock("GetMethodCalls", "(s)", ("CloseNotification",))[0]]


class OtherSitesNotifications(unittest.TestCase):
    def test_a_page_cannot_close_replace_or_hear_another_sites_notifications(self):
        # The site's page shows a tagged notification, then the window goes to another site
        # (localhost, another origin) that knows the notification's name and tag.
        first = """
(async () => {
  const mine = new Notification("Mine", {tag: "inbox"});
  await new Promise(resolve => mine.addEventListener("show", resolve));
  const id = taken().find(s => s[0] === "send_notification")[1].options.id;
  location.href = "https://localhost:%d/other.html#" + id;
})();
""" % HTTPS_PORT
        other = """
const heard = [];
addEventListener("vesk-notification", e => { heard.push(e.detail.split("\\n")[0]); report("heard", heard.slice()); });
(async () => {
  await invoke("close_notification", {id: location.hash.slice(1)});
  const theirs = new Notification("Theirs", {tag: "inbox"});
  // After the event's other listeners (the page's own above among them).
  theirs.onclose = () => setTimeout(() => report("own-closed", heard.slice()));
  await new Promise(resolve => theirs.addEventListener("show", resolve));
  report("shown", true);
})();
"""
        routes = {"/index.html": page(first), "/other.html": page(other)}
        with FixtureServer(HTTPS_PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                NotificationDaemon(desk, capabilities=["actions", "body"]) as daemon, desk.launch(app_path(HTTPS_APP)):
            srv.wait_report("shown")
            # Not closed, and not replaced: two notifications on the desktop.
            self.assertEqual([[c[1], c[3]] for c in daemon.notify_calls()], [[0, "Mine"], [0, "Theirs"]])
            self.assertEqual(daemon._mock("GetMethodCalls", "(s)", ("CloseNotification",))[0], [])
            # The end of the first site's notification is not told to the other site; the end of
            # its own is.
            for nid in (1, 2):
                emit(daemon, "NotificationClosed", "uu", [GLib.Variant("u", nid), GLib.Variant("u", 2)])
            self.assertEqual(srv.wait_report("own-closed"), ["close"])
            self.assertEqual(srv.reports("page-error"), [])


class ClickBringsTheConversation(unittest.TestCase):
    def test_click_on_a_minimized_window_runs_the_sites_handler_and_brings_it_back(self):
        # The page makes its notifications only once the window is minimized (it waits on /go),
        # so no focus of the window can pass for a click.
        script = """
addEventListener("focus", () => report("focus", "focus"));
addEventListener("blur", () => report("focus", "blur"));
(async () => {
  report("loaded");
  await fetch("/go");
  const clicks = [];
  const muted = new Notification("Muted", {tag: "a"});
  muted.addEventListener("click", e => { e.preventDefault(); clicks.push("Muted " + document.hasFocus()); report("clicks", clicks.slice()); });
  const chat = new Notification("Chat", {data: {room: "r42"}});
  chat.onclick = function (e) { clicks.push("Chat " + this.data.room); location.hash = this.data.room; report("clicks", clicks.slice()); };
  await Promise.all([muted, chat].map(n => new Promise(resolve => n.addEventListener("show", resolve))));
  report("shown", true);
})();
"""
        go = threading.Event()

        def go_route(_handler):
            go.wait(20)
            return ("text/plain", "go")
        routes = {"/index.html": page(script), "/go": go_route}
        with FixtureServer(HTTPS_PORT, tls=True, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                NotificationDaemon(desk, capabilities=["actions", "body"]) as daemon, desk.launch(app_path(HTTPS_APP)) as app:
            main = desk.wait_for_window(app)
            srv.wait_report("loaded")
            desk.activate_window(main)
            desk.wait_for(lambda: desk.active_window() == main, what="the main window to have the focus")
            desk._run(["xdotool", "windowminimize", "--sync", str(main)])
            desk.wait_for(lambda: desk.is_hidden(main), what="the main window to be minimized")
            desk.wait_for(lambda: srv.reports("focus")[-1:] == ["blur"], what="the page to see the blur")
            go.set()
            srv.wait_report("shown")
            # The page cancels the first click: it hears of it, and the window stays where it is.
            click(daemon, 1)
            self.assertEqual(srv.wait_report("clicks"), ["Muted false"])
            desk.sync_app(app_id(HTTPS_APP))
            self.assertTrue(desk.is_hidden(main))
            # The second is the site's conversation: its handler runs and the window comes back.
            click(daemon, 2)
            self.assertEqual(srv.wait_report("clicks"), ["Muted false", "Chat r42"])
            desk.wait_for(lambda: desk.active_window() == main, what="the main window to be active")
            self.assertFalse(desk.is_hidden(main))
            desk.wait_for(lambda: srv.reports("focus")[-1:] == ["focus"], what="the page to get the focus")
            # The focus that follows is no second click.
            desk.sync_app(app_id(HTTPS_APP))
            self.assertEqual(srv.reports("clicks")[-1], ["Muted false", "Chat r42"])
            self.assertEqual(srv.reports("page-error"), [])


    def test_a_page_that_never_answers_does_not_keep_the_window_away(self):
        # The click handler never returns: the page's answer never comes.
        script = """
(async () => {
  report("loaded");
  await fetch("/go");
  const stuck = new Notification("Stuck");
  stuck.addEventListener("click", () => { fetch("/report/clicked", {method: "POST", body: "null", keepalive: true}); for (;;) {} });
  await new Promise(resolve => stuck.addEventListener("show", resolve));
  report("shown", true);
})();
"""
        go = threading.Event()

        def go_route(_handler):
            go.wait(20)
            return ("text/plain", "go")
        routes = {"/index.html": page(script), "/go": go_route}
        with FixtureServer(HTTPS_PORT, tls=True, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                NotificationDaemon(desk, capabilities=["actions", "body"]) as daemon, desk.launch(app_path(HTTPS_APP)) as app:
            main = desk.wait_for_window(app)
            srv.wait_report("loaded")
            desk._run(["xdotool", "windowminimize", "--sync", str(main)])
            desk.wait_for(lambda: desk.is_hidden(main), what="the main window to be minimized")
            go.set()
            srv.wait_report("shown")
            click(daemon, 1)
            srv.wait_report("clicked")
            desk.wait_for(lambda: not desk.is_hidden(main), what="the main window to come back")


# A chat site's service worker: it shows a notification when the page asks it to, and answers
# a click by focusing the page and telling it which notification was clicked.
SERVICE_WORKER = """
self.addEventListener("message", event => {
  event.waitUntil(self.registration.showNotification("From the worker", {body: "w", tag: "w1", data: {room: "r7"}})
    .then(() => event.source.postMessage("worker shown"), error => event.source.postMessage("worker failed " + error)));
});
self.addEventListener("notificationclick", event => {
  event.notification.close();
  event.waitUntil(self.clients.matchAll({type: "window", includeUncontrolled: true}).then(clients => {
    for (const client of clients) client.postMessage("clicked " + event.notification.title + " " + JSON.stringify(event.notification.data));
  }));
});
"""


class ServiceWorkerNotifications(unittest.TestCase):
    def test_worker_notifications_reach_the_desktop_and_their_clicks_the_worker(self):
        # Each message from the worker is reported with the notifications the registration lists.
        script = """
navigator.serviceWorker.addEventListener("message", async e => {
  const registration = await navigator.serviceWorker.ready;
  const listed = (await registration.getNotifications()).map(n => [n.title, n.body, n.tag]).sort();
  report("from-worker", {message: e.data, listed});
});
(async () => {
  const registration = await navigator.serviceWorker.register("/sw.js");
  await navigator.serviceWorker.ready;
  await registration.showNotification("From the page", {body: "p", tag: "p1"});
  registration.active.postMessage("show");
})();
"""
        routes = {"/index.html": page(script), "/sw.js": ("text/javascript", SERVICE_WORKER)}
        with FixtureServer(HTTP_PORT, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                NotificationDaemon(desk, capabilities=["actions", "body"]) as daemon, \
                desk.launch(app_path(HTTP_APP)) as app:
            self.assertEqual(srv.wait_report("from-worker"), {
                "message": "worker shown", "listed": [["From the page", "p", "p1"], ["From the worker", "w", "w1"]]})
            self.assertEqual([[c[3], c[4]] for c in daemon.notify_calls()],
                             [["From the page", "p"], ["From the worker", "w"]])
            # A click with the window minimized: the worker hears of it and tells the page, and
            # the window comes back.
            main = desk.wait_for_window(app)
            desk._run(["xdotool", "windowminimize", "--sync", str(main)])
            desk.wait_for(lambda: desk.is_hidden(main), what="the main window to be minimized")
            click(daemon, 2)
            self.assertEqual(srv.wait_report("from-worker")["message"], 'clicked From the worker {"room":"r7"}')
            desk.wait_for(lambda: not desk.is_hidden(main), what="the main window to come back")
            desk.wait_for(lambda: desk.active_window() == main, what="the main window to be active")
            self.assertEqual(srv.reports("page-error"), [])


if __name__ == "__main__":
    unittest.main()
