"""The keyboard layer of the page scripts in real builds: shortcuts typed as real X key events,
the zoom and its memory per site, paste as plain text and the input-method guard.

Every fixture page reports what it sees after each key release (its own window listener runs
after the script's document listener), each time it is shown and each time its zoom changes, so
a test waits for the page's own word after each key, never for time to pass.

The zoom is the engine's zoom of the web view. A page sees it as its viewport shrinking while
the window stays as wide: outerWidth / visualViewport.width (devicePixelRatio stays 1 in this
engine). Nothing is set on the document: its root element's style has no zoom.
"""
import contextlib
import os
import subprocess
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from fixtures import CLIPBOARD_OWNER, PNG_BASE64, app_path  # noqa: E402
from rig import Desktop, FixtureServer, wait_for  # noqa: E402

APP, PORT = "vesk-it-keys", 18400
ZOOM_APP, ZOOM_PORT = "vesk-it-keys-zoom", 18401  # configured zoom 125
ZERO_APP, ZERO_PORT = "vesk-it-keys-zoom-zero", 18402  # configured zoom 0
OFF_APP, OFF_PORT = "vesk-it-keys-off", 18403  # disabled_web_shortcuts true
WINDOWS_APP, WINDOWS_PORT = "vesk-it-keys-windows", 18404  # a Windows user agent
MAC_APP, MAC_PORT = "vesk-it-keys-mac", 18406  # a Mac user agent
POPUP_APP, POPUP_PORT = "vesk-it-keys-popup", 18407  # pop-up windows
FRAME_PORT = 18405
SCRIPTS_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "page-scripts")

# The page's side: reports that survive the page navigating away, the zoom the test asks this
# load to start from (GET /start: a zoom text to store, "clear", or nothing to leave storage as
# it is), and what the page looks like after each key release (with the number of the test's
# chord, GET /press), each time it is shown and each time its viewport changes size. Every
# report carries its number in this document, so the test can tell the latest.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>keys</title>
<script>
function report(name, data) {
  return fetch("/report/" + name, {method: "POST", keepalive: true, body: JSON.stringify(data === undefined ? null : data)});
}
const LOAD = Math.random().toString(36).slice(2);
const early = ["zoomIn", "zoomOut", "setZoom", "triggerPasteAsPlainText"].map(n => n + ":" + typeof window[n]);
const start = new XMLHttpRequest();
start.open("GET", "/start", false);
start.send();
if (start.responseText === "clear") localStorage.removeItem("htmlZoom");
else if (start.responseText) localStorage.setItem("htmlZoom", start.responseText);
function syncGet(path) {
  const request = new XMLHttpRequest();
  request.open("GET", path, false);
  request.send();
  return request.responseText;
}
let seq = 0;
function state() {
  const body = document.body.style;
  return {load: LOAD, seq: ++seq, origin: location.origin, zoom: Math.round(100 * outerWidth / visualViewport.width) + "%",
          styleZoom: document.documentElement.style.zoom,
          stored: localStorage.getItem("htmlZoom"), transform: body.transform,
          transformOrigin: body.transformOrigin, width: body.width, height: body.height,
          scrollY: Math.round(scrollY), maxScrollY: document.documentElement.scrollHeight - innerHeight};
}
// Modifier releases, "g" (which navigates) and "m" are not reported: one report per chord.
const UNREPORTED = ["Control", "Shift", "Alt", "Meta", "OS", "Super", "Hyper", "g", "m"];
// A release is reported with the chord number read at its key's press in this document: the
// release of a key whose press reloaded the page can come to the new document, which never saw
// the press.
const pressed = {};
addEventListener("keydown", e => { pressed[e.code] = syncGet("/press"); }, true);
addEventListener("keyup", e => UNREPORTED.includes(e.key) || report("key", Object.assign(state(), {
  key: e.key, ctrl: e.ctrlKey, meta: e.metaKey, prevented: e.defaultPrevented, press: pressed[e.code] || null})));
