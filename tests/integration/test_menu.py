"""The application menu and its actions in real builds: the menu bar as the app installs it,
the actions reached over D-Bus and by key, and one action for one key press."""
import os
import subprocess
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from fixtures import REPORT_JS, app_id, app_path, saved_state, state_file, wait_saved_geometry  # noqa: E402
from rig import Desktop, FixtureServer, connect_bus, wait_for  # noqa: E402
from fixtures import register_url_handler  # noqa: E402

NAME = "vesk-it-menu"        # multi_window, page globals of the test's own
PORT = 18440
KEYS_NAME = "vesk-it-menu-keys"  # the real page scripts
KEYS_PORT = 18441


class AppBus:
    """The app's application object on the test desktop's session bus."""

    def __init__(self, desk, name):
        self.dest = app_id(name)
        self.path = Desktop.application_object_path(self.dest)
        desk.wait_bus_name(self.dest, timeout=20)
        self.conn = connect_bus(desk.bus_address)

    def close(self):
        self.conn.close_sync(None)

    def call(self, path, interface, method, args=None):
        return self.conn.call_sync(self.dest, path, interface, method, args, None, Gio.DBusCallFlags.NONE,
                                   10000, None).unpack()

    def activate(self, action):
        """Activates "app.<action>" as the menu, a launcher or the tray would."""
        self.call(self.path, "org.gtk.Actions", "Activate", GLib.Variant("(sava{sv})", (action, [], {})))

    def actions(self):
        """{name: enabled} of the application's actions."""
        (described,) = self.call(self.path, "org.gtk.Actions", "DescribeAll")
        return {name: d[0] for name, d in described.items()}

    def menubar(self):
        """The installed menu bar: [(title, [entry, ...])], an entry being "label|action|accel"
        or "---" between the sections of a submenu."""
        path = self.path + "/menus/menubar"
        menus, asked = {}, set()
        wanted = {0}
        while wanted - asked:
            groups = sorted(wanted - asked)
            asked.update(groups)
            (found,) = self.call(path, "org.gtk.Menus", "Start", GLib.Variant("(au)", (groups,)))
            for group, menu, items in found:
                menus[(group, menu)] = items
                for item in items:
                    for link in (":section", ":submenu"):
                        if link in item:
                            wanted.add(item[link][0])
        self.call(path, "org.gtk.Menus", "End", GLib.Variant("(au)", (sorted(asked),)))

        def entries(key):
            lines = []
            for item in menus[tuple(key)]:
                if ":section" in item:
                    section = entries(item[":section"])
                    if section:
                        lines += (["---"] if lines else []) + section
                else:
                    lines.append(f"{item.get('label', '')}|{item.get('action', '')}|{item.get('accel', '')}")
            return lines

        return [(item["label"], entries(item[":submenu"])) for item in menus[(0, 0)]]


# The page of vesk-it-menu. Every window gets a tab id of its own (session storage belongs to
# the window and survives its navigations). The globals the menu's snippets call report who was
# called, in which window. The link over the whole page gives the main window a page to go back
# to (the engine skips history entries that a page made without the user).
MENU_PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>menu</title><script>{REPORT_JS}
if (!sessionStorage.tab) sessionStorage.tab = Math.random().toString(36).slice(2);
const tab = sessionStorage.tab;
const called = (fn, arg) => report("call", {{tab, fn, arg: arg === undefined ? null : arg}});
function zoomIn() {{ called("zoomIn"); }}
function zoomOut() {{ called("zoomOut"); }}
function setZoom(zoom) {{ called("setZoom", zoom); }}
function triggerPasteAsPlainText() {{ called("triggerPasteAsPlainText"); }}
window.veskFind = {{open: () => called("find.open"), next: () => called("find.next"),
                    previous: () => called("find.previous")}};
