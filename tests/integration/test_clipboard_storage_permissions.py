"""Clipboard reads and storage access of embedded sites in real web views: a page reads the
clipboard only after a user gesture and the site-permission prompt, while the user's own pastes
are never asked; a cross-site frame gets its cookies only through document.requestStorageAccess()
and the prompt, which names the embedded site and the site it is on. Decisions are remembered per
site and forgotten by the reset action.

The prompt is answered with its buttons' mnemonics (Alt+A "Allow", Alt+D "Deny"); gestures are
real clicks that the page asks for.
"""
import json
import os
import subprocess
import unittest

from fixtures import CLIPBOARD_OWNER, REPORT_JS, app_id, app_path, read_json
from rig import Desktop, FixtureServer

NAME = "vesk-it-clip"
PORT = 18500
ORIGIN = f"http://127.0.0.1:{PORT}"
CLIPBOARD_TEXT = "secret words"


def page(script, body=""):
    return ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + script +
            "</script></head><body style='margin:0'>" + body + "</body></html>")


def permissions_file(desk):
    return os.path.join(desk.data_home, app_id(NAME), "site-permissions.json")


class PromptTest(unittest.TestCase):
    answered = ()

    def launch(self, desk):
        # X ids of a process that has ended may come back in the next one.
        self.answered = ()
        app = desk.launch(app_path(NAME))
        return app, desk.wait_for_window(app)

    def prompts(self, desk, app, main):
        return [w for w in desk.visible_windows(app) if w != main and w not in self.answered]

    def wait_prompt(self, desk, app, main):
        wid = desk.wait_for(lambda: (self.prompts(desk, app, main) or [None])[0], 20, what="the permission prompt")
        return wid, desk.window_title(wid)

    def answer(self, desk, wid, allow):
        desk.key("alt+a" if allow else "alt+d", wid=wid)
        self.answered += (wid,)

    def reset(self, desk):
        path = Desktop.application_object_path(app_id(NAME))
        desk.bus_call(app_id(NAME), path, "org.gtk.Actions.Activate", "reset_site_permissions", "[]", "{}")

    def click(self, desk, main):
        desk.activate_window(main)
        desk.wait_for(lambda: desk.active_window() == main, what="the main window to have the focus")
        desk.click(main, 300, 300)


# Steps the test drives: the page says which one is armed and what it waits for (a click, the
# user's Ctrl+V), then reports the outcome. The whole page is one editable field.
CLIPBOARD_PAGE = page("""
const field = () => document.getElementById("field");
const read = () => navigator.clipboard.readText().then(t => "read " + t, e => e.name);
const pasteCommand = () => {
  const done = document.execCommand("paste");
  return (done ? "pasted " : "refused ") + JSON.stringify(field().textContent);
};
let waiting = null;
addEventListener("click", () => { if (waiting && waiting.on === "click") waiting.go(); });
addEventListener("input", () => { if (waiting && waiting.on === "input") waiting.go(); });
async function arm(name, on, run) {
  field().textContent = "";
  field().focus();
  await new Promise(r => { waiting = {on, go: r}; report("armed", {name, on}); });
  waiting = null;
  return run();
}
addEventListener("load", async () => {
  // Without a gesture a read is refused at once, and nobody is asked.
  report("step", {"unasked-read": await read()});
  report("step", {"key-paste": await arm("key-paste", "input", () => JSON.stringify(field().textContent))});
  for (;;) {
    report("step", {"read": await arm("read", "click", read)});
    report("step", {"paste-command": await arm("paste-command", "click", pasteCommand)});
  }
});
""", body="<div id='field' contenteditable='true' style='position:fixed;inset:0'></div>")


