"""The hidden title bar with real X input: the header bar laid over the page lets presses
through to the page except on its window buttons, the page's drag strip moves the window and
toggles full screen, and the style script adds the top spacing only under such a title bar."""
import os
import unittest

from fixtures import REPORT_JS, app_id, app_path
from rig import Desktop, FixtureServer, wait_for

HIDDEN_APP, HIDDEN_PORT = "vesk-it-titlebar", 18430
SHOWN_APP, SHOWN_PORT = "vesk-it-titlebar-shown", 18431
HTTP_APP, HTTP_PORT = "vesk-it-titlebar-http", 18432
FIND_APP, FIND_PORT = "vesk-it-titlebar-find", 18433
FIND_SHOWN_APP, FIND_SHOWN_PORT = "vesk-it-titlebar-find-shown", 18434

PAGE_SCRIPT = REPORT_JS + """
// Every window command the page's scripts send, in order.
const commands = [];
addEventListener("vesk-bridge-call", e => commands.push(String(e.detail).split("\\n")[1]));
const answers = [];
addEventListener("vesk-bridge-answer", e => {
  const [, status] = String(e.detail).split("\\n");
  answers.push(status);
});
// Real presses and clicks as the page sees them, with the number of window drags asked for
// until the press has been handled.
for (const type of ["mousedown", "click"]) {
  document.addEventListener(type, e => {
    const seen = {target: e.target.id, x: e.clientX, y: e.clientY, detail: e.detail};
    setTimeout(() => report(type, Object.assign(seen, {
      drags: commands.filter(c => c === "window:start_dragging").length})));
  }, true);
}
addEventListener("resize", () => report("resize", [innerWidth, innerHeight]));
function sheets() {
  const texts = [...document.head.querySelectorAll("style")].map(s => s.textContent);
  return {content: texts.filter(t => t.includes("html::-webkit-scrollbar")).length,
          topPadding: texts.filter(t => t.includes("#vesk-top-dom")).length};
}
function strips() {
  return [...document.querySelectorAll("#vesk-top-dom")].map(s => ({
    own: s.dataset.own === "1", last: s === document.body.lastElementChild,
    height: Math.round(s.getBoundingClientRect().height), children: s.childNodes.length,
    drag: getComputedStyle(s).cursor}));
}
addEventListener("load", () => report("ready", {
  sheets: sheets(), strips: strips(), overlay: window.veskTitleBarOverlay === true,
  atTop: (document.elementFromPoint(innerWidth / 2, 10) || {}).id,
  scrollbarHidden: getComputedStyle(document.documentElement, "::-webkit-scrollbar").display,
  viewport: [innerWidth, innerHeight]}));
"""


