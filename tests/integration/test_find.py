"""The find-in-page panel in real builds, in both highlight modes.

A page loaded with ?mode=marks removes the engine's custom highlights before it searches, so
that the panel falls back to wrapping matches in <mark> elements.
"""
import json
import os
import unittest

from fixtures import OVERLAYS_APP, OVERLAYS_PORT, REPORT_JS, app_path
from rig import Desktop, FixtureServer, wait_for

NAME = OVERLAYS_APP
OFF_NAME = "vesk-it-find-off"  # enable_find false; starts at http://127.0.0.1:18391/index.html
PORT = OVERLAYS_PORT
OFF_PORT = 18391
MODES = ["highlights", "marks"]
SCRIPT_FILE = os.path.join(os.path.dirname(__file__), "..", "..", "page-scripts", "find-panel.js")

# Helpers every fixture page starts with: reporting, the highlight mode of this load, and what
# the panel shows.
PAGE_HELPERS = """
const MODE = new URLSearchParams(location.search).get("mode") || "highlights";
if (MODE === "marks") delete window.Highlight;
""" + REPORT_JS + """function panel() { return document.getElementById("vesk-find-panel"); }
function counter() { return panel().querySelector("[data-vesk-find-counter]").textContent; }
function status() { return panel().querySelector("[data-vesk-find-status]").textContent; }
// The texts of all matches and of the active one, as the page paints them.
function painted() {
  if (MODE === "marks") {
    const marks = [...document.querySelectorAll("mark[data-vesk-find]")];
    const active = marks.filter(m => m.hasAttribute("data-vesk-find-active"));
    return {all: marks.map(m => m.textContent), active: active.map(m => m.textContent),
            registered: CSS.highlights.size};
  }
  const all = CSS.highlights.get("vesk-find-match");
  const active = CSS.highlights.get("vesk-find-active");
  return {all: all ? [...all].map(r => r.toString()) : [], active: active ? [...active].map(r => r.toString()) : [],
          marks: document.querySelectorAll("mark").length};
}
// Resolves with the counter's text once it changes.
function counterChange() {
  return new Promise(resolve => {
    const observer = new MutationObserver(() => { observer.disconnect(); resolve(counter()); });
    observer.observe(panel().querySelector("[data-vesk-find-counter]"), {childList: true, characterData: true, subtree: true});
  });
}
function nextMode() { return MODE === "highlights" ? "marks" : null; }
function goOn() { const m = nextMode(); if (m) location.href = "/index.html?mode=" + m; }
const sleepUntilTimersFired = ms => new Promise(resolve => setTimeout(resolve, ms));
"""


def page(script, body=""):
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>find</title></head>
<body>{body}<div id="stage"></div><script>{PAGE_HELPERS}
{script}
</script></body></html>"""


def script_json(value):
    """value as JSON that can stand inside an inline script."""
    return json.dumps(value).replace("</", "<\\/")


def per_mode_reports(srv, name):
    try:
        return {mode: srv.wait_report(name) for mode in MODES}
    except AssertionError as e:
        raise AssertionError(f"{e}; the page's errors: {srv.reports('page-error')}") from None


class Matching(unittest.TestCase):
    # (case, stage HTML, query, texts of the matches, counter)
    X1500 = "x" * 1500
    CASES = [
        ("case folding", "<p>abc Abc aBC ab</p>", "ABC", ["abc", "Abc", "aBC"], "1/3"),
        ("no overlaps, one node at a time", "<p>aaa</p><p>aaaa</p>", "aa", ["aa", "aa", "aa"], "1/3"),
        ("text split by markup", "<p>foo<b>bar</b></p>", "foobar", [], "0/0"),
        ("skipped text",
         "<p>needle</p><script>var needle;</script><style>/* needle */</style><noscript>needle</noscript>"
         "<input value='needle'><textarea>needle</textarea><select><option>needle</option></select>"
         "<div contenteditable='true'>needle</div><div contenteditable><b>needle</b></div>"
         "<div hidden><span>needle</span></div><div aria-hidden='true'><p><i>needle</i></p></div>"
         "<div aria-hidden='false'>needle</div>",
         "needle", ["needle", "needle"], "1/2"),
        ("the panel's own text", "<p>x</p>", "x", ["x"], "1/1"),
        ("1500 letters stop at 1000", f"<p>{X1500}</p>", "x", ["x"] * 1000, "1/1000+"),
        ("folding that changes the length", "<p>Straße İnce ince</p><p>İNCE</p>", "ince", ["ince"], "1/1"),
        ("a query that itself folds longer", "<p>Straße İnce ince</p>", "İnce", ["İnce"], "1/1"),
        ("sharp s stays itself", "<p>STRASSE Straße</p>", "straße", ["Straße"], "1/1"),
        ("no results", "<p>nothing here</p>", "needle", [], "0/0"),
        ("empty query", "<p>needle</p>", "", [], "0/0"),
    ]

    def test_matches_counts_and_skips_in_both_highlight_modes(self):
        script = f"""
