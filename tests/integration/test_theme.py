"""The theme and browsing-data commands, and the shell's link fallback, in a real build."""
import json
import os
import subprocess
import threading
import unittest

from fixtures import app_path, register_url_handler, wait_saved_geometry
from rig import Desktop, FixtureServer, wait_for

NAME = "vesk-it-theme"
APP_ID = "com.vesk.test.veskittheme"
PORT = 18370  # the start page of this build: https://127.0.0.1:18370/index.html

# Helpers every fixture page below starts with.
PAGE_HELPERS = """
function report(name, data) {
  return fetch("/report/" + name, {method: "POST", body: JSON.stringify(data === undefined ? null : data)});
}
// A command's outcome as data: {value} when it resolved, {error} when it was rejected.
function call(command, args) {
  return window.__VESK__.invoke(command, args).then(value => ({value}), error => ({error}));
}
"""


def page(script, body=""):
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>theme</title></head>
<body>{body}<script>{PAGE_HELPERS}
{script}
</script></body></html>"""


def theme_variant(desk, wid):
    """The theme variant GTK announces on the window for the window manager: "dark" or ""."""
    out = subprocess.run(["xprop", "-id", str(wid), "-notype", "_GTK_THEME_VARIANT"], env=desk.env,
                         capture_output=True, text=True, timeout=10, check=True).stdout
    _, sep, value = out.partition("=")
    return value.strip().strip('"') if sep else ""


def mode_error(detail):
    return f"invalid args `mode` for command `update_theme_mode`: {detail}"


class ThemeMode(unittest.TestCase):
    # Each step flips the theme, so each one ends with a change of the page's colour scheme.
    STEPS = [("dark", True), ("light", False), ("dark", True), ("Dark", False), ("dark", True),
             ("", False)]

    def test_only_the_exact_word_dark_selects_the_dark_theme(self):
        # The page takes one step at a time and waits for the test's go before the next one,
        # so that the test sees every state of the window.
        script = f"""
const query = matchMedia("(prefers-color-scheme: dark)");
(async () => {{
  await report("start", {{dark: query.matches, native: await call("window:theme")}});
  for (const mode of {json.dumps([mode for mode, _ in self.STEPS])}) {{
    await fetch("/next");
    const changed = new Promise(resolve => query.addEventListener("change", resolve, {{once: true}}));
    const answer = await call("update_theme_mode", {{mode}});
    await report("answer", {{mode, answer, native: await call("window:theme")}});
    await changed;
    await report("step", {{mode, dark: query.matches}});
  }}
}})();
"""
        proceed = threading.Semaphore(0)

        def next_step(_handler):
            proceed.acquire(timeout=30)
            return "text/plain", "next"

        routes = {"/index.html": ("text/html", page(script)), "/next": next_step}
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path(NAME)) as app:
            self.assertEqual(srv.wait_report("start"), {"dark": False, "native": {"value": "light"}})
            wid = desk.wait_for_window(app)
            for mode, dark in self.STEPS:
                with self.subTest(mode=mode):
                    proceed.release()
                    self.assertEqual(srv.wait_report("answer"), {
                        "mode": mode, "answer": {"value": None},
                        "native": {"value": "dark" if dark else "light"}})
                    self.assertEqual(srv.wait_report("step"), {"mode": mode, "dark": dark})
                    variant = "dark" if dark else ""
                    wait_for(lambda: theme_variant(desk, wid) == variant,
                             what=f"the window's theme variant {variant!r}")
            self.assertEqual(app.stderr_text(), "")

    def test_a_missing_or_unreadable_mode_is_rejected_and_changes_nothing(self):
        cases = [
            ("no argument object", None, mode_error("missing required key `mode`")),
            ("empty object", {}, mode_error("missing required key `mode`")),
            ("null", {"mode": None}, mode_error("invalid type: null, expected a string")),
            ("number", {"mode": 1}, mode_error("invalid type: integer `1`, expected a string")),
        ]
        script = f"""