def page(body=""):
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>title bar</title>
<style>html, body {{ margin: 0; height: 100%; }} #page {{ height: 100%; }}</style></head>
<body>{body}<div id="page">page</div><script>{PAGE_SCRIPT}</script></body></html>"""


def xdotool(desk, *args):
    desk._run(["xdotool", *map(str, args)])


def slow_double_clicks(desk):
    """Gives the desktop a double-click time of 2 s, so that a loaded machine that delays the
    second click of a double click does not split it into two clicks. Call before launching."""
    os.makedirs(os.path.join(desk.config_home, "gtk-3.0"), exist_ok=True)
    with open(os.path.join(desk.config_home, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-double-click-time=2000\n")


def page_origin(desk, wid, viewport):
    """Where the page's (0, 0) is in the X window: a window that draws its own frame keeps an
    even margin around its content (for its resize handles or its shadow)."""
    _, _, width, height = desk.client_geometry(wid)
    return (width - viewport[0]) // 2, (height - viewport[1]) // 2


class HiddenTitleBar(unittest.TestCase):
    """The build with hide_title_bar: the header bar over the page, the strip and its styles."""

    def test_presses_reach_the_page_the_strip_moves_the_window_and_close_hides_it(self):
        routes = {"/index.html": ("text/html", page())}
        with FixtureServer(HIDDEN_PORT, tls=True, routes=routes) as srv, Desktop(window_manager=True) as desk:
            slow_double_clicks(desk)
            app = desk.launch(app_path(HIDDEN_APP))
            ready = srv.wait_report("ready")
            wid = desk.wait_for_window(app)
            self.assertEqual(ready["sheets"], {"content": 1, "topPadding": 1})
            self.assertTrue(ready["overlay"])
            self.assertEqual(ready["strips"], [{"own": False, "last": True, "height": 20, "children": 0,
                                                "drag": "grab"}])
            self.assertEqual(ready["atTop"], "vesk-top-dom")
            width = ready["viewport"][0]
            desk.activate_window(wid)
            start = desk.window_geometry(wid)
            ox, oy = page_origin(desk, wid, ready["viewport"])

            # Under the header bar, away from its buttons: the title, the empty left end, the
            # space left of the close button. Each press and click lands in the page.
            for x in (width // 2, 30, width - 120):
                with self.subTest(x=x):
                    desk.click(wid, ox + x, oy + 30)
                    seen = {"target": "page", "x": x, "y": 30, "detail": 1, "drags": 0}
                    self.assertEqual(srv.wait_report("mousedown"), seen)
                    self.assertEqual(srv.wait_report("click"), seen)
            self.assertEqual(desk.window_geometry(wid), start)
            self.assertFalse(desk.is_maximized(wid))

            # A drag on the strip moves the window with the pointer.
            xdotool(desk, "mousemove", "--window", wid, ox + 300, oy + 10)
            xdotool(desk, "mousedown", 1)
            self.assertEqual(srv.wait_report("mousedown"), {"target": "vesk-top-dom", "x": 300, "y": 10, "detail": 1,
                                                            "drags": 1})

            def moved():
                xdotool(desk, "mousemove_relative", "--", 7, 5)
                x, y, _, _ = desk.window_geometry(wid)
                return x >= start[0] + 40 and y >= start[1] + 30
            wait_for(moved, timeout=20, what="the window to follow the pointer")
            xdotool(desk, "mouseup", 1)
            moved_to = desk.window_geometry(wid)
            self.assertEqual(moved_to[2:], start[2:])

            # A double click on the strip: full screen, the second press starts no drag; and back.
            # Away from the press of the drag and from each other, so that no press counts on
            # from the one before.
            for fullscreen, x, drags in ((True, 700, 2), (False, 1100, 3)):
                with self.subTest(fullscreen=fullscreen):
                    # On the strip, also when the frame's margin has gone in full screen.
                    xdotool(desk, "mousemove", "--window", wid, ox + x, oy + 10)
                    xdotool(desk, "click", "--repeat", 2, "--delay", 80, 1)
                    # Each report is a fetch of its own: two can arrive in either order.
                    downs = sorted((srv.wait_report("mousedown") for _ in range(2)), key=lambda d: d["detail"])
                    # The first press asks for a drag (and the release cancels it); the second does not.
                    self.assertEqual([(d["target"], d["detail"], d["drags"]) for d in downs],
                                     [("vesk-top-dom", 1, drags), ("vesk-top-dom", 2, drags)])
                    wait_for(lambda: desk.is_fullscreen(wid) == fullscreen, what=f"full screen {fullscreen}")
                    self.assertFalse(desk.is_maximized(wid))
            self.assertEqual(srv.reports("page-error"), [])

            # The close button, at the right end of the header bar (back once the page has its
            # old size again): the window hides (hide_on_close).
            wait_for(lambda: srv.reports("resize")[-1:] == [ready["viewport"]], what="the page's old size")
            desk.sync_app(app_id(HIDDEN_APP))
            presses = len(srv.reports("mousedown"))
            desk.click(wid, ox + width - 22, oy + 22)
            wait_for(lambda: desk.visible_windows(app) == [], what="the window to hide")
            self.assertTrue(app.running())
            # The close button's press stayed out of the page.
            desk.sync_app(app_id(HIDDEN_APP))
            self.assertEqual(len(srv.reports("mousedown")), presses)
            self.assertEqual(app.stderr_text(), "")


    def test_the_menu_button_beside_the_window_buttons_opens_the_application_menu(self):
        routes = {"/index.html": ("text/html", page())}
        with FixtureServer(HIDDEN_PORT, tls=True, routes=routes) as srv, Desktop(window_manager=True) as desk:
            app = desk.launch(app_path(HIDDEN_APP))
            ready = srv.wait_report("ready")
            wid = desk.wait_for_window(app)
            ox, oy = page_origin(desk, wid, ready["viewport"])
            width = ready["viewport"][0]
            desk.activate_window(wid)
            presses = len(srv.reports("mousedown"))
            # The button sits left of the minimize, maximize and close buttons.
            desk.click(wid, ox + width - 150, oy + 22)
            wait_for(lambda: len(desk.visible_windows(app, include_popups=True)) > 1, what="the menu to open")
            desk.key("Escape")
            wait_for(lambda: len(desk.visible_windows(app, include_popups=True)) == 1, what="the menu to close")
            desk.sync_app(app_id(HIDDEN_APP))
            self.assertEqual(len(srv.reports("mousedown")), presses)


class SiteOnPlainHttp(unittest.TestCase):
    """A self-hosted site on plain http: the page of the site the app was made for gets the
    window features (drag strip, full screen from the page) as a secure site does."""

    def test_the_strip_moves_the_window_and_the_page_goes_full_screen(self):
        button = ('<button id="fs" style="position:fixed;left:200px;top:200px;width:200px;height:100px" '
                  'onclick="document.documentElement.requestFullscreen().then('
                  '() => report(\'fullscreen\', document.fullscreenElement.localName), '
                  'e => report(\'fullscreen\', String(e)))">full screen</button>')
        routes = {"/index.html": ("text/html", page(button))}
        with FixtureServer(HTTP_PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            app = desk.launch(app_path(HTTP_APP))
            ready = srv.wait_report("ready")
            wid = desk.wait_for_window(app)
            self.assertEqual(ready["atTop"], "vesk-top-dom")
            desk.activate_window(wid)
            start = desk.window_geometry(wid)
            ox, oy = page_origin(desk, wid, ready["viewport"])

            xdotool(desk, "mousemove", "--window", wid, ox + 300, oy + 10)
            xdotool(desk, "mousedown", 1)
            self.assertEqual(srv.wait_report("mousedown"), {"target": "vesk-top-dom", "x": 300, "y": 10, "detail": 1,
                                                            "drags": 1})

            def moved():
                xdotool(desk, "mousemove_relative", "--", 7, 5)
                x, y, _, _ = desk.window_geometry(wid)
                return x >= start[0] + 40 and y >= start[1] + 30
            wait_for(moved, timeout=20, what="the window to follow the pointer")
            xdotool(desk, "mouseup", 1)

            # The page's own request for full screen makes the window full screen.
            desk.click(wid, ox + 300, oy + 250)
            self.assertEqual(srv.wait_report("fullscreen"), "html")
            wait_for(lambda: desk.is_fullscreen(wid), what="the window in full screen")
            self.assertEqual(srv.reports("page-error"), [])
            self.assertEqual(app.stderr_text(), "")


class ShownTitleBar(unittest.TestCase):
    """The build with its own title bar (and a Mac user agent): only contentCSS; the strip
    is there, without height, and keeps its listeners."""

    def test_only_content_styles_and_a_strip_without_height(self):
        script = """