(async () => {{
  veskFind.open();
  veskFind.close();
  const p = panel(), input = p.querySelector("input");
  const structure = {{
    panel: [p.localName, p.getAttribute("role"), p.getAttribute("aria-label"), p.parentNode === document.body],
    input: [input.type, input.getAttribute("autocomplete"), input.spellcheck, input.placeholder,
            input.getAttribute("aria-label")],
    buttons: [...p.querySelectorAll("button")].map(b => [b.textContent, b.title, b.getAttribute("aria-label"), b.type]),
    order: [...p.children].map(e => e.localName),
    style: document.getElementById("vesk-find-style").parentNode === document.head,
    hidden: getComputedStyle(p).display,
  }};
  const stage = document.getElementById("stage");
  const results = [];
  for (const [html, query] of {script_json([[c[1], c[2]] for c in self.CASES])}) {{
    stage.innerHTML = html;
    const before = stage.innerHTML;
    const firstText = stage.querySelector("p").firstChild;
    const state = veskFind.search(query);
    const seen = painted();
    results.push({{state, all: seen.all, active: seen.active, counter: counter(), status: status(),
                   other: MODE === "marks" ? seen.registered : seen.marks}});
    veskFind.search("");
    results[results.length - 1].restored = stage.innerHTML === before && stage.querySelector("p").firstChild === firstText;
  }}
  await report("matched", {{mode: MODE, results, structure}});
  goOn();
}})();
"""
        with FixtureServer(PORT, tls=True, routes={"/index.html": ("text/html", page(script))}) as srv, \
                Desktop() as desk, desk.launch(app_path(NAME)) as app:
            for mode, seen in per_mode_reports(srv, "matched").items():
                self.assertEqual(seen["mode"], mode)
                self.assertEqual(seen["structure"], {
                    "panel": ["div", "search", "Find in page", True],
                    "input": ["search", "off", False, "Find", "Find in page"],
                    "buttons": [["<", "Find Previous", "Find Previous", "button"],
                                [">", "Find Next", "Find Next", "button"],
                                ["x", "Close Find", "Close Find", "button"]],
                    "order": ["input", "span", "button", "button", "button", "span"],
                    "style": True,
                    "hidden": "none",
                })
                for (case, _, query, texts, count), result in zip(self.CASES, seen["results"], strict=True):
                    with self.subTest(mode=mode, case=case):
                        self.assertEqual(result["all"], texts)
                        self.assertEqual(result["active"], texts[:1])
                        self.assertEqual(result["counter"], count)
                        self.assertEqual(result["status"], "No results" if query and not texts else "")
                        self.assertEqual(result["state"], {
                            "enabled": True, "isOpen": False, "query": query, "matchCount": len(texts),
                            "activeIndex": 0 if texts else -1, "truncated": len(texts) == 1000})
                        self.assertEqual(result["other"], 0, "the other mode's painting is never used")
                        self.assertTrue(result["restored"], "clearing the highlights leaves the page's nodes as they were")
            self.assertEqual(app.stderr_text(), "")


class Stepping(unittest.TestCase):
    BODY = """
<div style="height: 1500px"></div>
<p id="first" style="margin-bottom: 1500px">needle one</p>
<p id="second" style="margin-bottom: 1500px">needle two</p>
<p id="third" style="margin-bottom: 1500px">needle three</p>"""

    def test_next_and_previous_wrap_scroll_to_the_centre_and_keep_the_query(self):
        script = """
