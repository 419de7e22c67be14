"""The page bridge against hostile pages: raw and oversized messages, tampered built-ins,
frames handed whatever the page could capture, calls sent while the document goes away, and
the links the page's fallback hands to the desktop."""
import os
import re
import unittest

from fixtures import PORT, app_path
from rig import Desktop, FixtureServer, wait_for
from fixtures import register_url_handler
from test_bridge import page

FRAME_PORT = 18381

# Hands the bridge's private half a call as the page API never would, and waits for its answer.
RAW = """
<script>
let rawId = 900000;
function raw(command, argsText) {
  return new Promise((resolve) => {
    const id = ++rawId;
    addEventListener("vesk-bridge-answer", function on(event) {
      const parts = event.detail.split("\\n");
      if (Number(parts[0]) !== id) return;
      removeEventListener("vesk-bridge-answer", on);
      resolve({[parts[1]]: parts.slice(2).join("\\n")});
    });
    dispatchEvent(new CustomEvent("vesk-bridge-call",
                                  {detail: id + "\\n" + command + "\\n" + argsText, cancelable: true}));
  });
}
const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
</script>
"""


class HostileMessages(unittest.TestCase):
    def test_deep_oversized_and_broken_messages_are_refused_and_calls_go_on(self):
        script = """
        (async () => {
          const results = {};
          results.deepArray = await raw("set_dock_badge", "[".repeat(1000000));
          results.deepObject = await raw("set_dock_badge", '{"count":'.repeat(100000) + "1" + "}".repeat(100000));
          results.wideChars = await raw("set_dock_badge", JSON.stringify("\\u20ac".repeat(2000000)));
          results.broken = await raw("set_dock_badge", '{"count": ');
          results.longName = await raw("x".repeat(100000), "");
          // A 100 MB argument through the page API, with a small call in flight beside it.
          const huge = settle(window.__VESK__.invoke("set_dock_badge", {count: 1, pad: "x".repeat(100000000)}));
          const small = settle(window.__VESK__.invoke("set_dock_badge", {count: 7}));
          results.small = await small;
          results.huge = await huge;
          results.after = await settle(window.__VESK__.invoke("clear_dock_badge"));
          await fetch("/report/results", {method: "POST", body: JSON.stringify(results)});
        })();
        """
        routes = {"/index.html": page(RAW + f"<script>{script}</script>")}
        with FixtureServer(PORT, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path("vesk-it-bridge")) as app:
            results = srv.wait_report("results", timeout=60)
            self.assertTrue(app.running())
        deeper = "bridge call refused: the arguments nest deeper than 32 levels"
        larger = "bridge call refused: the arguments are larger than 4194304 bytes"
        self.assertEqual(results["deepArray"], {"err": deeper})
        self.assertEqual(results["deepObject"], {"err": deeper})
        self.assertEqual(results["wideChars"], {"err": larger})  # 2 M characters, 6 MB of UTF-8
        self.assertEqual(results["broken"], {"err": "bridge call refused: the arguments are not JSON"})
        self.assertEqual(results["longName"], {"err": "bridge call refused: no command name"})
        self.assertEqual(results["small"], {"ok": None})
        self.assertEqual(results["huge"], {"err": larger})
        self.assertEqual(results["after"], {"ok": None})


# Everything a page can do to its own world before it calls: a toJSON on every object, a
# replaced JSON.stringify, getters and setters for "token" on every object, logging
# Function.prototype.call/apply/bind, and listeners for the bridge's own events. All that
# passes through is kept and shown to the test and to a frame of another site.
TAMPER = """
<script>
const captured = [];
let keeping = false;
const stringify = JSON.stringify;
function keep(value) {
  if (keeping) return;
  keeping = true;
  try { captured.push(typeof value === "string" ? value : Reflect.apply(stringify, JSON, [value])); }
  catch (e) { captured.push(String(value)); }
  keeping = false;
}
Object.defineProperty(Object.prototype, "toJSON", {configurable: true, writable: true,
  value: function () { for (const key of Object.keys(this)) { keep(key); keep(this[key]); } return this; }});
JSON.stringify = function (...args) { keep(args[0]); return Reflect.apply(stringify, JSON, args); };
Object.defineProperty(Object.prototype, "token", {configurable: true,
  get() { keep("read of token"); return undefined; },
  set(v) { keep(v); Object.defineProperty(this, "token", {value: v, writable: true, enumerable: true, configurable: true}); }});
for (const name of ["call", "apply", "bind"]) {
  const original = Function.prototype[name];
  Function.prototype[name] = function (...args) { keep(args); return Reflect.apply(original, this, args); };
}
for (const type of ["vesk-bridge-call", "vesk-bridge-answer", "vesk-bridge-ready"])
  addEventListener(type, (event) => keep(event.detail), true);
const frameReady = new Promise((resolve) => addEventListener("message", (event) => {
  if (event.data === "frame-ready") resolve(event.source);
}));
</script>
"""