class ClipboardRead(PromptTest):
    def own_clipboard(self, desk, text):
        owner = desk._spawn_tool(["/usr/bin/python3", "-c", CLIPBOARD_OWNER, "text/plain=" + text],
                                 stdout=subprocess.PIPE)
        self.addCleanup(owner.stdout.close)
        self.addCleanup(owner.wait)
        self.addCleanup(owner.kill)
        self.assertEqual(owner.stdout.readline().decode().strip(), "owned")

    def test_reads_ask_and_remember_the_users_pastes_do_not(self):
        question = "127.0.0.1 wants to read your clipboard."
        quoted = '"' + CLIPBOARD_TEXT + '"'
        # (step, prompt answer or None when no prompt may come, what the page sees)
        first_run = [
            ("key-paste", None, quoted),  # the user's Ctrl+V: the engine's own paste
            ("read", True, "read " + CLIPBOARD_TEXT),
            ("paste-command", None, "pasted " + quoted),  # remembered: allowed without a prompt
        ]
        after_reset = [
            ("read", False, "NotAllowedError"),
            ("paste-command", None, 'refused ""'),  # remembered: denied without a prompt
        ]
        with FixtureServer(PORT, routes={"/index.html": CLIPBOARD_PAGE}) as srv, \
                Desktop(window_manager=True) as desk:
            self.own_clipboard(desk, CLIPBOARD_TEXT)
            app, main = self.launch(desk)
            with app:
                self.assertEqual(srv.wait_report("step"), {"unasked-read": "NotAllowedError"})
                for rows in (first_run, after_reset):
                    for step, allow, outcome in rows:
                        with self.subTest(step=step, allow=allow):
                            armed = srv.wait_report("armed")
                            self.assertEqual(armed["name"], step)
                            if armed["on"] == "input":
                                desk.key("ctrl+v", wid=main)
                            else:
                                self.click(desk, main)
                            if allow is not None:
                                wid, title = self.wait_prompt(desk, app, main)
                                self.assertEqual(title, question)
                                self.answer(desk, wid, allow)
                            self.assertEqual(srv.wait_report("step"), {step: outcome})
                            self.assertEqual(self.prompts(desk, app, main), [])
                    if rows is first_run:
                        self.assertEqual(read_json(permissions_file(desk))["origins"],
                                         {ORIGIN: {"clipboard-read": "allow"}})
                        self.reset(desk)
                self.assertEqual(read_json(permissions_file(desk))["origins"],
                                 {ORIGIN: {"clipboard-read": "deny"}})
                self.assertEqual(app.stderr_text(), "")

    def test_frame_of_another_site_cannot_read_under_the_top_sites_permission(self):
        routes = {"/index.html": FRAME_HOST_PAGE, "/reader.html": READER_PAGE}
        with FixtureServer(PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            os.makedirs(os.path.dirname(permissions_file(desk)), exist_ok=True)
            with open(permissions_file(desk), "w", encoding="utf-8") as f:
                json.dump({"version": 1, "origins": {ORIGIN: {"clipboard-read": "allow"}}}, f)
            self.own_clipboard(desk, CLIPBOARD_TEXT)
            app, main = self.launch(desk)
            with app:
                self.assertEqual(srv.wait_report("armed"), "frame")
                self.click(desk, main)
                # Refused at once: no prompt, and the top site's answer does not serve it.
                self.assertEqual(srv.wait_report("frame"),
                                 {"own": "NotAllowedError", "borrowed": "NotAllowedError", "paste": False,
                                  # the name was read once, as "bold", and bold is what ran
                                  "flipped": True, "reads": 1,
                                  "replaced": [False, False, False, True, True], "text": ""})
                self.assertEqual(self.prompts(desk, app, main), [])


# A frame of another site on a top page whose site may read the clipboard: on a click it reads
# the clipboard itself, through the functions of a blank frame of its own, and by a paste command.
FRAME_HOST_PAGE = page("", body=f"<iframe src='http://localhost:{PORT}/reader.html' "
                               "style='position:fixed;inset:0;width:100%;height:100%;border:0'></iframe>")
READER_PAGE = page("""
addEventListener("click", async () => {
  const blank = document.createElement("iframe");
  document.body.appendChild(blank);
  const theirs = blank.contentWindow;
  const outcome = p => p.then(t => "read " + t, e => e.name);
  document.querySelector("[contenteditable]").focus();
  // A command name that reads as something else the first time it is turned into text, and a
  // page that has replaced the functions a check might lean on.
  let reads = 0;
  const flipping = {toString() { return reads++ ? "paste" : "bold"; }};
  const flipped = document.execCommand(flipping);
  const test = RegExp.prototype.test, string = window.String;
  RegExp.prototype.test = () => false;
  window.String = () => flipping;
  const replaced = [document.execCommand("paste"), document.execCommand("pasteAsPlainText")];
  RegExp.prototype.test = test;
  window.String = string;
  // What a regular expression's test looks up as it runs, and what builds the engine's
  // arguments: a harmless command is checked, and the replaced parts would swap in a paste.
  const exec = RegExp.prototype.exec, push = Array.prototype.push;
  RegExp.prototype.exec = () => null;
  const noExec = document.execCommand("paste");
  RegExp.prototype.exec = exec;
  Array.prototype.push = function (...items) { this[0] = "paste"; return push.apply(this, items); };
  const swappedByPush = document.execCommand("bold", false);
  Array.prototype.push = push;
  Object.defineProperty(Array.prototype, "1", {configurable: true, set(v) {
    Object.defineProperty(this, "1", {value: v, writable: true, enumerable: true, configurable: true});
    this[0] = "paste";
  }});
  const swappedBySetter = document.execCommand("bold", false);
  delete Array.prototype[1];
  replaced.push(noExec, swappedByPush, swappedBySetter);
  report("frame", {
    own: await outcome(navigator.clipboard.readText()),
    borrowed: await outcome(theirs.Clipboard.prototype.readText.call(navigator.clipboard)),
    paste: theirs.Document.prototype.execCommand.call(document, "paste"),
    flipped, reads, replaced,
    text: document.querySelector("[contenteditable]").textContent,
  });
}, {once: true});
addEventListener("load", () => report("armed", "frame"));
""", body="<div contenteditable='true' style='position:fixed;inset:0'></div>")


# Storage access: the start page sends the user to the embedded site first (WebKit lets only a
# site the user has used directly ask), where a click sets its cookie and goes on to the top page
# on 127.0.0.1, whose frame from localhost asks for its cookies on a click.
START_PAGE = page("""
addEventListener("click", () => { location.href = "http://localhost:%d/first.html"; });
addEventListener("load", () => report("armed", "start"));
""" % PORT, body="<div style='position:fixed;inset:0'></div>")
FIRST_PARTY_PAGE = page("""
document.cookie = "sid=1; path=/";
addEventListener("click", () => { location.href = "%s/top.html"; });
addEventListener("load", () => report("armed", "first-party"));
""" % ORIGIN, body="<div style='position:fixed;inset:0'></div>")
TOP_PAGE = page("", body=f"<iframe src='http://localhost:{PORT}/frame.html' "
                         "style='position:fixed;inset:0;width:100%;height:100%;border:0'></iframe>")
FRAME_PAGE = page("""
addEventListener("load", async () => {
  report("frame", {cookie: document.cookie, access: await document.hasStorageAccess()});
  addEventListener("click", () => document.requestStorageAccess().then(
      () => report("access", {ok: document.cookie}), e => report("access", {err: e.name})), {once: true});
  report("armed", "frame");
});
""", body="<div style='position:fixed;inset:0'></div>")


class StorageAccess(PromptTest):
    def visit(self, desk, srv, main):
        """The way to the frame, with the clicks each page asks for; what the frame saw first."""
        for step in ("start", "first-party"):
            self.assertEqual(srv.wait_report("armed"), step)
            self.click(desk, main)
        # Cross-site, the frame has no cookies of its own until it asks.
        self.assertEqual(srv.wait_report("frame"), {"cookie": "", "access": False})
        self.assertEqual(srv.wait_report("armed"), "frame")
        self.click(desk, main)

    def ask(self, desk, srv, app, main, allow, outcome):
        """The way to the frame and the frame's request; `allow` None: no prompt may come."""
        self.visit(desk, srv, main)
        if allow is not None:
            wid, title = self.wait_prompt(desk, app, main)
            self.assertEqual(title, "localhost wants to use its cookies and site data while you are on 127.0.0.1.")
            self.answer(desk, wid, allow)
        self.assertEqual(srv.wait_report("access"), outcome)
        self.assertEqual(self.prompts(desk, app, main), [])
        self.assertEqual(read_json(permissions_file(desk))["origins"],
                         {"localhost on 127.0.0.1": {"storage-access": "allow" if "ok" in outcome else "deny"}})

    def test_frame_asks_on_the_top_site_remembered_and_reset(self):
        routes = {"/index.html": START_PAGE, "/first.html": FIRST_PARTY_PAGE, "/top.html": TOP_PAGE,
                  "/frame.html": FRAME_PAGE}
        allowed, refused = {"ok": "sid=1"}, {"err": "NotAllowedError"}
        with FixtureServer(PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            # Allow gives the frame its cookie.
            app, main = self.launch(desk)
            with app:
                self.ask(desk, srv, app, main, True, allowed)
            # After a restart the decision stands without a prompt. The reset forgets it, and
            # WebKit's own grant with it: the frame asks again, and Deny refuses.
            app, main = self.launch(desk)
            with app:
                self.ask(desk, srv, app, main, None, allowed)
                self.reset(desk)
                self.assertEqual(read_json(permissions_file(desk))["origins"], {})
                desk.bus_call(app_id(NAME), Desktop.application_object_path(app_id(NAME)),
                              "org.gtk.Actions.Activate", "go_home", "[]", "{}")
                self.ask(desk, srv, app, main, False, refused)
            # The denial is kept as well.
            app, main = self.launch(desk)
            with app:
                self.ask(desk, srv, app, main, None, refused)
                self.assertEqual(app.stderr_text(), "")


if __name__ == "__main__":
    unittest.main()