function where() {
  const state = veskFind.getState();
  const seen = painted();
  let element = null;
  if (MODE === "marks") element = document.querySelector("mark[data-vesk-find-active]");
  else {
    const active = CSS.highlights.get("vesk-find-active");
    element = active && active.size ? [...active][0].startContainer.parentElement : null;
  }
  const box = element ? element.getBoundingClientRect() : null;
  return {index: state.activeIndex, counter: counter(),
          at: element ? element.closest("p").id : null,
          centred: box ? Math.abs((box.top + box.bottom) / 2 - innerHeight / 2) < 2 : null,
          painted: seen.all.length};
}
(async () => {
  const steps = [];
  veskFind.open();
  document.querySelector("#vesk-find-panel input").value = "NEEDLE";
  steps.push(["open", veskFind.open(), where()]);
  for (const call of ["next", "next", "next", "previous", "previous"]) steps.push([call, veskFind[call](), where()]);
  // The input's own keys: Enter for the next match, Shift+Enter for the previous one.
  const input = document.querySelector("#vesk-find-panel input");
  for (const shiftKey of [false, true, true]) {
    const key = new KeyboardEvent("keydown", {key: "Enter", shiftKey, bubbles: true, cancelable: true});
    input.dispatchEvent(key);
    steps.push([shiftKey ? "shift+enter" : "enter", {prevented: key.defaultPrevented}, where()]);
  }
  const closed = veskFind.close();
  steps.push(["close", closed, {painted: painted().all.length, visible: panel().getAttribute("data-visible"),
                                input: input.value, counter: counter()}]);
  steps.push(["open again", veskFind.open(), where()]);
  const escape = new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true});
  input.dispatchEvent(escape);
  steps.push(["escape", {prevented: escape.defaultPrevented, isOpen: veskFind.getState().isOpen}, {}]);
  await report("steps", {mode: MODE, steps});
  goOn();
})();
"""
        def state(is_open, index, count=3, query="NEEDLE"):
            return {"enabled": True, "isOpen": is_open, "query": query, "matchCount": count,
                    "activeIndex": index, "truncated": False}

        def at(index, where):
            return {"index": index, "counter": f"{index + 1}/3", "at": where, "centred": True, "painted": 3}

        expected = [
            ("open", state(True, 0), at(0, "first")),
            ("next", state(True, 1), at(1, "second")),
            ("next", state(True, 2), at(2, "third")),
            ("next", state(True, 0), at(0, "first")),
            ("previous", state(True, 2), at(2, "third")),
            ("previous", state(True, 1), at(1, "second")),
            ("enter", {"prevented": True}, at(2, "third")),
            ("shift+enter", {"prevented": True}, at(1, "second")),
            ("shift+enter", {"prevented": True}, at(0, "first")),
            ("close", state(False, -1, count=0),
             {"painted": 0, "visible": None, "input": "NEEDLE", "counter": "0/0"}),
            ("open again", state(True, 0), at(0, "first")),
            ("escape", {"prevented": True, "isOpen": False}, {}),
        ]
        routes = {"/index.html": ("text/html", page(script, self.BODY))}
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path(NAME)):
            for mode, seen in per_mode_reports(srv, "steps").items():
                self.assertEqual(seen["mode"], mode)
                for want, got in zip(expected, seen["steps"], strict=True):
                    with self.subTest(mode=mode, step=want[0]):
                        self.assertEqual(got, list(want))


class Refreshing(unittest.TestCase):
    def test_typing_is_debounced_and_page_changes_refresh_the_results(self):
        with open(SCRIPT_FILE, encoding="utf-8") as f:
            find_script = f.read()
        script = """