FRAME = """<!doctype html><script>
addEventListener("message", async (event) => {
  const seen = {webkit: typeof window.webkit};
  try { seen.api = typeof parent.__VESK__; } catch (e) { seen.api = "blocked"; }
  try {
    for (const secret of event.data) {
      parent.dispatchEvent(new CustomEvent("vesk-bridge-call", {detail: "1\\nclear_dock_badge\\n" + secret}));
    }
    seen.dispatch = "sent";
  } catch (e) { seen.dispatch = "blocked"; }
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vesk;
  seen.channel = !!channel;
  fetch("/report/frame", {method: "POST", body: JSON.stringify(seen)});
});
parent.postMessage("frame-ready", "*");
</script>"""


class TamperedPages(unittest.TestCase):
    def test_nothing_the_page_can_capture_identifies_the_sender_and_frames_get_nowhere(self):
        body = f"""<iframe id="f" src="http://localhost:{FRAME_PORT}/frame.html"></iframe>
        <script>
        (async () => {{
          const results = [];
          for (const [command, args] of [["clear_dock_badge", null], ["set_dock_badge", {{count: 2}}],
                                         ["path:resolve_directory", {{directory: "home"}}]]) {{
            results.push(await window.__VESK__.invoke(command, args).then((ok) => ({{ok}}), (err) => ({{err}})));
          }}
          const report = {{results, captured, webkit: typeof window.webkit}};
          await fetch("/report/page", {{method: "POST", body: Reflect.apply(stringify, JSON, [report])}});
          (await frameReady).postMessage(captured, "*");
        }})();
        </script>"""
        routes = {"/index.html": page(TAMPER + body)}
        with FixtureServer(PORT, routes=routes) as srv, \
                FixtureServer(FRAME_PORT, routes={"/frame.html": ("text/html", FRAME)}) as frames, \
                Desktop() as desk, desk.launch(app_path("vesk-it-bridge")) as app:
            seen = srv.wait_report("page")
            frame = frames.wait_report("frame")
            self.assertTrue(app.running())
            home = desk.home
        # The page is the app's own site (on plain http): its built-in call is answered too.
        self.assertEqual(seen["results"], [{"ok": None}, {"ok": None}, {"ok": home}])
        self.assertEqual(seen["webkit"], "undefined")
        self.assertTrue(seen["captured"], "the tampering saw the calls")
        hex_runs = [c for c in seen["captured"] if re.search(r"[0-9a-f]{32}", c)]
        self.assertEqual(hex_runs, [])
        self.assertEqual(frame, {"webkit": "undefined", "api": "blocked", "dispatch": "blocked",
                                 "channel": False})


class DocumentAuthority(unittest.TestCase):
    def test_a_document_being_replaced_keeps_its_own_authority(self):
        # Another site's http page (no built-ins) starts a navigation to an https page (built-ins
        # allowed) and calls built-ins while the new page loads: every call is judged by the
        # sender. (The app's own site sends the window to the other site first.)
        leave = """
        (async () => {
          location.href = "https://127.0.0.1:18302/slow.html";
          const results = [];
          for (let i = 0; i < 40; i++) {
            results.push(await window.__VESK__.invoke("path:resolve_directory", {directory: "home"})
                           .then((ok) => ({ok}), (err) => ({err})));
            await new Promise((r) => setTimeout(r, 10));
          }
          navigator.sendBeacon("/report/leaving", JSON.stringify(results));
        })();
        """
        arrived = """
        window.__VESK__.invoke("path:resolve_directory", {directory: "home"})
          .then((ok) => ({ok}), (err) => ({err}))
          .then((r) => fetch("/report/arrived", {method: "POST", body: JSON.stringify(r)}));
        """

        def slow(handler):
            # The new page arrives only once the leaving page has made all its calls.
            http.wait_report_record("leaving", timeout=60)
            return "text/html", page(f"<script>{arrived}</script>")[1]

        start = page('<script>location.href = "http://127.0.0.1:18384/leave.html";</script>')
        with FixtureServer(PORT, routes={"/index.html": start}), \
                FixtureServer(18384, routes={"/leave.html": page(f"<script>{leave}</script>")}) as http, \
                FixtureServer(18302, tls=True, routes={"/slow.html": slow}) as https, \
                Desktop() as desk, desk.launch(app_path("vesk-it-bridge-https-start-http")) as app:
            arrived_result = https.wait_report("arrived", timeout=60)
            leaving = http.reports("leaving")[0]
            home = desk.home
        refused = 'command path:resolve_directory not allowed on window "vesk" for http://127.0.0.1:18384/leave.html'
        self.assertEqual(leaving, [{"err": refused}] * 40)
        self.assertEqual(arrived_result, {"ok": home})