Object.defineProperty(navigator, "clipboard", {{value: {{writeText: text => called("writeText", text)}}}});
addEventListener("pageshow", () => report("shown", {{tab, path: location.pathname}}));
</script></head>
<body><a href="/page.html" style="display: block; position: fixed; inset: 0">next page</a></body></html>"""

MENU_ROUTES = {"/index.html": ("text/html", MENU_PAGE), "/page.html": ("text/html", MENU_PAGE)}


class MenuBar(unittest.TestCase):
    def test_installed_menu_bar_and_its_actions(self):
        with FixtureServer(PORT, routes=MENU_ROUTES) as srv, Desktop() as desk, \
                desk.launch(app_path(NAME)) as app:
            srv.wait_report("shown")
            bus = AppBus(desk, NAME)
            try:
                menubar = bus.menubar()
                actions = bus.actions()
            finally:
                bus.close()
            self.assertTrue(app.running())
            # Nothing from GTK about the menu (an action name it cannot take, say).
            self.assertEqual(app.stderr_text(), "")

        bar = dict(menubar)
        self.assertEqual([title for title, _ in menubar], ["Vesk", "File", "Edit", "View", "Navigation", "Window", "Help"])
        self.assertEqual(bar["Vesk"], ["Vesk|app.about|", "---", "Quit|app.quit|"])
        # multi_window: New Window first; the separators are the sections of the submenu.
        self.assertEqual(bar["File"], [
            "New Window|app.new_window|", "---", "Close Window|app.close-window|", "---",
            "Clear Cache & Restart|app.clear_cache_restart|", "Reset Site Permissions|app.reset_site_permissions|"])
        # enable_find off: no find entries and no second separator. The editing keys are shown
        # in the items (the web view acts on them); bound accelerators are shown from GTK's
        # bindings, which are not in the model.
        self.assertEqual(bar["Edit"], [
            "Undo|app.undo|<Control>z", "Redo|app.redo|<Control><Shift>z", "---",
            "Cut|app.cut|<Control>x", "Copy|app.copy|<Control>c", "Paste|app.paste|<Control>v",
            "Paste and Match Style|app.paste_and_match_style|", "Select All|app.select-all|<Control>a", "---",
            "Copy URL|app.copy_url|"])
        self.assertEqual(bar["View"][-1], "Toggle Developer Tools|app.toggle_devtools|")
        self.assertEqual(bar["Navigation"], ["Back|app.go_back|", "Forward|app.go_forward|", "Go Home|app.go_home|"])
        self.assertEqual(bar["Window"], ["Minimize|app.minimize|", "Maximize|app.maximize|", "---",
                                         "Toggle Always on Top|app.always_on_top|", "---",
                                         "Close Window|app.close-window|"])
        self.assertEqual(bar["Help"], ["Built with Vesk V3.11.9|app.vesk_github_link|"])

        # Every item reaches an action of the app (the permission reset belongs to another
        # part of the app and may be missing: GTK greys its item out then); only the
        # developer tools are disabled.
        used = {line.split("|")[1][len("app."):] for entries in bar.values() for line in entries if line != "---"}
        used.discard("reset_site_permissions")
        self.assertEqual(used - set(actions), set())
        self.assertEqual({name for name in used if not actions[name]}, {"toggle_devtools"})


class MenuActions(unittest.TestCase):
    def test_actions_act_on_the_main_window_while_a_second_window_has_the_focus(self):
        with FixtureServer(PORT, routes=MENU_ROUTES) as srv, Desktop(window_manager=True) as desk:
            opened = register_url_handler(desk, schemes=("http", "https"))
            with desk.launch(app_path(NAME)) as app:
                main_tab = srv.wait_report("shown")["tab"]
                main = desk.wait_for_window(app)
                desk.activate_window(main)
                wait_for(lambda: desk.active_window() == main, what="the main window to have the focus")
                _, _, width, height = desk.client_geometry(main)
                desk.click(main, width // 2, height // 2)
                self.assertEqual(srv.wait_report("shown"), {"tab": main_tab, "path": "/page.html"})
                bus = AppBus(desk, NAME)
                try:
                    bus.activate("new_window")
                    second_tab = srv.wait_report("shown")["tab"]
                    self.assertNotEqual(second_tab, main_tab)
                    second = wait_for(lambda: [w for w in desk.visible_windows(app) if w != main],
                                      what="the second window")[0]
                    wait_for(lambda: desk.active_window() == second, what="the second window to have the focus")

                    # Page actions: the snippet runs in the main window's page.
                    for action, call in [("zoom_in", ("zoomIn", None)), ("zoom_out", ("zoomOut", None)),
                                         ("zoom_reset", ("setZoom", "100%")),
                                         ("paste_and_match_style", ("triggerPasteAsPlainText", None)),
                                         ("copy_url", ("writeText", f"http://127.0.0.1:{PORT}/page.html"))]:
                        with self.subTest(action=action):
                            bus.activate(action)
                            self.assertEqual(srv.wait_report("call"), {"tab": main_tab, "fn": call[0], "arg": call[1]})
                    # An accelerator typed in the second window goes the same way.
                    desk.key("ctrl+equal", wid=second)
                    self.assertEqual(srv.wait_report("call"), {"tab": main_tab, "fn": "zoomIn", "arg": None})

                    # Navigation: back, forward, home and reload, each a new page in the main window.
                    for action, path in [("go_back", "/index.html"), ("go_forward", "/page.html"),
                                         ("go_home", "/index.html"), ("reload", "/index.html")]:
                        with self.subTest(action=action):
                            bus.activate(action)
                            self.assertEqual(srv.wait_report("shown"), {"tab": main_tab, "path": path})

                    # Always on top, twice: on, then back off; only the main window changes.
                    above = "_NET_WM_STATE_ABOVE"
                    for on in (True, False):
                        bus.activate("always_on_top")
                        wait_for(lambda: (above in desk.window_state(main)) == on,
                                 what=f"the main window to be {'on top' if on else 'back to normal'}")
                        self.assertNotIn(above, desk.window_state(second))

                    # A standard window item acts on the focused window instead.
                    bus.activate("maximize")
                    wait_for(lambda: desk.is_maximized(second), what="the second window to be maximized")
                    self.assertFalse(desk.is_maximized(main))

                    # The disabled item does nothing; the home page goes to the default browser.
                    bus.activate("toggle_devtools")
                    bus.activate("vesk_github_link")
                    def opened_lines():
                        try:
                            with open(opened, encoding="utf-8") as f:
                                text = f.read()
                        except FileNotFoundError:
                            return None
                        return text.endswith("\n") and text.split()  # the whole line is written
                    self.assertEqual(wait_for(opened_lines, what="the browser to be asked to open the home page"),
                                     [os.environ.get("VESK_HOME_PAGE", "https://vesk.invalid/")])

                    bus.call(bus.path, "org.gtk.Actions", "List")  # a round trip through the app's loop
                    self.assertEqual(desk.active_window(), second)

                    # The about item shows the application's about window.
                    bus.activate("about")
                    wait_for(lambda: "About Vesk Test" in [desk.window_title(w) for w in desk.visible_windows(app)],
                             what="the about window")
                finally:
                    bus.close()
                self.assertTrue(app.running())
                self.assertEqual(srv.reports("page-error"), [])

    def test_ctrl_q_quits_with_hide_on_close_and_saves_the_window_state(self):
        with FixtureServer(PORT, routes=MENU_ROUTES) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(NAME)) as app:
            srv.wait_report("shown")
            wid = desk.wait_for_window(app)
            geometry = desk.move_resize(wid, 140, 90, 900, 640)
            wait_saved_geometry(desk, NAME, geometry)
            # What is in the file now was written while the app ran; from here on only the
            # quit can write it again.
            os.remove(state_file(desk, NAME))
            desk.key("ctrl+q", wid=wid)
            self.assertEqual(app.wait_exit(15), 0)
            state = saved_state(desk, NAME)
            self.assertIsNotNone(state, "the quit did not save the window state")
            for key, value in zip(("x", "y", "width", "height"), geometry, strict=True):
                self.assertLessEqual(abs(state[key] - value), 10, (key, state))


    def test_clear_cache_restart_restarts_with_empty_site_data(self):
        page = f"""<!doctype html><html><head><meta charset="utf-8"><script>{REPORT_JS}