// The painting of the current results: replaced whenever a search runs.
function paintedObject() {
  return MODE === "marks" ? document.querySelector("mark[data-vesk-find]") : CSS.highlights.get("vesk-find-match");
}
function loadAgain() {
  return new Promise((resolve, reject) => {
    const s = document.createElement("script");
    s.src = "/find-panel.js";
    s.onload = resolve;
    s.onerror = reject;
    document.head.appendChild(s);
  });
}
(async () => {
  const seen = {};
  const first = window.veskFind;
  // A second copy of the script leaves the first one in charge.
  await loadAgain();
  seen.sameApi = window.veskFind === first;

  document.getElementById("stage").innerHTML = "<p>needle</p><p>needles</p><p id='pin'>pin</p>";
  veskFind.open();
  seen.styles = document.querySelectorAll("#vesk-find-style").length;
  const input = document.querySelector("#vesk-find-panel input");
  // Three keystrokes in a row: one search, with the last text, once typing has paused.
  let changed = counterChange();
  for (const text of ["n", "ne", "needle"]) {
    input.value = text;
    input.dispatchEvent(new Event("input", {bubbles: true}));
  }
  seen.beforeDebounce = veskFind.getState();
  seen.afterDebounce = [await changed, veskFind.getState()];

  // The find feature's own changes (counter, marks) never start another search: a search
  // started by them would run before a timer of the same delay set after them.
  const painting = paintedObject();
  await sleepUntilTimersFired(0);
  await sleepUntilTimersFired(120);
  seen.ownChangesIgnored = paintedObject() === painting;

  // A change of the page does: the results follow it.
  changed = counterChange();
  const added = document.createElement("p");
  added.textContent = "one more needle";
  document.getElementById("stage").appendChild(added);
  seen.afterPageChange = [await changed, painted().all];

  // So does a change of a text node's own data.
  changed = counterChange();
  document.getElementById("pin").firstChild.data = "pin needle";
  seen.afterTextChange = [await changed, painted().all];

  // Closed, page changes are not followed; opening searches again with the kept text.
  veskFind.close();
  added.textContent = "gone";
  await sleepUntilTimersFired(0);
  await sleepUntilTimersFired(120);
  seen.whileClosed = veskFind.getState();
  const reopened = veskFind.open();
  seen.reopened = [reopened, counter(), painted().all];

  // An empty input with the panel open: 0/0 and no status text.
  changed = counterChange();
  input.value = "";
  input.dispatchEvent(new Event("input", {bubbles: true}));
  seen.emptied = [await changed, status(), veskFind.getState()];

  // Enter before the typed text was searched: it is searched at once, its first match shown.
  input.value = "needle";
  input.dispatchEvent(new Event("input", {bubbles: true}));
  input.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true, cancelable: true}));
  seen.enterBeforeSearch = [counter(), veskFind.getState()];
  await report("refresh", {mode: MODE, seen});
  goOn();
})();
"""
        def state(is_open, query, count, index):
            return {"enabled": True, "isOpen": is_open, "query": query, "matchCount": count,
                    "activeIndex": index, "truncated": False}

        routes = {"/index.html": ("text/html", page(script)),
                  "/find-panel.js": ("text/javascript", find_script)}
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path(NAME)):
            for mode, report in per_mode_reports(srv, "refresh").items():
                seen = report["seen"]
                with self.subTest(mode=mode):
                    self.assertEqual(report["mode"], mode)
                    self.assertTrue(seen["sameApi"])
                    self.assertEqual(seen["styles"], 1)
                    self.assertEqual(seen["beforeDebounce"], state(True, "", 0, -1))
                    self.assertEqual(seen["afterDebounce"], ["1/2", state(True, "needle", 2, 0)])
                    self.assertTrue(seen["ownChangesIgnored"])
                    self.assertEqual(seen["afterPageChange"], ["1/3", ["needle", "needle", "needle"]])
                    self.assertEqual(seen["afterTextChange"], ["1/4", ["needle"] * 4])
                    self.assertEqual(seen["whileClosed"], state(False, "needle", 0, -1))
                    self.assertEqual(seen["reopened"], [state(True, "needle", 3, 0), "1/3", ["needle"] * 3])
                    self.assertEqual(seen["emptied"], ["0/0", "", state(True, "", 0, -1)])
                    self.assertEqual(seen["enterBeforeSearch"], ["1/3", state(True, "needle", 3, 0)])


class Keyboard(unittest.TestCase):
    # (modifiers as a KeyboardEvent init, the action)
    SHORTCUTS = [
        ({"key": "f", "ctrlKey": True}, "open"),
        ({"key": "F", "ctrlKey": True}, "open"),
        ({"key": "F", "ctrlKey": True, "shiftKey": True}, ""),
        ({"key": "g", "ctrlKey": True}, "next"),
        ({"key": "G", "ctrlKey": True, "shiftKey": True}, "previous"),
        ({"key": "f", "ctrlKey": True, "altKey": True}, ""),
        ({"key": "f", "ctrlKey": True, "metaKey": True}, ""),
        ({"key": "f", "metaKey": True}, ""),  # Command is the modifier on macOS only
        ({"key": "f"}, ""),
        ({"key": "h", "ctrlKey": True}, ""),
        ({"key": "constructor", "ctrlKey": True}, ""),
    ]

    def test_shortcut_table_and_real_keys(self):
        script = f"""
const actions = {json.dumps([init for init, _ in self.SHORTCUTS])}.map(init =>
  veskFind.getFindShortcutAction(new KeyboardEvent("keydown", init)));
