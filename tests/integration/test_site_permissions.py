"""Site permissions in real web views: the prompt attached to the window, the decisions kept per
origin and kind across restarts, the reset action, and the fixed answers for the other kinds.

WebKit's fake capture devices (a build setting of vesk-it-perms) stand in for a camera and a
microphone. The prompt is answered as a user does with the keyboard: its buttons' mnemonics
(Alt+A "Allow", Alt+D "Deny"), typed into the prompt window once the window manager has
focused it.
"""
import os
import unittest

from fixtures import REPORT_JS, app_id, app_path, read_json
from rig import Desktop, FixtureServer

NAME = "vesk-it-perms"
PORT = 18470
ORIGIN = f"http://127.0.0.1:{PORT}"
CALL_QUESTION = "127.0.0.1 wants to use your camera and microphone."


def page(script, body=""):
    return ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + script +
            "</script></head><body>" + body + "</body></html>")


# Asks for a call and reports the outcome as "media".
MEDIA_PAGE = page("""
navigator.mediaDevices.getUserMedia({video: true, audio: true})
  .then(s => { const kinds = s.getTracks().map(t => t.kind).sort(); s.getTracks().forEach(t => t.stop()); return {ok: kinds}; },
        e => ({err: e.name}))
  .then(r => report("media", r));
""")


def permissions_file(desk):
    return os.path.join(desk.data_home, app_id(NAME), "site-permissions.json")


class PermissionTest(unittest.TestCase):
    answered = ()

    def prompts(self, desk, app, main):
        return [w for w in desk.visible_windows(app) if w != main and w not in self.answered]

    def wait_prompt(self, desk, app, main):
        """A prompt window not answered yet (a window of the app besides the main one) and its
        title."""
        wid = desk.wait_for(lambda: (self.prompts(desk, app, main) or [None])[0], 20,
                            what="the permission prompt")
        return wid, desk.window_title(wid)

    def answer(self, desk, wid, allow):
        desk.key("alt+a" if allow else "alt+d", wid=wid)
        self.answered += (wid,)

    def launch(self, desk):
        # X ids of a process that has ended may come back in the next one.
        self.answered = ()
        app = desk.launch(app_path(NAME))
        return app, desk.wait_for_window(app)

    def reset(self, desk):
        path = Desktop.application_object_path(app_id(NAME))
        desk.bus_call(app_id(NAME), path, "org.gtk.Actions.Activate", "reset_site_permissions", "[]", "{}")


class CallPermissions(PermissionTest):
    def test_allow_remember_reset_deny(self):
        with FixtureServer(PORT, routes={"/index.html": MEDIA_PAGE}) as srv, \
                Desktop(window_manager=True) as desk:
            # First run: the prompt names the site and both devices; Allow gives the mock stream.
            app, main = self.launch(desk)
            with app:
                wid, title = self.wait_prompt(desk, app, main)
                self.assertEqual(title, CALL_QUESTION)
                self.answer(desk, wid, allow=True)
                self.assertEqual(srv.wait_report("media"), {"ok": ["audio", "video"]})
            self.assertEqual(read_json(permissions_file(desk)),
                             {"version": 1, "origins": {ORIGIN: {"camera": "allow", "microphone": "allow"}}})

            # After a restart the remembered decision applies: the stream comes without a prompt
            # (getUserMedia would wait for an answer that nobody gives).
            app, main = self.launch(desk)
            with app:
                self.assertEqual(srv.wait_report("media"), {"ok": ["audio", "video"]})
                self.assertEqual(self.prompts(desk, app, main), [])

                # The reset forgets it (WebKit keeps what it was granted for the open page):
                # the next run asks again; Deny rejects the call.
                self.reset(desk)
                self.assertEqual(read_json(permissions_file(desk)), {"version": 1, "origins": {}})
            app, main = self.launch(desk)
            with app:
                wid, title = self.wait_prompt(desk, app, main)
                self.assertEqual(title, CALL_QUESTION)
                self.answer(desk, wid, allow=False)
                self.assertEqual(srv.wait_report("media"), {"err": "NotAllowedError"})

            # The denial is remembered too.
            app, main = self.launch(desk)
            with app:
                self.assertEqual(srv.wait_report("media"), {"err": "NotAllowedError"})
                self.assertEqual(self.prompts(desk, app, main), [])
                self.assertEqual(app.stderr_text(), "")

    def test_damaged_file_means_ask_again(self):
        with FixtureServer(PORT, routes={"/index.html": MEDIA_PAGE}) as srv, \
                Desktop(window_manager=True) as desk:
            os.makedirs(os.path.dirname(permissions_file(desk)), exist_ok=True)
            with open(permissions_file(desk), "w", encoding="utf-8") as f:
                f.write('{"version": 1, "origins": {"' + ORIGIN + '": {"camera": "allow", "micro')
            app, main = self.launch(desk)
            with app:
                wid, title = self.wait_prompt(desk, app, main)
                self.assertEqual(title, CALL_QUESTION)
                self.answer(desk, wid, allow=True)
                self.assertEqual(srv.wait_report("media"), {"ok": ["audio", "video"]})
                self.assertIn("[Vesk] Ignoring damaged site permissions file", app.stderr_text())
            # Replaced by a sound file at the decision.
            self.assertEqual(read_json(permissions_file(desk))["origins"],
                             {ORIGIN: {"camera": "allow", "microphone": "allow"}})