(async () => {{
  const query = matchMedia("(prefers-color-scheme: dark)");
  const changed = new Promise(resolve => query.addEventListener("change", resolve, {{once: true}}));
  await call("update_theme_mode", {{mode: "dark"}});
  await changed;
  const outcomes = [];
  for (const args of {json.dumps([args for _, args, _ in cases])}) {{
    outcomes.push(await call("update_theme_mode", args === null ? undefined : args));
  }}
  await report("invalid", {{outcomes, native: await call("window:theme"), dark: query.matches}});
}})();
"""
        with FixtureServer(PORT, tls=True, routes={"/index.html": ("text/html", page(script))}) as srv, \
                Desktop() as desk, desk.launch(app_path(NAME)) as app:
            seen = srv.wait_report("invalid")
            for (what, _, error), outcome in zip(cases, seen["outcomes"], strict=True):
                with self.subTest(what):
                    self.assertEqual(outcome, {"error": error})
            self.assertEqual(seen["native"], {"value": "dark"})
            self.assertTrue(seen["dark"])
            wid = desk.wait_for_window(app)
            wait_for(lambda: theme_variant(desk, wid) == "dark", what="the window to stay dark")


class ClearCacheAndRestart(unittest.TestCase):
    def test_clears_the_site_data_and_restarts_in_place(self):
        visits = []
        go = threading.Event()

        # Visit 1 stores a cookie and local storage and reloads; visit 2 sees both, waits for
        # the test's go and asks for the clear; visit 3 is the restarted instance's first page.
        def index(handler):
            visits.append(handler.headers.get("Cookie"))
            return "text/html", page(f"""
const visit = {len(visits)};
(async () => {{
  await report("visit", {{visit, cookie: document.cookie, stored: localStorage.getItem("kept")}});
  if (visit === 1) {{
    document.cookie = "crumb=1; max-age=3600";
    localStorage.setItem("kept", "yes");
    location.href = "/index.html?again";
  }} else if (visit === 2) {{
    await fetch("/go");
    report("settled", await call("clear_cache_and_restart"));
  }}
}})();
""")

        def wait_for_go(_handler):
            go.wait(30)
            return "text/plain", "go"

        routes = {"/index.html": index, "/go": wait_for_go}
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(NAME)) as app:
            self.assertEqual(srv.wait_report("visit"), {"visit": 1, "cookie": "", "stored": None})
            self.assertEqual(srv.wait_report("visit"), {"visit": 2, "cookie": "crumb=1", "stored": "yes"})
            wid = desk.wait_for_window(app)
            moved = desk.move_resize(wid, 140, 70, 900, 640)
            # The restart saves what the app has seen: wait until it has seen the new geometry.
            wait_saved_geometry(desk, NAME, moved)
            old_helpers = set(app.processes()) - {app.pid}
            self.assertTrue(old_helpers)
            go.set()

            self.assertEqual(srv.wait_report("visit", timeout=30), {"visit": 3, "cookie": "", "stored": None})
            self.assertEqual(visits, [None, "crumb=1", None])
            # The same process started over: a new window, at the place the old one was left.
            self.assertTrue(app.running())
            new_wid = desk.wait_for_window(app)
            wait_for(lambda: desk.window_geometry(new_wid) == moved, what=f"the saved geometry {moved}")
            # The old instance's web and network processes ended with it.
            wait_for(lambda: not old_helpers & set(app.processes()), what="the old helper processes to end")
            # ... and were reaped: the same pid owns them, so nothing else would.
            wait_for(lambda: not zombie_children(app.pid), what="no zombie children left by the old image")
            # The restarted instance is the primary one: a second launch hands over to it.
            self.assertTrue(desk.bus_name_has_owner(APP_ID))
            self.assertEqual(desk.launch(app_path(NAME)).wait_exit(15), 0)
            self.assertTrue(app.running())
            # The caller's promise never settled, and nothing was printed.
            self.assertEqual(srv.reports("settled"), [])
            self.assertEqual(app.stderr_text(), "")


def zombie_children(pid):
    zombies = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == "Z" and int(fields[1]) == pid:
            zombies.append(int(entry))
    return zombies


class LinkFallback(unittest.TestCase):
    # (element clicked, the fallback cancels the click, the address handed to the desktop)
    CASES = [
        ("https", True, "https://example.test/a?x=1"),
        ("inside-http", True, "http://example.test/b"),
        ("mailto", True, "mailto:someone@example.test"),
        ("tel", True, "tel:0123456789"),
        ("relative", True, f"https://127.0.0.1:{PORT}/internal.html"),
        ("refused-by-service", False, None),  # the open rule refuses it: the click keeps its default
        ("no-target", False, None),
        ("self", False, None),
        ("ftp", False, None),
        ("javascript", False, None),
        ("stopped-by-page", False, None),
        ("inside-inner-link", False, None),
    ]
    LINKS = """