report("actions", actions);
// Every change of the counter, with the state behind it.
const stateOf = () => ({{...veskFind.getState(), focused: document.activeElement === panel().querySelector("input")}});
let watching = false;
let seq = 0;
document.addEventListener("focusin", e => report("focus", e.target === panel().querySelector("input")));
new MutationObserver(() => {{
  if (!panel() || watching) return;
  watching = true;
  report("opened", stateOf());
  const box = panel().querySelector("[data-vesk-find-counter]");
  new MutationObserver(() => report("counter", {{seq: ++seq, text: box.textContent, state: stateOf()}}))
    .observe(box, {{childList: true, characterData: true, subtree: true}});
  new MutationObserver(() => report("visible", {{seq: ++seq, value: panel().getAttribute("data-visible")}}))
    .observe(panel(), {{attributes: true, attributeFilter: ["data-visible"]}});
}}).observe(document.body, {{childList: true}});
// Shortcuts the panel takes never reach the page.
document.addEventListener("keydown", e => {{ if (e.ctrlKey && e.key.length === 1) report("page-key", e.key); }});
window.addEventListener("load", () => report("loaded"));
"""
        body = "<p>needle</p><p>needle</p><p>needle</p>"
        with FixtureServer(PORT, tls=True, routes={"/index.html": ("text/html", page(script, body))}) as srv, \
                Desktop(window_manager=True) as desk, desk.launch(app_path(NAME)) as app:
            for (init, action), got in zip(self.SHORTCUTS, srv.wait_report("actions"), strict=True):
                with self.subTest(init):
                    self.assertEqual(got, action)
            srv.wait_report("loaded")
            wid = desk.wait_for_window(app)

            desk.key("ctrl+f", wid=wid)
            opened = srv.wait_report("opened")
            self.assertTrue(opened["isOpen"])
            self.assertTrue(srv.wait_report("focus"), "the input takes the focus")

            # Reports may arrive out of order: the latest is the one with the highest number.
            def latest(name):
                reports = srv.reports(name)
                return max(reports, key=lambda r: r["seq"]) if reports else None

            def counter_reads(text, query):
                def check():
                    last = latest("counter")
                    return last and last["text"] == text and last["state"]["query"] == query
                wait_for(check, what=f"the counter to read {text} for {query!r}")
                return latest("counter")["state"]

            desk.key("n", "e", "e", "d", "l", "e")
            typed = counter_reads("1/3", "needle")
            self.assertTrue(typed["focused"])
            for keys, text in [(["Return"], "2/3"), (["Return"], "3/3"), (["Return"], "1/3"),
                               (["shift+Return"], "3/3"), (["ctrl+g"], "1/3"), (["ctrl+shift+g"], "3/3")]:
                with self.subTest(keys=keys):
                    desk.key(*keys)
                    counter_reads(text, "needle")
            desk.key("Escape")
            wait_for(lambda: latest("visible") and latest("visible")["value"] is None, what="the panel to close")
            desk.key("ctrl+f")
            counter_reads("1/3", "needle")
            wait_for(lambda: latest("visible")["value"] == "true", what="the panel to open again")
            self.assertEqual(srv.reports("page-key"), [])


# A notebook-like site with single-key shortcuts: listeners on the window and the document, in
# both phases, added by its first script and again once loaded, for every key and text-input
# event. In its first script's capture listener on the window, "d" deletes a cell, and Enter
# and Escape are taken and stopped. Every event from inside the find bar that any of
# them sees is noted; "d" reports the notes and where it was typed.
NOTEBOOK_SCRIPT = """
const leaked = [];
const EVENTS = ["keydown", "keypress", "keyup", "beforeinput", "input"];
function fromBar(e) { return e.composedPath().some(n => n.id === "vesk-find-panel"); }
function listen(when) {
  for (const [target, name] of [[window, "window"], [document, "document"]]) {
    for (const capture of [true, false]) {
      for (const type of EVENTS) {
        target.addEventListener(type, e => {
          if (fromBar(e)) leaked.push([when, name, capture ? "capture" : "bubble", type, e.key || e.data || null]);
          if (type !== "keydown" || e.ctrlKey || e.altKey || e.metaKey || !capture || name !== "window" ||
              when !== "early") return;
          if (e.key === "d") {
            e.preventDefault();
            report("cell-deleted", {leaked, target: e.target.nodeName, inBar: fromBar(e)});
          } else if (e.key === "Enter" || e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
          }
        }, capture);
      }
    }
  }
}
listen("early");
addEventListener("load", () => { listen("late"); report("loaded"); });
// The zoom the window's view shows the page at (its viewport shrinks, the window does not),
// each time it changes, with the stored text and the root element's own zoom (none).
let shownZoom = "100%";
addEventListener("resize", () => {
  const zoom = Math.round(100 * outerWidth / visualViewport.width) + "%";
  if (zoom === shownZoom) return;
  shownZoom = zoom;
  report("zoomed", [zoom, localStorage.getItem("htmlZoom"), document.documentElement.style.zoom]);
});
document.addEventListener("focusin", e => report("focus", e.target === panel().querySelector("input")));
let seq = 0;
let watching = false;
new MutationObserver(() => {
  if (!panel() || watching) return;
  watching = true;
  const box = panel().querySelector("[data-vesk-find-counter]");
  new MutationObserver(() => report("counter", {seq: ++seq, text: box.textContent, query: veskFind.getState().query}))
    .observe(box, {childList: true, characterData: true, subtree: true});
  new MutationObserver(() => report("visible", {seq: ++seq, value: panel().getAttribute("data-visible")}))
    .observe(panel(), {attributes: true, attributeFilter: ["data-visible"]});
}).observe(document.body, {childList: true});
"""


class SiteShortcuts(unittest.TestCase):
    def test_keys_typed_into_the_bar_never_reach_the_site(self):
        body = "<p>needle</p><p>needle</p><p>needle</p>"
        routes = {"/index.html": ("text/html", page(NOTEBOOK_SCRIPT, body))}
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(NAME)) as app:
            srv.wait_report("loaded")
            wid = desk.wait_for_window(app)
            desk.key("ctrl+f", wid=wid)
            self.assertTrue(srv.wait_report("focus"), "the bar's field takes the focus")

            def latest(name):
                reports = srv.reports(name)
                return max(reports, key=lambda r: r["seq"]) if reports else None

            def counter_reads(text):
                wait_for(lambda: (latest("counter") or {}).get("text") == text and
                         latest("counter")["query"] == "needle",
                         what=f"the counter to read {text} for 'needle'")

            # Every letter goes into the field, "d" too; Enter steps, Escape closes.
            desk.key("n", "e", "e", "d", "l", "e")
            counter_reads("1/3")
            desk.key("Return")
            counter_reads("2/3")
            # The app's own keys still work in the bar: one zoom step.
            desk.key("ctrl+equal")
            self.assertEqual(srv.wait_report("zoomed"), ["110%", "110%", ""])
            desk.key("Escape")
            wait_for(lambda: latest("visible") and latest("visible")["value"] is None, what="the bar to close")
            # The site's own keys work again at once, and it never saw a key of the bar.
            desk.key("d")
            self.assertEqual(srv.wait_report("cell-deleted"), {"leaked": [], "target": "BODY", "inBar": False})
            self.assertEqual(srv.reports("cell-deleted"), [{"leaked": [], "target": "BODY", "inBar": False}])
            self.assertEqual(srv.reports("zoomed"), [["110%", "110%", ""]])
            self.assertEqual(srv.reports("page-error"), [])


class Disabled(unittest.TestCase):
    def test_without_enable_find_the_api_is_inert(self):
        script = """