# Many calls at once: one prompt, and every call settles.
FLOOD_PAGE = page("""
const asks = Array.from({length: 40}, () => navigator.mediaDevices.getUserMedia({audio: true})
  .then(s => { s.getTracks().forEach(t => t.stop()); return "allowed"; }, e => e.name));
Promise.all(asks).then(r => report("flood", r));
""")


class Flood(PermissionTest):
    def test_many_requests_get_one_prompt_and_all_settle(self):
        with FixtureServer(PORT, routes={"/index.html": FLOOD_PAGE}) as srv, Desktop(window_manager=True) as desk:
            app, main = self.launch(desk)
            with app:
                wid, title = self.wait_prompt(desk, app, main)
                self.assertEqual(title, "127.0.0.1 wants to use your microphone.")
                self.answer(desk, wid, allow=True)
                outcomes = srv.wait_report("flood")
                self.assertEqual(len(outcomes), 40)
                self.assertLessEqual(set(outcomes), {"allowed", "NotAllowedError"})
                self.assertIn("allowed", outcomes)
                desk.sync_app(app_id(NAME))
                self.assertEqual(self.prompts(desk, app, main), [], "one prompt for them all")
                self.assertEqual(app.stderr_text(), "")


# Twelve frames of the page ask for the location at once, each its own request (the engine asks
# one at a time for camera and microphone, but once per frame for the location).
WAITING_PAGE = page("""
addEventListener("DOMContentLoaded", () => {
  for (let i = 0; i < 12; i++) {
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    frame.contentWindow.navigator.geolocation.getCurrentPosition(
      () => report("geo", "allowed"),
      e => report("geo", e.code === e.PERMISSION_DENIED ? "denied" : "allowed"));
  }
});
""")


class WaitingLimit(PermissionTest):
    def test_requests_past_eight_waiting_are_refused_at_once(self):
        with FixtureServer(PORT, routes={"/index.html": WAITING_PAGE}) as srv, Desktop(window_manager=True) as desk:
            app, main = self.launch(desk)
            with app:
                wid, title = self.wait_prompt(desk, app, main)
                self.assertEqual(title, "127.0.0.1 wants to know your location.")
                # The prompt is held: the four requests past the eight waiting ones are refused
                # without it (with no limit none would be, and this wait would time out).
                self.assertEqual([srv.wait_report("geo") for _ in range(4)], ["denied"] * 4)
                self.answer(desk, wid, allow=True)
                # The eight that waited get the answer (the first from the prompt, the rest from
                # the decision it left).
                self.assertEqual([srv.wait_report("geo") for _ in range(8)], ["allowed"] * 8)
                desk.sync_app(app_id(NAME))
                self.assertEqual(self.prompts(desk, app, main), [], "one prompt for them all")
                self.assertEqual(app.stderr_text(), "")