addEventListener("pageshow", () => report("shown", Object.assign(state(), {early})));
addEventListener("resize", () => report("zoomed", state()));
// "m" (no modifier) types "=" with Command held, as dispatched events: GTK on X11 gives web
// views no Meta state, so real X input cannot hold Command.
addEventListener("keydown", e => {
  if (e.key !== "m" || e.ctrlKey) return;
  for (const type of ["keydown", "keyup"])
    document.body.dispatchEvent(new KeyboardEvent(type, {key: "=", code: "Equal", metaKey: true, bubbles: true, cancelable: true}));
});
// "g" (no modifier) takes this tab to the address the test gave (GET /go).
addEventListener("keydown", e => {
  if (e.key !== "g" || e.ctrlKey) return;
  const go = new XMLHttpRequest();
  go.open("GET", "/go", false);
  go.send();
  location.href = go.responseText;
});
</script></head><body><p>keys</p><div style="height:5000px"></div><p>end</p></body></html>"""


def key_routes(start=""):
    """Routes of the key page; the returned dict's "start" and "go" entries can be changed."""
    control = {"start": start, "go": "", "press": "0"}
    routes = {
        "/index.html": ("text/html", PAGE),
        "/start": lambda h: (200, "text/plain", control["start"]),
        "/go": lambda h: (200, "text/plain", control["go"]),
        "/press": lambda h: (200, "text/plain", control["press"]),
    }
    return routes, control


class KeyPage:
    """One app on one fixture server: type keys, read the page's reports."""

    def __init__(self, desk, srv, app, control):
        self.desk, self.srv, self.control = desk, srv, control
        self.wid = desk.wait_for_window(app)
        self.focused = False
        self.presses = 0

    def shown(self):
        return self.srv.wait_report("shown")

    def wait_zoom(self, expected, load):
        """Waits until the latest report of the document ``load`` (of a key, of its showing or
        of a resize) says the page is shown at the zoom ``expected``; returns that report."""
        def latest():
            reports = [r for name in ("shown", "key", "zoomed") for r in self.srv.reports(name) if r["load"] == load]
            return max(reports, key=lambda r: r["seq"]) if reports else None
        wait_for(lambda: (latest() or {}).get("zoom") == expected, timeout=20,
                 what=f"the page to be shown at {expected} (latest: {latest()})")
        return latest()

    def type(self, chord, modifiers_first=False):
        """Types a key chord ("ctrl+shift+equal") as real X input: its keys pressed in order and
        released in reverse order, the modifiers last; with ``modifiers_first`` released in
        order, the modifiers a moment before the key (as xdotool's own chords and many people
        type)."""
        self.presses += 1  # the page's reports of this chord's release carry its number
        self.control["press"] = str(self.presses)
        if not self.focused:
            self.desk.activate_window(self.wid)
            wait_for(lambda: self.desk.active_window() == self.wid, what="the window to get the focus")
            self.focused = True
        keys = chord.split("+")
        releases = keys if modifiers_first else reversed(keys)
        self.xdotool(*[a for k in keys for a in ("keydown", k)], *[a for k in releases for a in ("keyup", k)])

    def press(self, chord, modifiers_first=False):
        """Types a key chord; returns the page's report of its key's release. Reports of earlier
        chords that arrive late (a key released while its page was replaced) are passed over."""
        self.type(chord, modifiers_first)
        number = str(self.presses)
        while True:
            report = self.srv.wait_report("key")
            if report["press"] == number:
                return report

    def xdotool(self, *args):
        self.desk._run(["xdotool", *args])


def keys_session(stack, app_name, port, start=""):
    """Starts the app on its key page (closed with ``stack``); returns (page, control)."""
    routes, control = key_routes(start)
    srv = stack.enter_context(FixtureServer(port, routes=routes))
    desk = stack.enter_context(Desktop(window_manager=True))
    app = stack.enter_context(desk.launch(app_path(app_name)))
    page = KeyPage(desk, srv, app, control)
    return page, control


class KeyTest(unittest.TestCase):
    def stack(self):
        return self.enterContext(contextlib.ExitStack())