report("visit", localStorage.getItem("mark"));
localStorage.setItem("mark", "kept");
</script></head><body>clear</body></html>"""
        with FixtureServer(PORT, routes={"/index.html": ("text/html", page)}) as srv, Desktop() as desk, \
                desk.launch(app_path(NAME)) as app:
            self.assertIsNone(srv.wait_report("visit"))
            bus = AppBus(desk, NAME)
            try:
                bus.activate("reload")  # the data outlives a reload...
                self.assertEqual(srv.wait_report("visit"), "kept")
                bus.activate("clear_cache_restart")  # ...not the clear
            finally:
                bus.close()
            self.assertIsNone(srv.wait_report("visit"))
            # The same process, restarted in place, is the running instance again.
            self.assertTrue(app.running())
            desk.wait_bus_name(app_id(NAME), timeout=20)


# The page of vesk-it-menu-keys. Once the page script's keyboard layer is there, its zoom and
# key-release table are the ones that act; until then the page stands in for them with the
# same table and storage key. Each release of "x" reports the zoom stored at that moment.
KEYS_PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>keys</title><script>{REPORT_JS}
const standIn = typeof window.zoomIn !== "function";
if (standIn) {{
  window.setZoom = zoom => {{ document.documentElement.style.zoom = zoom; localStorage.htmlZoom = zoom; }};
  const step = by => setZoom(Math.min(200, Math.max(30, parseInt(localStorage.htmlZoom || "100%") + by)) + "%");
  window.zoomIn = () => step(10);
  window.zoomOut = () => step(-10);
  const table = {{"=": zoomIn, "+": zoomIn, "-": zoomOut, "0": () => setZoom("100%")}};
  document.addEventListener("keyup", e => {{
    if (e.ctrlKey && table[e.key]) {{ e.preventDefault(); table[e.key](); }}
  }});
}}
document.addEventListener("keyup", e => {{
  if (e.key === "x") report("zoom", localStorage.htmlZoom || null);
}});
document.addEventListener("keydown", e => {{
  if (e.ctrlKey && (e.key === "a" || e.key === "z")) report("edit-key", e.key);
}});
addEventListener("load", () => report("ready", {{standIn}}));
</script></head><body style="height: 100vh"><p>keys</p></body></html>"""


