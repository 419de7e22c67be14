"""The theme follower and the custom style sheet in a real build."""
import json
import subprocess
import unittest

from fixtures import OVERLAYS_APP, OVERLAYS_PORT, REPORT_JS, app_path
from rig import Desktop, FixtureServer, wait_for

NAME = OVERLAYS_APP
PORT = OVERLAYS_PORT

PAGE_HELPERS = """
""" + REPORT_JS + """// What the follower sends: every update_theme_mode call the page bridge hands over.
const sent = [];
let onSend = null;
addEventListener("vesk-bridge-call", e => {
  const [, command, args] = String(e.detail).split("\\n");
  if (command !== "update_theme_mode") return;
  sent.push(JSON.parse(args).mode);
  if (onSend) onSend(sent[sent.length - 1]);
});
// Resolves with the next mode sent.
const nextSend = () => new Promise(resolve => { onSend = mode => { onSend = null; resolve(mode); }; });
// Timers of the same delay run in the order they were set: one set after the follower's own
// timer (which it sets in a mutation callback, before the next task) runs after it.
const afterFollowerTimer = ms => new Promise(r => setTimeout(r, 0)).then(() => new Promise(r => setTimeout(r, ms)));
"""


def theme_variant(desk, wid):
    out = subprocess.run(["xprop", "-id", str(wid), "-notype", "_GTK_THEME_VARIANT"], env=desk.env,
                         capture_output=True, text=True, timeout=10, check=True).stdout
    _, sep, value = out.partition("=")
    return value.strip().strip('"') if sep else ""


class ThemeFollower(unittest.TestCase):
    # (case, markers: [element, attribute, value], the mode sent or None when nothing is)
    CASES = [
        ("dark class on the root", [["root", "class", "dark"]], "dark"),
        ("light class on the root", [["root", "class", "light"]], "light"),
        ("dark class on the body", [["body", "class", "x dark"]], "dark"),
        ("light data-theme on the body", [["body", "data-theme", "light"]], "light"),
        ("dark data-theme on the root", [["root", "data-theme", "dark"]], "dark"),
        ("light colour scheme on the root", [["root", "style", "color-scheme: light"]], "light"),
        ("dark wins over light", [["root", "class", "light"], ["body", "data-theme", "dark"]], "dark"),
        ("both classes", [["root", "class", "light dark"]], "dark"),
        ("light again", [["body", "class", "light"]], "light"),
        ("a marker on a deeper element only", [["wrapper", "class", "dark"]], None),
        ("Dark with a capital letter", [["root", "data-theme", "Dark"]], None),
        ("dark colour scheme on the body", [["body", "style", "color-scheme: dark"]], None),
    ]

    def test_markers_on_root_and_body_set_the_window_theme(self):
        script = f"""
const elements = {{root: document.documentElement, body: document.body, wrapper: document.getElementById("wrapper")}};
function setMarkers(markers) {{
  for (const element of Object.values(elements)) {{
    for (const name of ["class", "data-theme", "style"]) element.removeAttribute(name);
  }}
  for (const [which, name, value] of markers) elements[which].setAttribute(name, value);
}}
document.addEventListener("DOMContentLoaded", async () => {{
  // Made after the follower's own query, so that the follower hears a change first.
  const query = matchMedia("(prefers-color-scheme: dark)");
  // No marker at first: the first check (500 ms after parsing) sends nothing.
  await afterFollowerTimer(500);
  const custom = [...document.head.querySelectorAll("style")].map(s => s.textContent);
  await report("start", {{sent: sent.slice(), custom}});
  const results = [];
  for (const [markers, expected] of {json.dumps([[c[1], c[2]] for c in self.CASES])}) {{
    sent.length = 0;
    const wasDark = query.matches;
    setMarkers(markers);
    if (expected === null) {{
      await afterFollowerTimer(200);
      results.push({{sent: sent.slice()}});
      continue;
    }}
    const mode = await nextSend();
    // When the window's theme flips, the page's colour scheme follows, and the follower sends
    // the page's mode again.
    if ((mode === "dark") !== wasDark) await new Promise(r => query.addEventListener("change", r, {{once: true}}));
    const native = await window.__VESK__.invoke("window:theme");
    results.push({{sent: sent.slice(), dark: query.matches, native}});
  }}
  await report("results", results);
}});
"""
        html = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>theme</title></head>
<body><div id="wrapper"><p>text</p></div><script>{PAGE_HELPERS}
{script}
</script></body></html>"""
        with FixtureServer(PORT, tls=True, routes={"/index.html": ("text/html", html)}) as srv, \
                Desktop() as desk, desk.launch(app_path(NAME)) as app:
            start = srv.wait_report("start")
            self.assertEqual(start["sent"], [])
            # The custom style sheet of the build (the test configuration's probe.css), added
            # to the head once the document was parsed.
            self.assertEqual(len([css for css in start["custom"] if "--vesk-probe: 1" in css]), 1)

            results = srv.wait_report("results", timeout=60)
            dark = False
            for (case, _, mode), result in zip(self.CASES, results, strict=True):
                with self.subTest(case):
                    if mode is None:
                        self.assertEqual(result, {"sent": []})
                        continue
                    flipped = (mode == "dark") != dark
                    dark = mode == "dark"
                    self.assertEqual(result["sent"], [mode, mode] if flipped else [mode])
                    self.assertEqual(result["dark"], dark)
                    self.assertEqual(result["native"], mode)
            wid = desk.wait_for_window(app)
            wait_for(lambda: theme_variant(desk, wid) == "", what="the window's light theme variant")
            self.assertEqual(srv.reports("page-error"), [])
            self.assertEqual(app.stderr_text(), "")


if __name__ == "__main__":
    unittest.main()
