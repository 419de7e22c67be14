"""The fullscreen bridge in a real build: page requests make the window itself fullscreen."""
import json
import threading
import unittest

from fixtures import OVERLAYS_APP, OVERLAYS_PORT, REPORT_JS, app_path
from rig import Desktop, FixtureServer, wait_for

NAME = OVERLAYS_APP
PORT = OVERLAYS_PORT

PAGE_HELPERS = """
""" + REPORT_JS + """// Every change event, where it was heard, with the fullscreen element at that moment.
const heard = [];
function listen(target, name) {
  for (const type of ["fullscreenchange", "webkitfullscreenchange"]) {
    target.addEventListener(type, () => heard.push([type, name, document.fullscreenElement ? document.fullscreenElement.id || document.fullscreenElement.localName : null]));
  }
}
// Resolves on the next "fullscreenchange" heard on the document.
function change() {
  return new Promise(resolve => document.addEventListener("fullscreenchange", () => resolve(), {once: true}));
}
// Resolves once the bridge's periodic check has found the window fullscreen: its queries are
// seen as bridge calls, their answers as bridge answers.
function monitorSeesFullscreen() {
  return new Promise(resolve => {
    const queries = new Set();
    const onCall = e => {
      const [id, command] = String(e.detail).split("\\n");
      if (command === "window:is_fullscreen") queries.add(id);
    };
    const onAnswer = e => {
      const [id, status, payload] = String(e.detail).split("\\n");
      if (queries.has(id) && status === "ok" && payload === "true") {
        removeEventListener("vesk-bridge-call", onCall);
        removeEventListener("vesk-bridge-answer", onAnswer);
        resolve();
      }
    };
    addEventListener("vesk-bridge-call", onCall);
    addEventListener("vesk-bridge-answer", onAnswer);
  });
}
function box(element) {
  const r = element.getBoundingClientRect();
  return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
}
const viewport = () => [0, 0, innerWidth, innerHeight];
"""


def page(script, body=""):
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>fullscreen</title></head>
<body>{body}<script>{PAGE_HELPERS}
{script}
</script></body></html>"""


class Player(unittest.TestCase):
    BODY = """
<div id="outer"><section id="wrap">
  <p id="before">before</p>
  <div id="player" style="width: 320px; height: 180px; margin: 7px; padding-left: 3px; background: rgb(0, 128, 0)">
    <video id="video" muted style="width: 100%; height: 100%"></video>
    <button id="fs">fullscreen</button>
  </div>
  <p id="after">after</p>
</section></div>"""

    # How each round leaves fullscreen: by the page's exit call, by Escape, by the window.
    EXITS = ["exitFullscreen", "Escape", "window"]

    def test_requests_exits_and_the_element_goes_back_to_its_place(self):
        script = f"""
const player = document.getElementById("player");
listen(document, "document");
listen(player, "player");
document.getElementById("fs").addEventListener("click", () => player.requestFullscreen());
// The element's inline declarations, as a sorted list.
const inline = () => JSON.stringify([...player.style].sort().map(name => [name, player.style.getPropertyValue(name)]));
const place = () => [player.parentNode.id || player.parentNode.localName,
                     player.nextElementSibling ? player.nextElementSibling.id : null];