class Zoom(KeyTest):
    def test_steps_and_bounds(self):
        page, control = keys_session(self.stack(), APP, PORT, start="clear")
        first = page.shown()
        # The menu's globals are there before the page's first script; configured zoom 100 applies nothing.
        self.assertEqual(first["early"], ["zoomIn:function", "zoomOut:function", "setZoom:function",
                                          "triggerPasteAsPlainText:function"])
        self.assertEqual(first["stored"], None)
        page.wait_zoom("100%", first["load"])
        cases = [
            # stored at load, chord, zoom after it
            ("clear", "ctrl+equal", "110%"),
            ("120%", "ctrl+shift+equal", "130%"),  # "+", with Shift held: still a match
            ("110%", "ctrl+minus", "100%"),
            ("195%", "ctrl+equal", "200%"),
            ("200%", "ctrl+equal", "200%"),
            ("35%", "ctrl+minus", "30%"),
            ("30%", "ctrl+minus", "30%"),
            ("150%", "ctrl+0", "100%"),
            ("junk", "ctrl+equal", "110%"),  # a site's own text under the key counts as 100%
        ]
        # The stored text (or 100% for none, or for one without a number) is what each load shows.
        loaded = first
        for stored, chord, expected in cases:
            with self.subTest(stored=stored, chord=chord):
                control["start"] = stored
                page.type("ctrl+r")
                shown = page.shown()
                self.assertNotEqual(shown["load"], loaded["load"], "ctrl+r reloads")
                loaded = shown
                if stored.endswith("%"):
                    self.assertEqual(shown["stored"], stored)
                page.wait_zoom(stored if stored.endswith("%") else "100%", shown["load"])
                after = page.press(chord)
                self.assertEqual((after["stored"], after["prevented"], after["styleZoom"]), (expected, True, ""),
                                 (after, page.srv.reports("shown")))
                self.assertEqual(after["load"], shown["load"])
                page.wait_zoom(expected, shown["load"])

    def test_each_site_keeps_its_zoom_across_loads_and_history(self):
        page, control = keys_session(self.stack(), APP, PORT, start="clear")
        page.shown()
        control["start"] = ""
        zoomed = page.press("ctrl+equal")
        self.assertEqual(zoomed["stored"], "110%")
        page.wait_zoom("110%", zoomed["load"])
        # Another origin (same server, other host name) starts at its own, empty, memory: the
        # window's view does not keep the zoom of the site before.
        control["go"] = f"http://localhost:{PORT}/index.html"
        page.type("g")
        other = page.shown()
        self.assertEqual((other["origin"], other["stored"]), (f"http://localhost:{PORT}", None))
        page.wait_zoom("100%", other["load"])
        self.assertEqual(page.press("ctrl+minus")["stored"], "90%")
        page.wait_zoom("90%", other["load"])
        # ctrl+[ and ctrl+] walk the history (documents may come back from the back-forward
        # cache); each site is shown at its own zoom.
        page.type("ctrl+bracketleft")
        back = page.shown()
        self.assertEqual(back["origin"], f"http://127.0.0.1:{PORT}")
        page.wait_zoom("110%", back["load"])
        page.type("ctrl+r")
        reloaded = page.shown()
        self.assertEqual(reloaded["stored"], "110%")
        page.wait_zoom("110%", reloaded["load"])
        page.type("ctrl+bracketright")
        forward = page.shown()
        self.assertEqual(forward["origin"], f"http://localhost:{PORT}")
        page.wait_zoom("90%", forward["load"])

    def test_configured_zoom_applies_until_the_site_has_its_own(self):
        page, control = keys_session(self.stack(), ZOOM_APP, ZOOM_PORT, start="clear")
        first = page.shown()
        self.assertEqual(first["stored"], "125%")
        page.wait_zoom("125%", first["load"])
        control["start"] = ""
        self.assertEqual(page.press("ctrl+equal")["stored"], "135%")
        page.wait_zoom("135%", first["load"])
        page.type("ctrl+r")
        page.wait_zoom("135%", page.shown()["load"])
        # Actual size stores "100%" explicitly: the next load keeps it, not the configured 125.
        self.assertEqual(page.press("ctrl+0")["stored"], "100%")
        page.type("ctrl+r")
        shown = page.shown()
        self.assertEqual(shown["stored"], "100%")
        page.wait_zoom("100%", shown["load"])

    def test_configured_zoom_of_zero_or_100_changes_nothing(self):
        for app_name, port in ((ZERO_APP, ZERO_PORT), (APP, PORT)):
            with self.subTest(app=app_name):
                with contextlib.ExitStack() as stack:
                    page, control = keys_session(stack, app_name, port, start="clear")
                    first = page.shown()
                    self.assertEqual(first["stored"], None)
                    page.wait_zoom("100%", first["load"])
                    self.assertEqual(page.press("ctrl+equal")["stored"], "110%")
                    page.wait_zoom("110%", first["load"])

    def test_windows_user_agent_zooms_the_view_too(self):
        page, control = keys_session(self.stack(), WINDOWS_APP, WINDOWS_PORT, start="50%")
        first = page.shown()
        page.wait_zoom("50%", first["load"])
        after = page.press("ctrl+minus")  # Ctrl is the modifier on Windows too
        self.assertEqual(after["stored"], "40%")
        after = page.wait_zoom("40%", first["load"])
        # Neither the body nor the root element is touched.
        self.assertEqual((after["styleZoom"], after["transform"], after["transformOrigin"], after["width"],
                          after["height"]), ("", "", "", "", ""))