addEventListener("load", async () => {
  const strip = document.getElementById("vesk-top-dom");
  commands.length = 0;
  // Presses that start no drag: the secondary button, two buttons, the second press of a
  // double click. Then a double click: full screen.
  for (const init of [{buttons: 2, button: 2, detail: 1}, {buttons: 3, detail: 1}, {buttons: 1, detail: 2},
                      {buttons: 0, detail: 1}]) {
    strip.dispatchEvent(new MouseEvent("mousedown", Object.assign({bubbles: true, cancelable: true}, init)));
  }
  strip.dispatchEvent(new MouseEvent("dblclick", {bubbles: true}));
  // The answer to the full-screen question comes back before the second command is sent.
  await new Promise(resolve => {
    const check = setInterval(() => commands.length >= 2 && (clearInterval(check), resolve()), 10);
  });
  await report("commands", commands.slice());
});
"""
        routes = {"/index.html": ("text/html", page("<div id='vesk-top-dom' data-own='1'></div>")
                                  .replace("</body>", f"<script>{script}</script></body>"))}
        with FixtureServer(SHOWN_PORT, tls=True, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(SHOWN_APP)) as app:
            ready = srv.wait_report("ready")
            wid = desk.wait_for_window(app)
            self.assertEqual(ready["sheets"], {"content": 1, "topPadding": 0})
            self.assertFalse(ready["overlay"])
            self.assertEqual(ready["strips"], [{"own": True, "last": False, "height": 0, "children": 0,
                                                "drag": "auto"}])
            self.assertEqual(ready["atTop"], "page")
            self.assertEqual(ready["scrollbarHidden"], "none")
            wait_for(lambda: desk.is_fullscreen(wid), what="the window to be fullscreen")
            self.assertEqual(srv.wait_report("commands"), ["window:is_fullscreen", "window:set_fullscreen"])
            self.assertEqual(srv.reports("page-error"), [])
            self.assertEqual(app.stderr_text(), "")


# Opens the find bar and reports where it is; every press then reports whether it landed in the
# bar, and goes no further (the bar's buttons stay as they are).
FIND_PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>find</title>
<style>html, body {{ margin: 0; height: 100%; }}</style></head>
<body><p>needle</p><script>{REPORT_JS}
addEventListener("mousedown", e => {{
  report("press", {{inBar: !!e.target.closest("#vesk-find-panel"), x: e.clientX, y: e.clientY}});
  e.preventDefault();
  e.stopPropagation();
}}, true);
addEventListener("click", e => e.stopPropagation(), true);
addEventListener("load", () => {{
  veskFind.open();
  requestAnimationFrame(() => {{
    const r = document.getElementById("vesk-find-panel").getBoundingClientRect();
    report("bar", {{rect: [r.left, r.top, r.right, r.bottom].map(Math.round), viewport: [innerWidth, innerHeight]}});
  }});
}});
</script></body></html>"""


