"""Shared pieces of the integration tests: where the test builds are, the fixture pages, and
the window-state file the builds write."""
import json
import os
import unittest

APPS = os.environ.get("VESK_TEST_APPS") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build-tests", "tests", "integration", "apps")

PORT = 18301  # the start URL of the test builds: http://127.0.0.1:18301/index.html

# The build with the real overlay scripts (find panel on): https://127.0.0.1:18390/index.html
OVERLAYS_APP = "vesk-it-overlays"
OVERLAYS_PORT = 18390

# Page script for fixture pages: report(name, data) posts to the fixture server, and an
# unhandled rejection is reported as "page-error".
REPORT_JS = """function report(name, data) {
  return fetch("/report/" + name, {method: "POST", body: JSON.stringify(data === undefined ? null : data)});
}
addEventListener("unhandledrejection", e => report("page-error", String(e.reason && e.reason.stack || e.reason)));
"""


def app_path(name):
    path = os.path.join(APPS, name)
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"test build {name} not found in {APPS}")
    return path


def held_body(total, sent, release, timeout=120):
    """A route that announces ``total`` bytes, sends ``sent`` of them, and the rest once
    ``release`` is set; not set within ``timeout`` s, it ends the response short."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(total))
        handler.end_headers()
        handler.wfile.write(b"s" * sent)
        handler.wfile.flush()
        if release.wait(timeout):
            handler.wfile.write(b"s" * (total - sent))
    return route


def probe_page(report, next_page=None):
    """A page whose first inline script reports what the injected scripts left behind."""
    go_on = f'location.href = "{next_page}";' if next_page else ""
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>
  const seen = {{
    config: typeof window.veskConfig,
    url: window.veskConfig && window.veskConfig.url,
    order: window.__veskOrder || [],
    css: window.__veskCustomCss,
    ua: navigator.userAgent,
    href: location.href,
  }};
  fetch("/report/{report}", {{method: "POST", body: JSON.stringify(seen)}}).then(() => {{ {go_on} }});
</script></head><body><p>probe</p></body></html>"""


def pages(**extra):
    routes = {
        "/index.html": ("text/html", probe_page("first", "/second.html")),
        "/second.html": ("text/html", probe_page("second")),
    }
    routes.update(extra)
    return routes


def app_id(name):
    """The application id of a test build (see shell.json.in)."""
    return "com.vesk.test." + name.replace("-", "")


def state_file(desk, name):
    return os.path.join(desk.data_home, app_id(name), ".window-state.json")


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def saved_state(desk, name, label="vesk"):
    """What the app last wrote to its window-state file for ``label``, or None."""
    try:
        return read_json(state_file(desk, name)).get(label)
    except FileNotFoundError:
        return None


def wait_saved_geometry(desk, name, geometry, slack=10, timeout=10):
    """Waits until the app itself has written ``geometry`` (x, y, width, height, as
    Desktop.window_geometry gives it) to its window-state file: then the app has seen the
    change, not only the X server. Each number may differ by ``slack``: the file keeps the
    content's place and size, and a window that draws its own frame is a little larger on
    screen. Returns the saved state."""
    def saved():
        state = saved_state(desk, name)
        if state and all(abs(state[k] - v) <= slack
                         for k, v in zip(("x", "y", "width", "height"), geometry, strict=True)):
            return state
        return None
    return desk.wait_for(saved, timeout, what=f"the app to save the geometry {geometry}")


def register_url_handler(desk, schemes=("http", "https", "mailto")):
    """Makes a fake browser the desktop's default for the schemes' addresses; returns its log."""
    log = os.path.join(desk.tmp, "opened.txt")
    script = os.path.join(desk.tmp, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {log}\n')
    os.chmod(script, 0o755)
    apps = os.path.join(desk.data_home, "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                f"Exec={script} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    with open(os.path.join(desk.config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}=fake-browser.desktop\n" for s in schemes))
    return log


# A clipboard owner on the test's display, as another application would be: offers the targets
# given as name=value arguments (value in base64 for image/png) and prints "owned" once it holds
# the clipboard. Run it with /usr/bin/python3 -c CLIPBOARD_OWNER name=value...
CLIPBOARD_OWNER = r"""
import base64, sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
offers = [arg.split("=", 1) for arg in sys.argv[1:]]
# Plain text goes under the names GTK asks for as well.
offers += [[alias, value] for name, value in offers if name == "text/plain"
           for alias in ("UTF8_STRING", "text/plain;charset=utf-8")]
data = [base64.b64decode(value) if name.startswith("image/") else value.encode() for name, value in offers]
owner = Gtk.Invisible()
owner.realize()
clipboard = Gdk.SELECTION_CLIPBOARD
for info, (name, _) in enumerate(offers):
    Gtk.selection_add_target(owner, clipboard, Gdk.Atom.intern(name, False), info)
def get(widget, selection, info, time):
    selection.set(Gdk.Atom.intern(offers[info][0], False), 8, data[info])
owner.connect("selection-get", get)
if not Gtk.selection_owner_set(owner, clipboard, Gdk.CURRENT_TIME):
    sys.exit("could not own the clipboard")
print("owned", flush=True)
Gtk.main()
"""

# A 1x1 PNG.
PNG_BASE64 = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
