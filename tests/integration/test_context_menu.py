"""The page's own context menu for images, videos, background images and links, in a real
build: which elements get it and with which items, what each item does, where it opens, its
colours, and how it goes away. Elsewhere (text, text fields, empty space) the web view keeps
its own menu.
"""
import base64
import os
import re
import subprocess
import unittest

from fixtures import app_path
from pagenotify_pages import HTTP_APP, HTTP_PORT, HTTPS_APP, HTTPS_PORT, page
from rig import Desktop, FixtureServer, wait_for
from fixtures import register_url_handler
from test_notifications import NotificationDaemon

MENU_ID = "vesk-context-menu"

# A 1x1 PNG image.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")

# Every target sits well below the top of the window, where a title bar overlay may lie.
BODY = f"""<style>
  body {{ margin: 0; height: 900px; font: 16px sans-serif; }}
  .t {{ position: absolute; display: block; width: 110px; height: 60px; margin: 0; padding: 0; }}
</style>
<a href="/linked.html"><img id="img-in-link" class="t" style="left:20px;top:150px" src="/pic.png"></a>
<a id="page-link" class="t" style="left:150px;top:150px" href="/about.html">About</a>
<a id="pdf-link" class="t" style="left:280px;top:150px" href="/files/report.pdf">Report</a>
<video id="video" class="t" style="left:410px;top:150px" src="/media/clip" preload="none"></video>
<video id="video-source" class="t" style="left:540px;top:150px" preload="none"><source src="/media/source.webm"></video>
<div id="bg" class="t" style="left:20px;top:250px;background-image:url('img/tile.png')"></div>
<div class="t" style="left:150px;top:250px;background-image:url(&quot;/bg/parent.jpg&quot;)"><span id="bg-child">in</span></div>
<div id="gradient" class="t" style="left:280px;top:250px;background-image:linear-gradient(red, blue)"></div>
<img id="no-src" class="t" style="left:410px;top:250px">
<img id="data-img" class="t" style="left:540px;top:250px" src="data:image/png;base64,{base64.b64encode(PNG).decode()}">
<p id="text" class="t" style="left:20px;top:350px">plain text</p>
<input id="input" class="t" style="left:150px;top:350px">
<textarea id="textarea" class="t" style="left:280px;top:350px"></textarea>
<div id="editable" class="t" contenteditable="true" style="left:410px;top:350px"><a id="editable-link" href="/in-editor.html">in editor</a></div>
<img id="missing" class="t" style="left:540px;top:350px" src="/missing.png">
<div id="empty" class="t" style="left:20px;top:450px"></div>
"""

# Page helpers: the centre of an element, the menu as shown, a synthetic right click, and a
# report of each showing ("menu": labels and item centres) and hiding ("hidden") of the menu.
MENU_JS = f"""
const MENU_ID = "{MENU_ID}";
function centre(element) {{
  const r = element.getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
}}
function shownMenu() {{
  const menu = document.getElementById(MENU_ID);
  return menu && getComputedStyle(menu).display !== "none" ? menu : null;
}}
let pageHandlerRan = false;
document.addEventListener("contextmenu", () => {{ pageHandlerRan = true; }});
function rightClick(element, at) {{
  const [x, y] = at || centre(element);
  pageHandlerRan = false;
  const allowed = element.dispatchEvent(new MouseEvent("contextmenu", {{bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2}}));
  const menu = shownMenu();
  return {{prevented: !allowed, pageHandler: pageHandlerRan, labels: menu ? [...menu.children].map(c => c.textContent) : null}};
}}
let lastMenu = null, lastShown = false;
new MutationObserver(() => {{
  const menu = document.getElementById(MENU_ID);
  const shown = !!menu && menu.style.display !== "none";
  if (menu === lastMenu && shown === lastShown) return;
  lastMenu = menu;
  lastShown = shown;
  if (shown) report("menu", {{labels: [...menu.children].map(c => c.textContent), items: [...menu.children].map(centre)}});
  else report("hidden", true);
}}).observe(document.documentElement, {{childList: true, subtree: true, attributes: true, attributeFilter: ["style"]}});
// Resolves once the video with only a source element has chosen it.
function sourceChosen() {{
  const video = document.getElementById("video-source");
  return new Promise(resolve => {{ (function check() {{ video.currentSrc ? resolve() : setTimeout(check, 10); }})(); }});
}}
"""