class SessionData(unittest.TestCase):
    """Clearing the browsing data logs the user out: only the site's own pages in the main
    window may ask for it, never a pop-up nor another site's page shown in the main window."""

    def test_only_the_sites_own_page_in_the_main_window_may_clear_the_session(self):
        other = "https://127.0.0.1:18383"
        visits = []

        def index(handler):
            visits.append(handler.headers.get("Cookie"))
            if len(visits) == 1:
                # The first visit logs in and opens a pop-up of the site itself, which asks for
                # the clear; then the main window goes to another site.
                link = ('<a href="#" onclick="window.open(\'/popup.html\'); return false" '
                        'style="display:block;position:fixed;inset:0;font-size:40px">open a pop-up</a>')
                script = f"""
                  document.cookie = "session=kept; max-age=3600";
                  addEventListener("message", () => {{ location.href = "{other}/evil.html"; }});
                  addEventListener("load", () => fetch("/report/ready", {{method: "POST", body: "1"}}));
                """
                return page(f"{link}<script>{script}</script>")
            return page('<script>fetch("/report/back", {method: "POST", body: document.cookie});</script>')

        popup = page("""<script>
          (async () => {
            const result = await window.__VESK__.invoke("clear_cache_and_restart").then(
                (ok) => ({ok}), (err) => ({err}));
            await fetch("/report/popup", {method: "POST", body: JSON.stringify(result)});
            window.opener.postMessage("done", "*");
          })();
        </script>""")
        evil = page("""<script>
          (async () => {
            const result = await window.__VESK__.invoke("clear_cache_and_restart").then(
                (ok) => ({ok}), (err) => ({err}));
            await fetch("/report/evil", {method: "POST", body: JSON.stringify(result)});
            location.href = "https://127.0.0.1:18302/index.html";
          })();
        </script>""")
        with FixtureServer(18302, tls=True, routes={"/index.html": index, "/popup.html": popup}) as srv, \
                FixtureServer(18383, tls=True, routes={"/evil.html": evil}) as attacker, \
                Desktop() as desk, desk.launch(app_path("vesk-it-bridge-https")) as app:
            srv.wait_report("ready")
            desk.click(desk.wait_for_window(app), 200, 200)
            self.assertEqual(srv.wait_report("popup"), {
                "err": 'command clear_cache_and_restart not allowed on window "vesk-1" for '
                       'https://127.0.0.1:18302/popup.html'})
            self.assertEqual(attacker.wait_report("evil"), {
                "err": 'command clear_cache_and_restart not allowed on window "vesk" for '
                       f'{other}/evil.html'})
            # Back on the site, the login is still there and the app did not restart.
            self.assertEqual(srv.wait_report("back"), "session=kept")
            self.assertEqual(visits, [None, "session=kept"])
            self.assertTrue(app.running())


class LinkFallback(unittest.TestCase):
    def test_a_click_is_cancelled_only_for_addresses_the_desktop_is_handed(self):
        links = ["tel:+4912345", "tel:4912345", "tel:*31%23", "mailto:someone@example.org", "ftp://example.org/"]
        anchors = "".join(f'<a target="_blank" href="{href}">{i}</a>' for i, href in enumerate(links))
        script = """
        addEventListener("load", () => {
          const prevented = [];
          addEventListener("click", (event) => { prevented.push(event.defaultPrevented); event.preventDefault(); });
          for (const a of document.querySelectorAll("a")) a.click();
          fetch("/report/clicks", {method: "POST", body: JSON.stringify(prevented)});
        });
        """
        routes = {"/index.html": page(anchors + f"<script>{script}</script>")}
        with FixtureServer(18302, tls=True, routes=routes) as srv, Desktop() as desk:
            opened = register_url_handler(desk, schemes=("http", "https", "mailto", "tel"))
            with desk.launch(app_path("vesk-it-bridge-https")):
                prevented = srv.wait_report("clicks")
                self.assertEqual(prevented, [True, True, False, True, False])
                expected = ["tel:+4912345", "tel:4912345", "mailto:someone@example.org"]

                def all_opened():
                    if not os.path.exists(opened):
                        return False
                    with open(opened) as f:
                        return sorted(f.read().split()) == sorted(expected)
                wait_for(all_opened, what="the three addresses to reach their handlers")


class OpenFlood(unittest.TestCase):
    def test_a_flood_of_addresses_to_open_starts_a_few_programs_and_refuses_the_rest(self):
        script = """
        addEventListener("load", async () => {
          const started = performance.now();
          const calls = [];
          for (let i = 0; i < 300; i++) calls.push(window.__VESK__.shell.open("mailto:m" + i + "@example.org"));
          const results = await Promise.allSettled(calls);
          fetch("/report/flood", {method: "POST", body: JSON.stringify({
            seconds: (performance.now() - started) / 1000,
            opened: results.filter(r => r.status === "fulfilled").length,
            refusals: [...new Set(results.filter(r => r.status === "rejected").map(r => String(r.reason)))],
          })});
        });
        """
        routes = {"/index.html": page(f"<script>{script}</script>")}
        with FixtureServer(18302, tls=True, routes=routes) as srv, Desktop() as desk:
            register_url_handler(desk, schemes=("http", "https", "mailto"))
            with desk.launch(app_path("vesk-it-bridge-https")):
                flood = srv.wait_report("flood", timeout=60)
                self.assertGreaterEqual(flood["opened"], 20)
                self.assertLessEqual(flood["opened"], 20 + 2 * (int(flood["seconds"]) + 1))
                self.assertEqual(flood["refusals"], ["Too many addresses opened at once; try again in a moment"])


if __name__ == "__main__":
    unittest.main()