class FindBar(unittest.TestCase):
    def test_the_find_bar_keeps_clear_of_the_overlaid_title_bar_and_its_buttons(self):
        routes = {"/index.html": ("text/html", FIND_PAGE)}
        with FixtureServer(FIND_PORT, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(FIND_APP)) as app:
            bar = srv.wait_report("bar")
            wid = desk.wait_for_window(app)
            desk.activate_window(wid)
            ox, oy = page_origin(desk, wid, bar["viewport"])
            left, top, right, bottom = bar["rect"]
            # Every part of the bar takes the presses meant for it: its corners (the top right one
            # is where the window buttons are), its top edge and its middle.
            for x, y in ((right - 3, top + 3), ((left + right) // 2, top + 3), (left + 3, top + 3),
                         (right - 3, bottom - 3), (left + 3, bottom - 3), ((left + right) // 2, (top + bottom) // 2)):
                with self.subTest(x=x, y=y):
                    desk.click(wid, ox + x, oy + y)
                    self.assertEqual(srv.wait_report("press"), {"inBar": True, "x": x, "y": y})
            self.assertTrue(desk.visible_windows(app))

    def test_with_the_windows_own_title_bar_the_find_bar_stays_at_the_top(self):
        routes = {"/index.html": ("text/html", FIND_PAGE)}
        with FixtureServer(FIND_SHOWN_PORT, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path(FIND_SHOWN_APP)):
            bar = srv.wait_report("bar")
            self.assertEqual(bar["rect"][1], 14)
            self.assertEqual(bar["viewport"][0] - bar["rect"][2], 14)


if __name__ == "__main__":
    unittest.main()