FILES = {
    "/pic.png": ("image/png", PNG),
    "/img/tile.png": ("image/png", b"tile image"),
    "/bg/parent.jpg": ("image/jpeg", b"parent image"),
    "/media/clip": ("application/octet-stream", b"clip without extension"),
    "/media/source.webm": ("video/webm", b"source video"),
    "/files/report.pdf": ("application/pdf", b"%PDF-1.4 report"),
}

MEDIA = ["Download Image", "Copy Address", "Open in Browser"]
VIDEO = ["Download Video", "Copy Address", "Open in Browser"]
LINK = ["Copy Address", "Open in Browser"]
FILE = ["Download File", "Copy Address", "Open in Browser"]

# (element id, menu items or None for the web view's own menu, address the items act on,
# file name of the download item)
TARGETS = [
    ("img-in-link", MEDIA, "/pic.png", "pic.png"),      # the image, not its link
    ("page-link", LINK, "/about.html", None),
    ("pdf-link", FILE, "/files/report.pdf", "report.pdf"),
    ("video", VIDEO, "/media/clip", "image-*.png"),     # no extension: a generated name
    ("video-source", VIDEO, "/media/source.webm", "source.webm"),
    ("bg", MEDIA, "/img/tile.png", "tile.png"),         # relative, resolved against the page
    ("bg-child", MEDIA, "/bg/parent.jpg", "parent.jpg"),
    ("gradient", None, None, None),
    ("no-src", None, None, None),
    ("text", None, None, None),
    ("input", None, None, None),
    ("textarea", None, None, None),
    ("editable-link", None, None, None),                # text fields keep spelling suggestions
    ("empty", None, None, None),
]

GENERATED = re.compile(r"^image-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.png$")


def matches_name(pattern, name):
    return GENERATED.match(name) is not None if pattern == "image-*.png" else name == pattern


def downloaded(desk, pattern, content):
    """Waits for a finished download named like ``pattern`` with ``content``; returns its name."""
    def find():
        for name in os.listdir(desk.downloads):
            if matches_name(pattern, name):
                with open(os.path.join(desk.downloads, name), "rb") as f:
                    if f.read() == content:
                        return name
        return None
    return wait_for(find, 20, what=f"a download {pattern} in {desk.downloads}: {os.listdir(desk.downloads)}")


def clipboard_text(desk):
    script = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; "
              "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')")
    return subprocess.run(["/usr/bin/python3", "-c", script], env=desk.env, capture_output=True,
                          timeout=20, text=True).stdout