(async () => {
  const pageSaw = [];
  document.addEventListener("keydown", e => pageSaw.push(e.defaultPrevented));
  const key = new KeyboardEvent("keydown", {key: "f", ctrlKey: true, bubbles: true, cancelable: true});
  document.body.dispatchEvent(key);
  document.getElementById("stage").innerHTML = "<p>needle</p>";
  const calls = {};
  for (const member of ["open", "search", "next", "previous", "close", "getState"]) calls[member] = veskFind[member]("needle");
  calls.getFindShortcutAction = veskFind.getFindShortcutAction(key);
  await report("inert", {calls, pageSaw, panel: !!panel(), style: !!document.getElementById("vesk-find-style"),
                         marks: document.querySelectorAll("mark").length, highlights: CSS.highlights.size});
})();
"""
        inert = {"enabled": False, "isOpen": False, "query": "", "matchCount": 0, "activeIndex": -1,
                 "truncated": False}
        with FixtureServer(OFF_PORT, routes={"/index.html": ("text/html", page(script))}) as srv, \
                Desktop() as desk, desk.launch(app_path(OFF_NAME)):
            seen = srv.wait_report("inert")
            for member in ["open", "search", "next", "previous", "close", "getState"]:
                with self.subTest(member):
                    self.assertEqual(seen["calls"][member], inert)
            self.assertEqual(seen["calls"]["getFindShortcutAction"], "")
            self.assertEqual(seen["pageSaw"], [False])
            self.assertEqual([seen["panel"], seen["style"], seen["marks"], seen["highlights"]], [False, False, 0, 0])


if __name__ == "__main__":
    unittest.main()
