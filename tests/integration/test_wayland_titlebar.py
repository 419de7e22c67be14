"""The hidden title bar on a Wayland desktop (headless mutter, rig/wayland.py), with a pointer
from mutter's remote-desktop session: presses on the open find bar land in it, its top right
corner included, where the title bar laid over the page has its window buttons."""
import unittest

from fixtures import REPORT_JS, app_path
from rig import FixtureServer, MutterDesktop, wait_for
from test_titlebar import FIND_APP, FIND_PORT

# Opens the find bar; every press then reports whether it landed in the bar, where, and where
# the bar is at that moment, and goes no further (the bar's buttons stay as they are).
PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>find</title>
<style>html, body {{ margin: 0; height: 100%; }}</style></head>
<body><p>needle</p><script>{REPORT_JS}
function barRect() {{
  const r = document.getElementById("vesk-find-panel").getBoundingClientRect();
  return [r.left, r.top, r.right, r.bottom].map(Math.round);
}}
addEventListener("mousedown", e => {{
  report("press", {{inBar: !!e.target.closest("#vesk-find-panel"), at: [e.clientX, e.clientY], bar: barRect()}});
  e.preventDefault();
  e.stopPropagation();
}}, true);
addEventListener("click", e => e.stopPropagation(), true);
addEventListener("mousemove", () => report("pointer"), {{once: true}});
addEventListener("load", () => {{
  veskFind.open();
  requestAnimationFrame(() => report("bar", barRect()));
}});
</script></body></html>"""


class FindBarUnderMutter(unittest.TestCase):
    def test_presses_on_the_find_bar_land_in_it_not_on_the_title_bars_buttons(self):
        routes = {"/index.html": ("text/html", PAGE)}
        with FixtureServer(FIND_PORT, routes=routes) as srv, MutterDesktop() as desk, \
                desk.launch(app_path(FIND_APP)) as app, desk.launcher() as launcher:
            srv.wait_report("bar")
            desk.wait_toplevels(app, 1)
            # The pointer goes to the screen's top left corner, then to its middle, where mutter
            # puts the only window: the press there tells where the page is, and where the bar.
            width, height = desk.screen
            launcher.move(-2 * width, -2 * height)
            launcher.move(width // 2, height // 2)

            # A window that comes up under a pointer that stays still does not get it: the
            # pointer moves back and forth until the page has seen it.
            def pointer_on_page():
                if srv.reports("pointer"):
                    return True
                launcher.move(1, 0)
                launcher.move(-1, 0)
                return False
            wait_for(pointer_on_page, timeout=20, interval=0.2, what="the page to see the pointer")
            launcher.click()
            first = srv.wait_report("press")
            x, y = first["at"]
            left, top, right, bottom = first["bar"]
            # Its corners (the top right one is where the window buttons are), its top edge and
            # its middle.
            for target in ((right - 3, top + 3), ((left + right) // 2, top + 3), (left + 3, top + 3),
                           (right - 3, bottom - 3), ((left + right) // 2, (top + bottom) // 2)):
                launcher.move(target[0] - x, target[1] - y)
                x, y = target
                launcher.click()
                self.assertEqual(srv.wait_report("press"), {"inBar": True, "at": list(target), "bar": first["bar"]},
                                 f"the press at {target}")
            self.assertEqual(desk.toplevels(app), 1)


if __name__ == "__main__":
    unittest.main()
