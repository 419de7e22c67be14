"""The page bridge: answers, argument errors, frames, and the built-ins' permission table."""
import json
import os
import unittest

from fixtures import PORT, app_path, register_url_handler
from rig import Desktop, FixtureServer, wait_for

FRAME_PORT = 18381

# Every built-in a page may call, when the window and the page are allowed to.
ALL_BUILTINS = [
    "window:close", "window:minimize", "window:maximize", "window:toggle_maximize",
    "window:start_dragging", "window:set_fullscreen", "window:is_fullscreen",
    "window:set_resizable", "window:theme", "webview:toggle_devtools", "shell:open",
    "shell:calls_unavailable",
    *("notification:" + op for op in (
        "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show")),
    *("path:" + op for op in (
        "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory")),
]


def all_builtins_then(*own_calls):
    """A JS list of calls: every built-in, then the app's own commands given."""
    return json.dumps([[name, None] for name in ALL_BUILTINS] + [list(c) for c in own_calls])

# Calls a list of [command, args] and reports each outcome as {ok: value} or {err, type}.
CALLER = """
<script>
async function callAll(report, calls) {
  const results = [];
  for (const [command, args] of calls) {
    try {
      results.push({ok: await window.__VESK__.invoke(command, args)});
    } catch (e) {
      results.push({err: e, type: typeof e});
    }
  }
  await fetch("/report/" + report, {method: "POST", body: JSON.stringify(results)});
}
</script>
"""

FRAME = """<!doctype html><script>
(async () => {
  const seen = {api: typeof window.__VESK__};
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vesk;
  seen.channel = !!channel;
  if (channel) {
    for (const message of [JSON.stringify({command: "clear_dock_badge", args: null}),
                           JSON.stringify({token: "0".repeat(32), command: "clear_dock_badge"}),
                           {command: "clear_dock_badge"}]) {
      try { await channel.postMessage(message); seen.answer = (seen.answer || []).concat(["resolved"]); }
      catch (e) { seen.answer = (seen.answer || []).concat([String(e.message || e)]); }
    }
  }
  fetch("/report/frame", {method: "POST", body: JSON.stringify(seen)});
})();
</script>"""


def page(body):
    return ("text/html", "<!doctype html><html><head><meta charset='utf-8'>" + CALLER +
            "</head><body>" + body + "</body></html>")


class Bridge(unittest.TestCase):
    def test_answers_errors_and_unknown_names(self):
        calls = """[
          ["nope", {}], ["Download_File", {}], ["window_state:save", {}],
          ["update_theme_mode", {}], ["update_theme_mode", null], ["set_dock_badge", {"count": 1.5}],
          ["window:is_fullscreen", null], ["shell:open", {"path": "https://example.org/x"}]
        ]"""
        routes = {"/index.html": page(f"<script>callAll('calls', {calls})</script>")}
        with FixtureServer(PORT, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path("vesk-it-bridge")):
            results = srv.wait_report("calls")
        refused = 'not allowed on window "vesk" for http://127.0.0.1:18301/index.html'
        expected = [
            "command nope not found",
            "command Download_File not found",
            'command window_state:save ' + refused,
            "invalid args `mode` for command `update_theme_mode`: missing required key `mode`",
            "invalid args `mode` for command `update_theme_mode`: missing required key `mode`",
            "invalid args `count` for command `set_dock_badge`: invalid type: floating point `1.5`, expected i64",
            # the site itself on plain http gets the window's built-ins, but opens no addresses
            None,
            "command shell:open " + refused,
        ]
        self.assertEqual([r.get("err") for r in results], expected)
        self.assertEqual(results[-2], {"ok": False})
        self.assertTrue(all(r.get("type") == "string" for r in results if "err" in r), results)

    def test_every_builtin_is_refused_to_another_sites_plain_http_pages_while_own_commands_work(self):
        # The app's site sends the main window on to another site on plain http.
        other = f"http://127.0.0.1:{FRAME_PORT}/other.html"
        routes = {"/index.html": page(f"<script>location.href = {json.dumps(other)};</script>")}
        other_routes = {"/other.html": page(
            f"<script>callAll('calls', {all_builtins_then(['clear_dock_badge', None])})</script>")}
        with FixtureServer(PORT, routes=routes), FixtureServer(FRAME_PORT, routes=other_routes) as srv, \
                Desktop() as desk, desk.launch(app_path("vesk-it-bridge")):
            results = srv.wait_report("calls")
        for name, result in zip(ALL_BUILTINS, results[:-1], strict=True):
            self.assertEqual(result.get("err"), f'command {name} not allowed on window "vesk" for {other}')
        self.assertEqual(results[-1], {"ok": None})

    def test_pages_with_a_strict_content_security_policy_can_call(self):
        csp = {"Content-Security-Policy": "default-src 'self'; script-src 'self'; connect-src 'self'"}
        script = """
          const calls = [["clear_dock_badge", null], ["nope", null]];
          Promise.all(calls.map(([c, a]) => window.__VESK__.invoke(c, a).then(
              (ok) => ({ok}), (err) => ({err}))))
            .then((results) => fetch("/report/csp", {method: "POST", body: JSON.stringify(results)}));
        """
        routes = {
            "/index.html": lambda h: (200, "text/html",
                                      "<!doctype html><script src='/app.js'></script>"
                                      "<script>fetch('/report/inline', {method: 'POST'})</script>", csp),
            "/app.js": ("text/javascript", script),
        }
        with FixtureServer(PORT, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path("vesk-it-bridge")):
            results = srv.wait_report("csp")
            self.assertEqual(srv.reports("inline"), [], "the policy is in force")
        self.assertEqual(results, [{"ok": None}, {"err": "command nope not found"}])

    def test_frames_cannot_reach_native_commands(self):
        frame = f'<iframe src="http://localhost:{FRAME_PORT}/frame.html"></iframe>'
        routes = {"/index.html": page(frame)}
        with FixtureServer(PORT, routes=routes), \
                FixtureServer(FRAME_PORT, routes={"/frame.html": ("text/html", FRAME)}) as frames, \
                Desktop() as desk, desk.launch(app_path("vesk-it-bridge")):
            seen = frames.wait_report("frame")
        # The channel lives in the bridge's own script world, which frames never get.
        self.assertEqual(seen, {"api": "undefined", "channel": False})