class MenuItems(unittest.TestCase):
    def test_items_and_their_commands_for_each_kind_of_element(self):
        targets = [t[0] for t in TARGETS]
        script = MENU_JS + f"""
(async () => {{
  await sourceChosen();
  const results = {{}};
  for (const id of {targets}) {{
    document.body.click();
    const seen = rightClick(document.getElementById(id));
    // Each item in turn, from a fresh showing: the commands it sends.
    seen.sent = [];
    for (let i = 0; seen.labels && i < seen.labels.length; i++) {{
      taken();
      rightClick(document.getElementById(id));
      shownMenu().children[i].click();
      seen.sent.push(taken());
      seen.hiddenAfter = !shownMenu();
    }}
    results[id] = seen;
  }}
  report("items", {{results, language: navigator.language, origin: location.origin}});
}})();
"""
        routes = dict(FILES, **{"/index.html": page(script, BODY)})
        with FixtureServer(HTTP_PORT, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path(HTTP_APP)):
            seen = srv.wait_report("items")
        origin, language, results = seen["origin"], seen["language"], seen["results"]
        self.assertEqual(language, "en-US")
        for element, labels, path, filename in TARGETS:
            with self.subTest(element=element):
                result = results[element]
                if labels is None:
                    self.assertEqual(result, {"prevented": False, "pageHandler": True, "labels": None, "sent": []})
                    continue
                self.assertEqual((result["prevented"], result["pageHandler"], result["labels"]), (True, False, labels))
                self.assertTrue(result["hiddenAfter"])
                address = origin + path
                download, copy, open_ = result["sent"] if len(labels) == 3 else [None] + result["sent"]
                if filename:
                    [[command, args]] = download
                    self.assertEqual(command, "download_file")
                    self.assertEqual((args["params"]["url"], args["params"]["language"]), (address, language))
                    self.assertTrue(matches_name(filename, args["params"]["filename"]), args)
                self.assertEqual(copy, [])
                self.assertEqual(open_, [["shell:open", {"path": address}]])

    def test_chinese_labels(self):
        script = MENU_JS + """
addEventListener("load", () => report("labels", {
  language: navigator.language,
  labels: ["img-in-link", "video", "pdf-link"].map(id => rightClick(document.getElementById(id)).labels)}));
"""
        routes = dict(FILES, **{"/index.html": page(script, BODY)})
        with FixtureServer(HTTP_PORT, routes=routes) as srv, Desktop(lang="zh_CN.UTF-8") as desk, \
                desk.launch(app_path(HTTP_APP)):
            seen = srv.wait_report("labels")
        self.assertTrue(seen["language"].startswith("zh"), seen)
        self.assertEqual(seen["labels"], [["下载图片", "复制地址", "浏览器打开"],
                                          ["下载视频", "复制地址", "浏览器打开"],
                                          ["下载文件", "复制地址", "浏览器打开"]])


class MenuLook(unittest.TestCase):
    def test_placement_at_the_edges_and_colours_by_the_current_scheme(self):
        script = MENU_JS + """
function look(at) {
  rightClick(document.getElementById("page-link"), at);
  const menu = shownMenu(), style = getComputedStyle(menu), item = menu.children[0];
  const box = menu.getBoundingClientRect();
  item.dispatchEvent(new MouseEvent("mouseenter"));
  // (the inline colour: the computed one is still in its transition)
  const hover = item.style.backgroundColor;
  item.dispatchEvent(new MouseEvent("mouseleave"));
  return {box: [box.left, box.top, box.right, box.bottom].map(Math.round),
          colours: [style.backgroundColor, style.borderTopColor, style.color, hover, item.style.backgroundColor],
          fixed: [style.position, style.zIndex, style.minWidth, style.fontSize]};
}
addEventListener("load", async () => {
  const [w, h] = [innerWidth, innerHeight];
  const seen = {size: [w, h], light: look([200, 200]), corner: look([w - 5, h - 5]),
                right: look([w - 5, 200]), bottom: look([200, h - 5])};
  await invoke("update_theme_mode", {mode: "dark"});
  seen.darkMatches = matchMedia("(prefers-color-scheme: dark)").matches;
  seen.dark = look([200, 200]);
  report("look", seen);
});
"""
        routes = dict(FILES, **{"/index.html": page(script, BODY)})
        with FixtureServer(HTTP_PORT, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path(HTTP_APP)):
            seen = srv.wait_report("look")
        w, h = seen["size"]
        left, top, right, bottom = seen["light"]["box"]
        width, height = right - left, bottom - top
        self.assertEqual((left, top), (200, 200))
        self.assertGreaterEqual(width, 120)
        self.assertEqual(seen["light"]["fixed"], ["fixed", "999999", "120px", "13px"])
        # Past the right or bottom edge it opens to the left of or above the pointer.
        for where, box in [("corner", [w - 5 - width, h - 5 - height, w - 5, h - 5]),
                           ("right", [w - 5 - width, 200, w - 5, 200 + height]),
                           ("bottom", [200, h - 5 - height, 200 + width, h - 5])]:
            # (rounding of a fractional width may move an edge by a pixel)
            self.assertTrue(all(abs(a - b) <= 1 for a, b in zip(seen[where]["box"], box, strict=True)), (where, seen[where], box))
        transparent = "transparent"
        self.assertEqual(seen["light"]["colours"], ["rgb(255, 255, 255)", "rgb(224, 224, 224)", "rgb(51, 51, 51)",
                                                    "rgb(208, 208, 208)", transparent])
        self.assertTrue(seen["darkMatches"])
        self.assertEqual(seen["dark"]["colours"], ["rgb(45, 45, 45)", "rgb(64, 64, 64)", "rgb(255, 255, 255)",
                                                   "rgb(64, 64, 64)", transparent])


