"""Links that leave the app, clicked for real (X input) on an http site and in a pop-up of an
https site: the system browser (a fake one) is asked for exactly the addresses the user
clicked, while the same addresses asked for by the page's scripts alone open nothing."""
import json
import unittest

from fixtures import REPORT_JS, app_path, register_url_handler
from rig import Desktop, FixtureServer, wait_for

EXT = "https://example.org"  # another site, never loaded, only handed on

# Each link a block of its own, where the test's clicks land: (id, href, target, top).
LINKS = [
    ("outside", EXT + "/clicked", "", 80),
    ("mail", "mailto:clicked@example.org", "", 140),
    ("inside-blank", "/inner-blank.html", "_blank", 200),
    ("menu", EXT + "/from-menu", "", 260),
]


def links_page():
    blocks = "\n".join(
        f'<a id="{name}" href="{href}"' + (f' target="{target}"' if target else "")
        + f' style="position:absolute;left:20px;top:{top}px;width:400px;height:40px;display:block">{name}</a>'
        for name, href, target, top in LINKS)
    script = REPORT_JS + r"""
const failures = [];
const log = console.log.bind(console);
console.log = (...args) => {
  const line = args.map(String).join(" ");
  if (line.startsWith("Failed to open URL with shell:")) failures.push(line.split(" ")[6]);
  log(...args);
};
// The context menu's "Open in Browser", once the menu is up: where the test clicks.
new MutationObserver(() => {
  const menu = document.getElementById("vesk-context-menu");
  if (!menu || menu.style.display !== "block") return;
  const item = [...menu.children].find(e => e.textContent === "Open in Browser");
  const box = item.getBoundingClientRect();
  report("menu", {x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2)});
}).observe(document, {childList: true, subtree: true, attributes: true});
addEventListener("load", () => {
  // The page's scripts alone, without a click: none of these opens anything.
  location.href = "mailto:script@example.org";
  const opened = window.open(EXT + "/script-window-open");
  if (window.veskOpenOutside) window.veskOpenOutside(EXT + "/script-open-outside");
  window.open(EXT + "/script-named", "vesk-open-outside");
  document.getElementById("outside").dispatchEvent(new MouseEvent("click", {bubbles: true, cancelable: true}));
  const wait = () => failures.length >= 3 ? report("ready", {opened, failures, href: location.href})
                                          : setTimeout(wait, 20);
  wait();
});
""".replace("EXT", json.dumps(EXT))
    # Not a link: the page's own click handler calls window.open during the user's click.
    blocks += (f"<div id='button' onclick='window.open({json.dumps(EXT + '/from-onclick')})'"
               " style='position:absolute;left:20px;top:320px;width:400px;height:40px'>button</div>")
    return ("text/html", f"""<!doctype html><html><head><meta charset="utf-8"><title>links</title>
<script>{script}</script></head><body style="margin:0;height:100vh">{blocks}</body></html>""")


class RealClicks(unittest.TestCase):
    """Helpers only: each build's class below runs the check."""
    APP = None
    PORT = None
    TLS = False
    IN_POPUP = False  # the links page is a pop-up of the start page

    def scheme(self):
        return "https" if self.TLS else "http"

    def check_clicks(self):
        home = f"{self.scheme()}://127.0.0.1:{self.PORT}"
        routes = {"/links.html": links_page()}
        if self.IN_POPUP:
            routes["/index.html"] = ("text/html", """<!doctype html><html><head><meta charset="utf-8">
<title>start</title><script>""" + REPORT_JS + """
addEventListener("load", () => report("start"));
addEventListener("click", () => window.open("/links.html", "", "width=700,height=500"));
</script></head><body style="margin:0;height:100vh">start</body></html>""")
        else:
            routes["/index.html"] = routes["/links.html"]
        with FixtureServer(self.PORT, tls=self.TLS, routes=routes) as srv, Desktop(window_manager=True) as desk:
            opened_file = register_url_handler(desk, schemes=("http", "https", "mailto"))
            with desk.launch(app_path(self.APP)) as app:
                wid = main = None
                if self.IN_POPUP:
                    srv.wait_report("start")
                    main = desk.wait_for_window(app)
                    desk.click(main, 300, 300)
                    wait_for(lambda: len(desk.visible_windows(app)) == 2, what="the pop-up")
                ready = srv.wait_report("ready")
                wid = wid or next(w for w in desk.visible_windows(app) if w != main)
                # Refused: the script's window.open and its synthetic click went to the open
                # command, which does not answer this page; the page stayed where it was.
                self.assertEqual(ready, {"opened": None, "href": f"{home}/{'links' if self.IN_POPUP else 'index'}.html",
                                         "failures": [EXT + "/script-window-open", EXT + "/script-named",
                                                      EXT + "/clicked"]})

                desk.activate_window(wid)
                for top in [top for _, _, _, top in LINKS[:3]] + [320]:
                    desk.click(wid, 100, top + 20)
                desk.click(wid, 100, LINKS[3][3] + 20, button=3)
                item = srv.wait_report("menu")
                desk.click(wid, item["x"], item["y"])

                expected = sorted([EXT + "/clicked", "mailto:clicked@example.org", home + "/inner-blank.html",
                                   EXT + "/from-menu", EXT + "/from-onclick"])

                def opened():
                    try:
                        with open(opened_file) as f:
                            return sorted(f.read().splitlines())
                    except FileNotFoundError:
                        return []
                wait_for(lambda: len(opened()) >= len(expected), timeout=20,
                         what=f"the browser to be asked for {expected}")
                self.assertEqual(opened(), expected)
                self.assertTrue(app.running())
                self.assertNotIn("[Vesk]", app.stderr_text())


class RealClicksOnHttpSite(RealClicks):
    """A self-hosted site over plain http, in the main window."""
    APP = "vesk-it-links-http"
    PORT = 18411

    def test_the_users_clicks_open_outside_and_scripts_alone_do_not(self):
        self.check_clicks()


class RealClicksInHttpsPopup(RealClicks):
    """An https site's pop-up window: neither the main window nor an http page."""
    APP = "vesk-it-links-popup"
    PORT = 18412
    TLS = True
    IN_POPUP = True

    def test_the_users_clicks_open_outside_and_scripts_alone_do_not(self):
        self.check_clicks()


if __name__ == "__main__":
    unittest.main()