# A page laid out for the zoom's geometry, with no margin. Two lines of editable monospaced
# text: in the first the engine places the caret; the second places it itself, from the click's
# position against its characters' boxes, as the code editors of notebooks do. A green marker
# by which the test sees how large the page is drawn. A bar that the page makes as wide as its
# window says it is, as a notebook's frame is, with a blue right end; and a row 1100 px wide (the
# window is 1200) with a red right end. "m" reports where the characters of both lines are, a
# click where the caret went; "e" scrolls as far right as the page goes and reports how far
# that was.
LAYOUT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>layout</title>
<style>
body { margin: 0; }
.line { position: absolute; left: 40px; font: 20px/30px monospace; white-space: pre; }
#marker { position: absolute; left: 40px; top: 240px; width: 100px; height: 40px; background: #00ff00; }
#fit { position: absolute; left: 0; top: 300px; height: 40px; }
#wide { position: absolute; left: 0; top: 360px; width: 1100px; height: 40px; }
.end { position: absolute; right: 0; top: 0; width: 40px; height: 40px; }
</style>
<script>
function report(name, data) {
  return fetch("/report/" + name, {method: "POST", keepalive: true, body: JSON.stringify(data)});
}
function text(id) { return document.getElementById(id).firstChild; }
function boxes(id) {
  const range = document.createRange();
  const chars = [];
  for (let i = 0; i < text(id).length; i++) {
    range.setStart(text(id), i);
    range.setEnd(text(id), i + 1);
    const r = range.getBoundingClientRect();
    chars.push([r.left, r.top, r.width, r.height]);
  }
  return chars;
}
function fit() { document.getElementById("fit").style.width = innerWidth + "px"; }
addEventListener("resize", fit);
addEventListener("DOMContentLoaded", () => {
  fit();
  const editor = document.getElementById("editor");
  editor.addEventListener("mousedown", e => {
    e.preventDefault();
    const offset = boxes("editor").filter(([left, , width]) => e.clientX > left + width / 2).length;
    editor.focus();
    getSelection().collapse(text("editor"), offset);
  });
});
addEventListener("load", () => report("ready"));
addEventListener("click", () => {
  const selection = getSelection();
  const node = selection.anchorNode;
  report("caret", {line: node && node.parentNode.id, offset: selection.anchorOffset, collapsed: selection.isCollapsed});
});
addEventListener("keydown", e => {
  if (e.key === "m") {
    e.preventDefault();
    report("chars", {native: boxes("native"), editor: boxes("editor")});
  } else if (e.key === "e") {
    e.preventDefault();
    scrollTo(document.documentElement.scrollWidth, 0);
    report("scrolled", {scrollX, last: document.documentElement.scrollWidth - visualViewport.width});
  }
});
</script></head><body>
<div id="native" class="line" contenteditable="true" spellcheck="false" style="top: 120px">abcdefghijklmnopqrst</div>
<div id="editor" class="line" contenteditable="true" spellcheck="false" style="top: 170px">abcdefghijklmnopqrst</div>
<div id="marker"></div>
<div id="fit"><div class="end" style="background: #0000ff"></div></div>
<div id="wide"><div class="end" style="background: #ff0000"></div></div>
</body></html>"""


# Clear colours of the layout page, as (r, g, b) tests.
COLOURS = {
    "green": lambda r, g, b: g > 200 and r < 60 and b < 60,
    "red": lambda r, g, b: r > 200 and g < 60 and b < 60,
    "blue": lambda r, g, b: b > 200 and r < 60 and g < 60,
}


def colour_box(path, colour):
    """Bounding box (x, y, width, height) of the pixels of one clear colour in the picture, or
    None when it has none."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    test = COLOURS[colour]
    xs, ys = [], []
    for y in range(pixbuf.get_height()):
        row = y * stride
        for x in range(0, pixbuf.get_width() * channels, channels):
            if test(data[row + x], data[row + x + 1], data[row + x + 2]):
                xs.append(x // channels)
                ys.append(y)
    if not xs:
        return None
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


class ZoomedLayout(unittest.TestCase):
    """At 130 % the page is laid out at 130 %: what is drawn, where a click lands, how wide the
    page thinks its window is and how far it scrolls all agree."""

    def test_clicks_and_the_right_edge_at_130_percent(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LAYOUT_PAGE)}) as srv, \
                Desktop(window_manager=True) as desk, desk.launch(app_path(APP)) as app:
            srv.wait_report("ready")
            wid = desk.wait_for_window(app)
            shot = os.path.join(desk.tmp, "layout.png")

            def drawn(colour):
                return colour_box(desk.screenshot(shot, wid), colour)

            # The page's (0, 0) in the picture, from the marker at 100 %; the picture's (0, 0)
            # in the window (what a click's coordinates are relative to).
            wait_for(lambda: (drawn("green") or (0, 0, 0, 0))[2:] == (100, 40), timeout=20,
                     what="the marker to be drawn at 100 %")
            marker = colour_box(shot, "green")
            page_x, page_y = marker[0] - 40, marker[1] - 240
            frame_x, frame_y, _, _ = desk.frame_geometry(wid)
            client_x, client_y, _, _ = desk.client_geometry(wid)
            window_x, window_y = page_x + frame_x - client_x, page_y + frame_y - client_y

            desk.key("ctrl+equal", "ctrl+equal", "ctrl+equal", wid=wid)
            wait_for(lambda: drawn("green") == (page_x + 52, page_y + 312, 130, 52), timeout=20,
                     what="the page to be drawn at 130 %")

            # The bar the page sized to its window fits the window: its right end is all there.
            wait_for(lambda: (drawn("blue") or (0,))[1:] == (page_y + 390, 52, 52), timeout=20,
                     what="the blue end of the bar as wide as the window to be all in view")

            # A click on the right half of a character puts the caret after it, on its left half
            # before it, where the engine places the caret and where the page does. (The page
            # says where its characters are: a larger font's glyphs are not exactly 1.3 times
            # as wide.)
            desk.key("m")
            chars = srv.wait_report("chars")
            for line in ("native", "editor"):
                for index, at, offset in [(2, 0.25, 2), (9, 0.75, 10), (15, 0.25, 15), (16, 0.75, 17)]:
                    with self.subTest(line=line, character=index, at=at):
                        left, top, width, height = chars[line][index]
                        desk.click(wid, window_x + round(1.3 * (left + at * width)),
                                   window_y + round(1.3 * (top + height / 2)))
                        self.assertEqual(srv.wait_report("caret"), {"line": line, "offset": offset, "collapsed": True})

            # The row wider than the window scrolls until its red right end is all in view.
            desk.key("e")
            scrolled = srv.wait_report("scrolled")
            self.assertGreater(scrolled["last"], 100)
            self.assertAlmostEqual(scrolled["scrollX"], scrolled["last"], delta=1)
            wait_for(lambda: (drawn("red") or (0,))[1:] == (page_y + 468, 52, 52), timeout=20,
                     what="the row's red right end to be all in view")