class OnePressOneAction(unittest.TestCase):
    def test_a_key_of_both_the_menu_and_the_page_acts_once_per_press(self):
        routes = {"/index.html": ("text/html", KEYS_PAGE)}
        with FixtureServer(KEYS_PORT, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(KEYS_NAME)) as app:
            srv.wait_report("ready")
            wid = desk.wait_for_window(app)
            # The page's keys reach it once the web view has the keyboard focus.
            desk.activate_window(wid)
            wait_for(lambda: desk.active_window() == wid, what="the window to have the focus")
            x, y, width, height = desk.client_geometry(wid)
            desk.click(wid, width // 2, height // 2)
            desk.key("x")
            self.assertIsNone(srv.wait_report("zoom"))
            # Ctrl is held over the chord's key and then "x": the page gets the key releases in
            # that order, so by the release of "x" a second step would be stored.
            for key, zoom in [("equal", "110%"), ("equal", "120%"), ("minus", "110%"), ("0", "100%")]:
                with self.subTest(key=key):
                    subprocess.run(["xdotool", "keydown", "ctrl", "key", key, "key", "x", "keyup", "ctrl"],
                                   env=desk.env, check=True, timeout=10)
                    self.assertEqual(srv.wait_report("zoom"), zoom)
            # The editing keys are not taken by the menu: the page sees them.
            desk.key("ctrl+a", "ctrl+z")
            self.assertEqual(sorted([srv.wait_report("edit-key"), srv.wait_report("edit-key")]), ["a", "z"])
            self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