class BuiltinPermissions(unittest.TestCase):
    def test_main_window_on_https_may_call_builtins_other_windows_may_not(self):
        calls = """[
          ["window:is_fullscreen", null], ["window:theme", null], ["path:join", {"paths": ["a", "b", "../c"]}],
          ["shell:open", {"path": "https://example.org/opened?x=1"}],
          ["shell:open", {"path": "javascript:alert(1)"}],
          ["opener:open_url", {"url": "https://example.org/"}]
        ]"""
        popup_calls = all_builtins_then(["update_theme_mode", {"mode": 3}], ["clear_dock_badge", None])
        link = ('<a id="pop" href="#" onclick="window.open(\'/popup.html\'); return false" '
                'style="display:block;position:fixed;inset:0;font-size:40px">open a pop-up</a>')
        routes = {
            "/index.html": page(f"{link}<script>callAll('main', {calls})</script>"),
            "/popup.html": page(f"<script>callAll('popup', {popup_calls})</script>"),
        }
        with FixtureServer(18302, tls=True, routes=routes) as srv, Desktop() as desk:
            opened = register_url_handler(desk)
            with desk.launch(app_path("vesk-it-bridge-https")) as app:
                main = srv.wait_report("main")
                self.assertEqual([r.get("ok", r.get("err")) for r in main[:4]],
                                 [False, "light", "a/c", None])
                self.assertEqual(main[4]["err"], "Not allowed to open path javascript:alert(1)")
                self.assertIn("command opener:open_url not allowed", main[5]["err"])
                wait_for(lambda: os.path.exists(opened), what="the address to reach the default browser")
                with open(opened) as f:
                    self.assertEqual(f.read().split(), ["https://example.org/opened?x=1"])

                # A click on the link opens a pop-up window, labelled vesk-1.
                wid = desk.wait_for_window(app)
                desk.click(wid, 200, 200)
                popup = srv.wait_report("popup")
                refused = 'not allowed on window "vesk-1" for https://127.0.0.1:18302/popup.html'
                for name, result in zip(ALL_BUILTINS, popup[:-2], strict=True):
                    self.assertEqual(result.get("err"), f"command {name} {refused}")
                # the app's own commands are open to every window
                self.assertIn("invalid args `mode` for command `update_theme_mode`", popup[-2]["err"])
                self.assertEqual(popup[-1], {"ok": None})
                # The pop-up's title is the host of its address, set as the window opens.
                wait_for(lambda: "127.0.0.1" in [desk.window_title(w) for w in desk.visible_windows(app)],
                         what="the pop-up window titled with its host")


class WithoutMainWindow(unittest.TestCase):
    def test_window_bound_commands_when_the_main_window_is_gone(self):
        calls = json.dumps([
            ["clear_cache_and_restart", None],
            ["update_theme_mode", {"mode": "dark"}],
            ["download_file", {"params": {"url": "http://127.0.0.1:18382/f", "filename": "f.txt"}}],
            ["window:theme", None],
        ])
        link = ('<a href="#" onclick="window.open(\'/popup.html\'); return false" '
                'style="display:block;position:fixed;inset:0;font-size:40px">open a pop-up</a>')
        run = ('<a href="#" onclick="callAll(\'popup\', ' + calls.replace('"', "&quot;") +
               '); return false" style="display:block;position:fixed;inset:0;font-size:40px">run</a>')
        routes = {
            "/index.html": page(link + "<script>addEventListener('load', () => "
                                       "fetch('/report/ready', {method: 'POST', body: '1'}))</script>"),
            "/popup.html": page(run + "<script>addEventListener('load', () => "
                                      "fetch('/report/popup-ready', {method: 'POST', body: '1'}))</script>"),
        }
        with FixtureServer(18302, tls=True, routes=routes) as srv, \
                Desktop(window_manager=True) as desk, \
                desk.launch(app_path("vesk-it-bridge-orphan")) as app:
            srv.wait_report("ready")
            main = desk.wait_for_window(app)
            desk.click(main, 300, 300)
            wait_for(lambda: len(desk.visible_windows(app)) == 2, what="two windows")
            popup = next(w for w in desk.visible_windows(app) if w != main)
            desk.close_window(main)
            wait_for(lambda: desk.visible_windows(app) == [popup], what="the main window to close")
            srv.wait_report("popup-ready")  # the link to click is there
            desk.click(popup, 300, 300)
            results = srv.wait_report("popup")
            self.assertTrue(app.running())
        self.assertEqual(results, [
            {"err": 'command clear_cache_and_restart not allowed on window "vesk-1" for '
                    'https://127.0.0.1:18302/popup.html', "type": "string"},
            {"ok": None},
            {"err": "Window not found", "type": "string"},
            {"err": 'command window:theme not allowed on window "vesk-1" for '
                    'https://127.0.0.1:18302/popup.html', "type": "string"},
        ])


if __name__ == "__main__":
    unittest.main()