# The page of the pop-up build, in the main window and in the pop-up it opens when its button is
# clicked (window.opener tells them apart). Each reports, as "<main|pop>-<kind>", when it is
# shown, each key release and each time its viewport changes size, with the zoom its window's
# view shows it at and the zoom text stored for the site.
POPUP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>zoom</title>
<script>
const ROLE = window.opener ? "pop" : "main";
let seq = 0;
function report(kind) {
  return fetch("/report/" + ROLE + "-" + kind, {method: "POST", keepalive: true, body: JSON.stringify({
    seq: ++seq, zoom: Math.round(100 * outerWidth / visualViewport.width) + "%", stored: localStorage.getItem("htmlZoom")})});
}
addEventListener("pageshow", () => report("shown"));
addEventListener("resize", () => report("zoomed"));
addEventListener("keyup", e => { if (e.key === "x") report("key"); });
</script></head><body style="margin: 0">
<button style="width: 300px; height: 100px; margin: 100px" onclick="window.open('/index.html', '_blank', 'width=700,height=500')">pop</button>
</body></html>"""


class PopupZoom(unittest.TestCase):
    def test_a_popup_zooms_its_own_view(self):
        with FixtureServer(POPUP_PORT, routes={"/index.html": ("text/html", POPUP_PAGE)}) as srv, \
                Desktop(window_manager=True) as desk, desk.launch(app_path(POPUP_APP)) as app:
            srv.wait_report("main-shown")
            main = desk.wait_for_window(app)
            desk.activate_window(main)
            wait_for(lambda: desk.active_window() == main, what="the main window to get the focus")
            desk.click(main, 250, 150)
            srv.wait_report("pop-shown")
            popup = wait_for(lambda: ([w for w in desk.visible_windows(app) if w != main] or [None])[0],
                             what="the pop-up window")

            def latest(role):
                reports = [r for kind in ("shown", "zoomed", "key") for r in srv.reports(f"{role}-{kind}")]
                return max(reports, key=lambda r: r["seq"])
            desk.key("ctrl+equal", "ctrl+equal", "ctrl+equal", wid=popup)
            wait_for(lambda: (latest("pop")["zoom"], latest("pop")["stored"]) == ("130%", "130%"),
                     timeout=20, what="the pop-up to be shown at 130%")
            # The main window's view is as it was; the site's memory, which both windows share,
            # says 130% for its next page.
            desk.key("x", wid=main)
            self.assertEqual(srv.wait_report("main-key")["zoom"], "100%")
            self.assertEqual(srv.reports("main-key")[0]["stored"], "130%")


class Shortcuts(KeyTest):
    def test_each_shortcut_acts_once_on_the_press_whichever_key_is_let_go_first(self):
        page, control = keys_session(self.stack(), APP, PORT, start="clear")
        shown = [page.shown()]
        control["start"] = ""
        here, there = f"http://127.0.0.1:{PORT}", f"http://localhost:{PORT}"
        for modifiers_first in (False, True):
            with self.subTest(modifiers_first=modifiers_first):
                # Each zoom key steps once per press (a second step on the release would show).
                for key, zoom in [("equal", "110%"), ("equal", "120%"), ("minus", "110%"), ("0", "100%")]:
                    after = page.press("ctrl+" + key, modifiers_first)
                    self.assertEqual((after["stored"], after["prevented"], after["load"]),
                                     (zoom, True, shown[-1]["load"]), key)
                    self.assertEqual(after["ctrl"], not modifiers_first)
                    page.wait_zoom(zoom, after["load"])
                # Reload, then back and forward over a page of the other origin.
                page.type("ctrl+r", modifiers_first)
                shown.append(page.shown())
                self.assertNotEqual(shown[-1]["load"], shown[-2]["load"], "ctrl+r reloads")
                control["go"] = (there if shown[-1]["origin"] == here else here) + "/index.html"
                page.type("g")
                shown.append(page.shown())
                page.type("ctrl+bracketleft", modifiers_first)
                shown.append(page.shown())
                self.assertEqual(shown[-1]["origin"], shown[-3]["origin"], "ctrl+[ goes back")
                page.type("ctrl+bracketright", modifiers_first)
                shown.append(page.shown())
                self.assertEqual(shown[-1]["origin"], shown[-3]["origin"], "ctrl+] goes forward")
        # One page shown per navigating press, and nothing since.
        last = page.press("ctrl+equal")
        self.assertEqual(last["load"], shown[-1]["load"])
        self.assertEqual(len(page.srv.reports("shown")), len(shown))

    def test_case_and_modifier(self):
        page, control = keys_session(self.stack(), APP, PORT, start="clear")
        load = page.shown()["load"]
        control["start"] = ""
        # Shift+R is "R", not "r": no reload, nothing cancelled.
        upper = page.press("ctrl+shift+r")
        self.assertEqual((upper["key"], upper["prevented"]), ("R", False))
        # Without a modifier a table key is plain typing.
        plain = page.press("0")
        self.assertEqual((plain["prevented"], plain["stored"]), (False, None))
        # Ctrl+Down and Ctrl+Up scroll to the end and back to the top.
        down = page.press("ctrl+Down")
        self.assertEqual((down["prevented"], down["scrollY"]), (True, down["maxScrollY"]))
        self.assertGreater(down["scrollY"], 0)
        up = page.press("ctrl+Up")
        self.assertEqual((up["prevented"], up["scrollY"]), (True, 0))
        # Still the same document: none of the above reloaded it.
        self.assertEqual(page.press("ctrl+equal")["load"], load)
        self.assertEqual(page.srv.reports("shown")[1:], [])

    def test_mac_user_agent_takes_command_not_ctrl(self):
        page, control = keys_session(self.stack(), MAC_APP, MAC_PORT, start="clear")
        page.shown()
        # Ctrl is not the page's modifier: Ctrl+Down runs nothing, and Ctrl+= is left to the
        # menu's own Zoom In key, which acts once.
        down = page.press("ctrl+Down")
        self.assertFalse(down["prevented"])
        self.assertLess(down["scrollY"], down["maxScrollY"])
        menu_key = page.press("ctrl+equal")
        self.assertFalse(menu_key["prevented"])
        self.assertEqual(page.wait_zoom("110%", menu_key["load"])["stored"], "110%")
        command = page.press("m")  # Command+= (see the page)
        self.assertEqual((command["meta"], command["prevented"], command["stored"]), (True, True, "120%"))

    def test_disabled_shortcuts_turn_off_the_page_table_but_not_the_menu_keys(self):
        page, control = keys_session(self.stack(), OFF_APP, OFF_PORT, start="clear")
        first = page.shown()
        self.assertEqual(first["early"], ["zoomIn:function", "zoomOut:function", "setZoom:function",
                                          "triggerPasteAsPlainText:function"])
        control["start"] = ""
        # The page's own table is off: Ctrl+Down (a key of no menu item) does not scroll.
        down = page.press("ctrl+Down")
        self.assertFalse(down["prevented"])
        self.assertLess(down["scrollY"], down["maxScrollY"])
        # The menu's keys act, once per press whichever key is let go first; the page sees both
        # the press and the release, not cancelled.
        for modifiers_first in (False, True):
            with self.subTest(modifiers_first=modifiers_first):
                for key, zoom in [("equal", "110%"), ("minus", "100%"), ("minus", "90%"), ("0", "100%")]:
                    seen = page.press("ctrl+" + key, modifiers_first)
                    self.assertEqual((seen["prevented"], seen["load"]), (False, first["load"]))
                    self.assertEqual(page.wait_zoom(zoom, first["load"])["stored"], zoom, key)
        page.type("ctrl+r", modifiers_first=True)
        self.assertNotEqual(page.shown()["load"], first["load"])
        self.assertEqual(page.srv.reports("shown")[2:], [])


# Paste page: the test chooses the menu's paste as plain text (the application action, as the
# menu item does). The page's window listener sees the paste before the page script does and
# pastes once more itself while the first is under way (the user's paste lets it, so nobody is
# asked), notes what that left (the flag cannot come down inside it), and reports that with what
# both pastes left; it reports again once the flag has come down. The page's own paste listener counts the pastes
# that reach it. Keys typed later (a real Ctrl+V) paste normally.
PASTE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>paste</title>
<script>
function report(name, data) {
  return fetch("/report/" + name, {method: "POST", body: JSON.stringify(data === undefined ? null : data)});
}
let pagePastes = 0;
let pastes = 0;
function editor() { return document.getElementById("editor"); }
function state() { return {html: editor().innerHTML, pagePastes, pending: window.pasteAsPlainTextPending}; }
addEventListener("paste", () => {
  if (++pastes !== 1) return;
  document.execCommand("paste");
  const during = state();
  setTimeout(() => {
    report("plain", {during, html: editor().innerHTML, pagePastes});
    const waitDown = () => window.pasteAsPlainTextPending ? setTimeout(waitDown, 5) : report("down", state());
    waitDown();
  });
}, true);
addEventListener("keyup", e => { if (e.key === "v") report("v", state()); });
addEventListener("DOMContentLoaded", () => {
  editor().addEventListener("paste", () => pagePastes++);
  editor().focus();
  report("ready", state());
});
</script></head><body><div id="editor" contenteditable="true" style="min-height:200px"></div></body></html>"""