# One request after another, each reported as {name: outcome}; the test answers the prompts.
KINDS_PAGE = page("""
const steps = [
  ["screen", () => navigator.mediaDevices.getDisplayMedia({video: true})
      .then(s => { s.getTracks().forEach(t => t.stop()); return s.getVideoTracks().length + " video"; }, e => e.name)],
  ["pointer-lock", () => new Promise(r => {
      document.addEventListener("pointerlockchange", () => r(document.pointerLockElement ? "locked" : "unlocked"),
                                {once: true});
      document.addEventListener("pointerlockerror", () => r("error"), {once: true});
      document.getElementById("target").requestPointerLock();
  }).finally(() => document.exitPointerLock())],
  ["camera", () => navigator.mediaDevices.getUserMedia({video: true})
      .then(s => s.getVideoTracks().length + " video", e => e.name)],
  ["microphone", () => navigator.mediaDevices.getUserMedia({audio: true})
      .then(s => s.getAudioTracks().length + " audio", e => e.name)],
  ["location", () => new Promise(r => navigator.geolocation.getCurrentPosition(
      () => r("position"), e => r(e.code === e.PERMISSION_DENIED ? "denied" : "allowed, no position")))],
  ["camera-query", () => navigator.permissions.query({name: "camera"}).then(s => s.state)],
  ["geolocation-query", () => navigator.permissions.query({name: "geolocation"}).then(s => s.state)],
];
// Screen sharing and pointer lock need a user gesture: the page says when it waits for a click.
const needsClick = new Set(["screen", "pointer-lock"]);
let clicked = null;
addEventListener("click", () => { if (clicked) { clicked(); clicked = null; } });
let step = 0;
async function next() {
  if (step >= steps.length) return;
  const [name, run] = steps[step++];
  if (needsClick.has(name)) {
    const click = new Promise(r => { clicked = r; });
    await report("armed", name);
    await click;
  }
  let outcome;
  try { outcome = await run(); } catch (e) { outcome = "throw " + e.name; }
  await report("kind", {[name]: outcome});
  next();
}
addEventListener("load", () => next());
""", body="<div id='target' style='position:fixed;inset:0'></div>")


class RequestKinds(PermissionTest):
    def test_table_of_request_kinds(self):
        # (request, question or None when a fixed answer applies, answer, what the page sees)
        table = [
            ("screen", "127.0.0.1 wants to use your screen.", True, "1 video"),  # WebKit's fake screen
            ("pointer-lock", None, None, "locked"),  # the window has the focus
            ("camera", "127.0.0.1 wants to use your camera.", True, "1 video"),
            ("microphone", "127.0.0.1 wants to use your microphone.", False, "NotAllowedError"),
            ("location", "127.0.0.1 wants to know your location.", False, "denied"),
            ("camera-query", None, None, "granted"),
            ("geolocation-query", None, None, "denied"),
        ]
        with FixtureServer(PORT, routes={"/index.html": KINDS_PAGE}) as srv, \
                Desktop(window_manager=True) as desk:
            app, main = self.launch(desk)
            with app:
                for request, question, allow, outcome in table:
                    if request in ("screen", "pointer-lock"):
                        self.assertEqual(srv.wait_report("armed"), request)
                        desk.activate_window(main)
                        desk.wait_for(lambda: desk.active_window() == main,
                                      what="the main window to have the focus")
                        desk.click(main, 300, 300)
                    if question is not None:
                        wid, title = self.wait_prompt(desk, app, main)
                        self.assertEqual(title, question, request)
                        self.answer(desk, wid, allow)
                    self.assertEqual(srv.wait_report("kind"), {request: outcome})
            self.assertEqual(read_json(permissions_file(desk))["origins"],
                             {ORIGIN: {"screen": "allow", "camera": "allow", "microphone": "deny", "location": "deny"}})


# A page that opens a pop-up on another site (localhost instead of 127.0.0.1); the pop-up asks.
POPUP_OPENER = page("""
addEventListener("click", () => window.open("http://localhost:%d/popup.html", "_blank", "width=500,height=400"));
addEventListener("load", () => report("ready"));
""" % PORT, body="<div style='position:fixed;inset:0'></div>")
POPUP_PAGE = page("""
navigator.mediaDevices.getUserMedia({audio: true}).then(() => "allowed", e => e.name).then(r => report("popup", r));
""")


class PopupPermissions(PermissionTest):
    def test_popup_request_names_the_popup_site(self):
        routes = {"/index.html": POPUP_OPENER, "/popup.html": POPUP_PAGE}
        with FixtureServer(PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            app, main = self.launch(desk)
            with app:
                srv.wait_report("ready")
                desk.click(main, 300, 300)
                # Two windows besides the main one: the pop-up and its prompt.
                def prompt():
                    for wid in self.prompts(desk, app, main):
                        if "wants to" in desk.window_title(wid):
                            return wid
                    return None
                wid = desk.wait_for(prompt, 20, what="the pop-up's permission prompt")
                self.assertEqual(desk.window_title(wid), "localhost wants to use your microphone.")
                self.answer(desk, wid, allow=True)
                self.assertEqual(srv.wait_report("popup"), "allowed")
            self.assertEqual(read_json(permissions_file(desk))["origins"],
                             {f"http://localhost:{PORT}": {"microphone": "allow"}})


if __name__ == "__main__":
    unittest.main()