class MenuActions(unittest.TestCase):
    """Real right clicks and clicks (X input) on the menu."""

    def open_menu(self, srv, desk, wid, at):
        desk.click(wid, *at, button=3)
        return srv.wait_report("menu")

    def choose(self, srv, desk, wid, menu, label):
        desk.click(wid, *menu["items"][menu["labels"].index(label)])
        self.assertTrue(srv.wait_report("hidden"))

    def test_downloads_from_the_menu_and_hiding_it(self):
        script = MENU_JS + """
sourceChosen().then(() => report("ready", Object.fromEntries(
  ["data-img", "bg", "video", "pdf-link", "missing", "page-link", "empty"].map(id => [id, centre(document.getElementById(id))]))));
"""
        routes = dict(FILES, **{"/index.html": page(script, BODY)})
        with FixtureServer(HTTP_PORT, routes=routes) as srv, Desktop() as desk, \
                NotificationDaemon(desk) as daemon, desk.launch(app_path(HTTP_APP)) as app:
            at = srv.wait_report("ready")
            wid = desk.wait_for_window(app)
            # (element, item, file name, content): a data: image goes through the web view's
            # own download, the others through the app's download client.
            for element, label, name, content in [
                    ("data-img", "Download Image", "image-*.png", PNG),
                    ("bg", "Download Image", "tile.png", FILES["/img/tile.png"][1]),
                    ("video", "Download Video", "image-*.png", FILES["/media/clip"][1]),
                    ("pdf-link", "Download File", "report.pdf", FILES["/files/report.pdf"][1])]:
                with self.subTest(element=element):
                    menu = self.open_menu(srv, desk, wid, at[element])
                    self.choose(srv, desk, wid, menu, label)
                    downloaded(desk, name, content)

            # A failed download is reported as a notification.
            menu = self.open_menu(srv, desk, wid, at["missing"])
            self.choose(srv, desk, wid, menu, "Download Image")
            wait_for(lambda: [c[3:5] for c in daemon.notify_calls()] == [["Download Error", "Download failed: missing.png"]],
                     what="the download error notification")

            # Escape and a click elsewhere hide the menu.
            self.open_menu(srv, desk, wid, at["page-link"])
            desk.key("Escape", wid=wid)
            self.assertTrue(srv.wait_report("hidden"))
            self.open_menu(srv, desk, wid, at["page-link"])
            desk.click(wid, *at["empty"])
            self.assertTrue(srv.wait_report("hidden"))
            self.assertEqual(srv.reports("page-error"), [])

    def test_copy_address_and_open_in_browser(self):
        script = MENU_JS + """
report("ready", Object.fromEntries(["img-in-link", "page-link"].map(id => [id, centre(document.getElementById(id))])));
"""
        origin = f"https://127.0.0.1:{HTTPS_PORT}"
        routes = dict(FILES, **{"/index.html": page(script, BODY)})
        with FixtureServer(HTTPS_PORT, tls=True, routes=routes) as srv, Desktop() as desk:
            opened = register_url_handler(desk)
            with desk.launch(app_path(HTTPS_APP)) as app:
                at = srv.wait_report("ready")
                wid = desk.wait_for_window(app)
                menu = self.open_menu(srv, desk, wid, at["img-in-link"])
                self.choose(srv, desk, wid, menu, "Copy Address")
                wait_for(lambda: clipboard_text(desk) == f"{origin}/pic.png", what="the address on the clipboard")

                menu = self.open_menu(srv, desk, wid, at["page-link"])
                self.choose(srv, desk, wid, menu, "Open in Browser")
                wait_for(lambda: os.path.exists(opened), what="the address to reach the default browser")
                with open(opened) as f:
                    self.assertEqual(f.read().split(), [f"{origin}/about.html"])


if __name__ == "__main__":
    unittest.main()