def choose_paste_as_plain_text(desk):
    """The menu item's action, on the app's application object."""
    app_id = "com.vesk.test." + APP.replace("-", "")
    desk.bus_call(app_id, Desktop.application_object_path(app_id), "org.gtk.Actions.Activate",
                  "paste_and_match_style", "[]", "{}")


class PasteAsPlainText(unittest.TestCase):
    def own_clipboard(self, desk, *offers):
        owner = desk._spawn_tool(["/usr/bin/python3", "-c", CLIPBOARD_OWNER, *offers], stdout=subprocess.PIPE)
        self.addCleanup(owner.stdout.close)
        self.addCleanup(owner.wait)
        self.addCleanup(owner.kill)
        self.assertEqual(owner.stdout.readline().decode().strip(), "owned")

    def test_rich_clipboard_arrives_plain_while_the_flag_is_up(self):
        routes = {"/index.html": ("text/html", PASTE_PAGE)}
        with FixtureServer(PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            self.own_clipboard(desk, "text/html=<b>bold</b> <i>words</i>", "text/plain=bold words")
            with desk.launch(app_path(APP)) as app:
                self.assertEqual(srv.wait_report("ready"), {"html": "", "pagePastes": 0, "pending": False})
                wid = desk.wait_for_window(app)
                # The menu's paste is the user's own: no permission prompt comes between (the
                # paste would wait for its answer).
                choose_paste_as_plain_text(desk)
                # Both pastes while the flag is up arrive plain, and the page's listener sees
                # neither.
                self.assertEqual(srv.wait_report("plain"),
                                 {"during": {"html": "bold words", "pagePastes": 0, "pending": True},
                                  "html": "bold wordsbold words", "pagePastes": 0})
                # Only the timer lowers the flag; after it, a paste is the page's own again.
                self.assertEqual(srv.wait_report("down")["pending"], False)
                self.assertEqual(desk.visible_windows(app), [wid])
                desk.key("ctrl+v", wid=wid)
                rich = srv.wait_report("v")
        self.assertEqual(rich["pagePastes"], 1)
        self.assertIn("<b>bold</b>", rich["html"])
        self.assertTrue(rich["html"].startswith("bold wordsbold words"), rich["html"])

    def test_image_only_clipboard_pastes_nothing(self):
        routes = {"/index.html": ("text/html", PASTE_PAGE)}
        with FixtureServer(PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            self.own_clipboard(desk, "image/png=" + PNG_BASE64)
            with desk.launch(app_path(APP)) as app:
                srv.wait_report("ready")
                desk.wait_for_window(app)
                choose_paste_as_plain_text(desk)
                plain = srv.wait_report("plain")
        self.assertEqual(plain, {"during": {"html": "", "pagePastes": 0, "pending": True}, "html": "", "pagePastes": 0})


# Input-method guard: keydowns carrying "Process" stop at the document; the page's own listeners
# on the document (bubbling), the element and the window never see them, and their default action
# is not cancelled. Other keys pass. (An input method under the test display is not available;
# the guard looks only at the key value, so dispatched events show it.)
GUARD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>guard</title></head>
<body><input id="field"><script>
function probe(key) {
  const seen = [];
  const field = document.getElementById("field");
  const mark = where => () => seen.push(where);
  const targets = [[window, "window"], [document, "document"], [field, "field"]];
  for (const [target, name] of targets) target.addEventListener("keydown", mark(name));
  const event = new KeyboardEvent("keydown", {key, bubbles: true, cancelable: true});
  const notCancelled = field.dispatchEvent(event);
  return {seen: seen.slice(), notCancelled};
}
addEventListener("load", () => fetch("/report/guard", {method: "POST", body: JSON.stringify(
  {process: probe("Process"), enter: probe("Enter")})}));
</script></body></html>"""

# A page without the page API object (an embedded frame gets none of the injected scripts) that
# loads the zoom, keyboard and behaviour scripts itself, with a configured zoom: their
# document-ready handlers must stop at their first step, so no zoom is applied or stored and no
# listener is added.
BARE_FRAME = """<!doctype html>
<html><head><meta charset="utf-8">
<script>
const errors = [];
addEventListener("error", e => errors.push(String(e.message)));
window.veskConfig = {zoom: 150};
</script>
<script src="/zoom.js"></script>
<script src="/keyboard.js"></script>
<script src="/page-behaviour.js"></script>
<script>
const globals = ["zoomIn", "zoomOut", "setZoom", "triggerPasteAsPlainText"].map(n => typeof window[n]);
addEventListener("load", () => {
  const keydown = new KeyboardEvent("keydown", {key: "=", ctrlKey: true, bubbles: true, cancelable: true});
  const keyNotCancelled = document.body.dispatchEvent(keydown);
  let pageSawProcess = false;
  document.body.addEventListener("keydown", () => { pageSawProcess = true; });
  document.body.dispatchEvent(new KeyboardEvent("keydown", {key: "Process", bubbles: true}));
  fetch("/report/bare", {method: "POST", body: JSON.stringify({
    api: typeof window.__VESK__, globals, errors, zoom: document.documentElement.style.zoom,
    stored: localStorage.getItem("htmlZoom"), keyNotCancelled, pageSawProcess})});
});
</script></head><body><p>bare</p></body></html>"""


class Listeners(unittest.TestCase):
    def test_input_method_keys_stop_at_the_document(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", GUARD_PAGE)}) as srv, \
                Desktop() as desk, desk.launch(app_path(APP)):
            seen = srv.wait_report("guard")
        # The window's capture-free listener would come last; "Process" never gets past the
        # document's capture phase.
        self.assertEqual(seen["process"], {"seen": [], "notCancelled": True})
        self.assertEqual(seen["enter"], {"seen": ["field", "document", "window"], "notCancelled": True})

    def test_without_the_page_api_the_ready_handler_ends_at_its_first_step(self):
        scripts = {}
        for name in ("zoom.js", "keyboard.js", "page-behaviour.js"):
            with open(os.path.join(SCRIPTS_DIR, name), encoding="utf-8") as f:
                scripts["/" + name] = ("text/javascript", f.read())
        frame = f'<iframe src="http://localhost:{FRAME_PORT}/frame.html"></iframe>'
        with FixtureServer(PORT, routes={"/index.html": ("text/html", frame)}), \
                FixtureServer(FRAME_PORT, routes={"/frame.html": ("text/html", BARE_FRAME), **scripts}) as frames, \
                Desktop() as desk, desk.launch(app_path(APP)):
            seen = frames.wait_report("bare")
        self.assertEqual(seen["api"], "undefined")
        self.assertEqual(seen["globals"], ["function"] * 4)
        self.assertEqual(len(seen["errors"]), 1, seen["errors"])  # the handler's own end
        self.assertIn("TypeError", seen["errors"][0])
        self.assertEqual((seen["zoom"], seen["stored"]), ("", None))
        self.assertEqual((seen["keyNotCancelled"], seen["pageSawProcess"]), (True, True))


if __name__ == "__main__":
    unittest.main()