(async () => {{
  await new Promise(resolve => addEventListener("load", resolve));
  const start = {{enabled: document.fullscreenEnabled, element: document.fullscreenElement, place: place()}};
  await report("start", start);
  for (const exit of {json.dumps(self.EXITS)}) {{
    await fetch("/next");  // the test's go: the window has left fullscreen
    heard.length = 0;
    const originalStyle = inline();
    const entered = change();
    const seen = monitorSeesFullscreen();
    document.getElementById("fs").click();
    await entered;
    const inside = {{exit, heard: heard.slice(), element: document.fullscreenElement.id,
                    webkit: [document.webkitFullscreenElement.id, document.webkitCurrentFullScreenElement.id],
                    box: box(player), viewport: viewport(), place: place(),
                    background: getComputedStyle(player).backgroundColor,
                    bodyClass: document.body.className}};
    await seen;
    // The page changes an inline style while fullscreen: the old one comes back on leaving.
    player.style.width = "50px";
    heard.length = 0;
    const left = change();
    await report("entered", inside);
    await fetch("/next");  // the test's go: it has seen the window fullscreen
    if (exit === "exitFullscreen") await document.exitFullscreen();
    await left;
    await report("left", {{exit, heard: heard.slice(), element: document.fullscreenElement, place: place(),
                          styleBack: inline() === originalStyle, box: box(player), bodyClass: document.body.className}});
  }}
}})();
"""
        proceed = threading.Semaphore(0)

        def next_round(_handler):
            proceed.acquire(timeout=30)
            return "text/plain", "next"

        routes = {"/index.html": ("text/html", page(script, self.BODY)), "/next": next_round}
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(NAME)) as app:
            self.assertEqual(srv.wait_report("start"), {"enabled": True, "element": None,
                                                        "place": ["wrap", "after"]})
            wid = desk.wait_for_window(app)
            for exit in self.EXITS:
                with self.subTest(exit=exit):
                    proceed.release()
                    inside = srv.wait_report("entered")
                    wait_for(lambda: desk.is_fullscreen(wid), what="the window to be fullscreen")
                    self.assertEqual(inside["exit"], exit)
                    # One event of each kind, at the element and bubbling up to the document.
                    self.assertEqual(inside["heard"], [
                        ["fullscreenchange", "player", "player"], ["fullscreenchange", "document", "player"],
                        ["webkitfullscreenchange", "player", "player"],
                        ["webkitfullscreenchange", "document", "player"]])
                    self.assertEqual(inside["element"], "player")
                    self.assertEqual(inside["webkit"], ["player", "player"])
                    self.assertEqual(inside["box"], inside["viewport"])
                    self.assertEqual(inside["place"], ["body", None])
                    self.assertEqual(inside["background"], "rgb(0, 0, 0)")
                    self.assertEqual(inside["bodyClass"], "vesk-fullscreen-active")
                    proceed.release()

                    if exit == "Escape":
                        desk.key("Escape", wid=wid)
                    elif exit == "window":
                        desk.set_window_state(wid, "remove", "fullscreen")
                    left = srv.wait_report("left")
                    wait_for(lambda: not desk.is_fullscreen(wid), what="the window to leave fullscreen")
                    self.assertEqual(left["heard"], [
                        ["fullscreenchange", "player", None], ["fullscreenchange", "document", None],
                        ["webkitfullscreenchange", "player", None], ["webkitfullscreenchange", "document", None]])
                    self.assertIsNone(left["element"])
                    self.assertEqual(left["place"], ["wrap", "after"])
                    self.assertTrue(left["styleBack"], left)
                    self.assertEqual(left["box"][2:], [323, 180])
                    self.assertEqual(left["bodyClass"], "")
            self.assertEqual(srv.reports("page-error"), [])
            self.assertEqual(app.stderr_text(), "")


class WholeDocument(unittest.TestCase):
    # (case, stage HTML, what a request on the body shows)
    CASES = [
        ("the playing video, though smaller and second",
         "<video id='big' muted style='width: 600px; height: 300px'></video>"
         "<video id='small' muted data-play style='width: 200px; height: 100px'></video>", "small"),
        ("the playing video, though smaller and first",
         "<video id='small' muted data-play style='width: 200px; height: 100px'></video>"
         "<video id='big' muted style='width: 600px; height: 300px'></video>", "small"),
        ("the largest when none plays",
         "<video id='small' muted style='width: 200px; height: 100px'></video>"
         "<video id='big' muted style='width: 600px; height: 300px'></video>", "big"),
        ("the body itself without videos", "<p id='text'>text</p>", "body"),
    ]

    def test_a_request_on_the_body_shows_the_most_relevant_video(self):
        script = f"""
const stage = document.getElementById("stage");
listen(document, "document");
(async () => {{
  const results = [];
  for (const html of {json.dumps([c[1] for c in self.CASES])}) {{
    stage.innerHTML = html;
    const playing = [];
    for (const video of stage.querySelectorAll("video[data-play]")) {{
      video.play().catch(() => {{}});
      playing.push(!video.paused);
    }}
    const entered = change();
    document.body.requestFullscreen();
    await entered;
    const shown = document.querySelector(".vesk-fullscreen-element");
    results.push({{playing, shown: shown.id || shown.localName, element: document.fullscreenElement.localName,
                  covers: JSON.stringify(box(shown)) === JSON.stringify(viewport())}});
    const left = change();
    await document.exitFullscreen();
    await left;
    results[results.length - 1].order = [...stage.children].map(e => e.id);
    results[results.length - 1].styled = document.querySelectorAll(".vesk-fullscreen-element").length;
  }}
  // A second request while one is in force: the first element goes back, the second is shown.
  stage.innerHTML = "<div id='one'><div id='first'>1</div><i id='next'></i></div><div id='second'>2</div>";
  let entered = change();
  document.getElementById("first").requestFullscreen();
  await entered;
  heard.length = 0;
  entered = change();
  document.getElementById("second").webkitRequestFullscreen();
  await entered;
  const switched = {{element: document.fullscreenElement.id, heard: heard.slice(),
                    styled: [...document.querySelectorAll(".vesk-fullscreen-element")].map(e => e.id),
                    firstBack: document.getElementById("first").nextElementSibling.id}};
  const same = document.getElementById("second").requestFullscreen();
  const left = change();
  await document.webkitExitFullscreen();
  await left;
  switched.styledAfter = document.querySelectorAll(".vesk-fullscreen-element").length;
  switched.order = [...stage.children].map(e => e.id);
  await report("results", {{results, switched, sameRequest: same instanceof Promise}});
}})();
"""
        routes = {"/index.html": ("text/html", page(script, "<div id='stage'></div><p id='tail'>tail</p>"))}
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(NAME)):
            seen = srv.wait_report("results")
            for (case, html, shown), result in zip(self.CASES, seen["results"], strict=True):
                with self.subTest(case):
                    self.assertTrue(all(result["playing"]), "the fixture's video plays")
                    self.assertEqual(result["shown"], shown)
                    self.assertEqual(result["element"], "body")
                    self.assertTrue(result["covers"])
                    self.assertEqual(result["styled"], 0)
                    self.assertEqual(result["order"], [part.split("'")[1] for part in html.split("id=")[1:]])
            self.assertEqual(seen["switched"], {
                "element": "second",
                "heard": [["fullscreenchange", "document", "second"], ["webkitfullscreenchange", "document", "second"]],
                "styled": ["second"], "firstBack": "next", "styledAfter": 0, "order": ["one", "second"]})
            self.assertTrue(seen["sameRequest"])
            self.assertEqual(srv.reports("page-error"), [])


if __name__ == "__main__":
    unittest.main()