<a id="https" href="https://example.test/a?x=1" target="_blank">https</a>
<a href="http://example.test/b" target="_blank"><span><b id="inside-http">nested</b></span></a>
<a id="mailto" href="mailto:someone@example.test" target="_blank">mail</a>
<a id="tel" href="tel:0123456789" target="_blank">call</a>
<a id="relative" href="/internal.html" target="_blank">internal</a>
<a id="refused-by-service" href="https://-x.example.test/" target="_blank">refused</a>
<a id="no-target" href="https://example.test/c">no target</a>
<a id="self" href="https://example.test/d" target="_self">self</a>
<a id="ftp" href="ftp://example.test/e" target="_blank">ftp</a>
<a id="javascript" href="javascript:void(0)" target="_blank">script</a>
<a id="stopped-by-page" href="https://example.test/f" target="_blank">stopped</a>
"""

    def test_blank_web_mail_and_phone_links_go_to_the_desktop(self):
        script = f"""
// The page's own handler stops this click before it reaches the body.
document.getElementById("stopped-by-page").addEventListener("click", e => e.stopPropagation());
// A link inside a link: only the innermost one counts, and it has no address.
const outer = document.createElement("a");
outer.href = "https://example.test/g";
outer.target = "_blank";
const inner = document.createElement("a");
inner.id = "inside-inner-link";
inner.textContent = "inner";
outer.appendChild(inner);
document.body.appendChild(outer);

// Runs after the fallback on the body: notes what it did, then keeps the page where it is.
let seen = null;
window.addEventListener("click", e => {{ seen = e.defaultPrevented; e.preventDefault(); }});

window.addEventListener("load", () => {{
  const results = {{}};
  for (const id of {json.dumps([c[0] for c in self.CASES])}) {{
    seen = null;
    const click = new MouseEvent("click", {{bubbles: true, cancelable: true}});
    document.getElementById(id).dispatchEvent(click);
    results[id] = seen === null ? click.defaultPrevented : seen;
  }}
  report("clicked", {{results, href: location.href}});
}});
"""
        routes = {"/index.html": ("text/html", page(script, self.LINKS))}
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop() as desk:
            opened_file = register_url_handler(desk, schemes=("http", "https", "mailto", "tel"))
            with desk.launch(app_path(NAME)) as app:
                clicked = srv.wait_report("clicked")
                self.assertEqual(clicked["href"], f"https://127.0.0.1:{PORT}/index.html")
                for element, cancelled, _ in self.CASES:
                    with self.subTest(element):
                        self.assertEqual(clicked["results"][element], cancelled)

                expected = sorted(address for _, _, address in self.CASES if address)

                def opened():
                    try:
                        with open(opened_file) as f:
                            return sorted(f.read().splitlines())
                    except FileNotFoundError:
                        return []
                wait_for(lambda: len(opened()) >= len(expected), timeout=20,
                         what="the desktop to receive the links")
                self.assertEqual(opened(), expected)
                self.assertEqual(app.stderr_text(), "")


if __name__ == "__main__":
    unittest.main()
