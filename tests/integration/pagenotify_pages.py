"""Fixture pages shared by the tests of the page's notification bridge and context menu: the
test builds, their ports, and a page helper that records the app's own commands a page sends."""
from fixtures import REPORT_JS

HTTPS_APP = "vesk-it-pagenotify"        # https://127.0.0.1:18420/index.html, main window
HTTPS_PORT = 18420
HTTP_APP = "vesk-it-pagenotify-http"    # http://127.0.0.1:18421/index.html
HTTP_PORT = 18421

# report(name, data) as in fixtures.REPORT_JS, and taken(): the notification, badge, download
# and open commands the page (its page scripts included) has sent since the last taken(), as
# [command] or [command, args], read from the bridge's call events.
PAGE_HELPERS = REPORT_JS + r"""
const RECORDED = ["send_notification", "increment_dock_badge", "set_dock_badge", "set_dock_badge_label",
                  "clear_dock_badge", "download_file", "shell:open"];
const sentCommands = new Map();
let sentTaken = 0;
addEventListener("vesk-bridge-call", e => {
  const detail = String(e.detail);
  const first = detail.indexOf("\n"), second = detail.indexOf("\n", first + 1);
  const id = Number(detail.slice(0, first)), command = detail.slice(first + 1, second);
  const args = detail.slice(second + 1);
  if (!RECORDED.includes(command) || sentCommands.has(id)) return;
  sentCommands.set(id, args === "" ? [command] : [command, JSON.parse(args)]);
});
function taken() {
  const all = [...sentCommands.entries()].sort((a, b) => a[0] - b[0]).map(entry => entry[1]);
  const fresh = all.slice(sentTaken);
  sentTaken = all.length;
  return fresh;
}
function invoke(command, args) { return window.__VESK__.invoke(command, args); }
"""


def page(script, body="", head=""):
    return ("text/html", f"""<!doctype html>
<html><head><meta charset="utf-8"><title>page</title>{head}<script>{PAGE_HELPERS}</script></head>
<body>{body}<script>{script}</script></body></html>""")
