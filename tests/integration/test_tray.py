"""The tray icon, seen from the tray host's side of the private session bus.

The test plays the desktop's StatusNotifierWatcher (and the host that reads the item): it
waits for the app's item to register, reads the menu over com.canonical.dbusmenu, clicks it
with Event and EventGroup as real hosts do, calls Activate, and watches the main window.
"""
import os
import subprocess
import struct
import threading
import unittest
import zlib

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from fixtures import REPORT_JS, app_id, app_path, saved_state  # noqa: E402
from rig import DBusPeer, Desktop, FixtureServer, wait_for  # noqa: E402

PORT = 18450  # start page of the vesk-it-tray* builds

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
NO_ICON_LINE = "[Vesk] No tray icon available; tray will build without an icon."

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
</interface></node>"""


class TrayHost(DBusPeer):
    """Owns org.kde.StatusNotifierWatcher, records the items that register and the NewIcon
    signals, and calls the registered item.

    ``export_late``: own the name first and export the watcher object only once a
    registration has arrived for it (and failed), as some hosts do while they start.
    ``request_flags``: how the name is asked for (allowing or taking over a replacement).
    """

    thread_name = "tray-host"

    def __init__(self, desk, export_late=False, request_flags=4):
        super().__init__(desk.bus_address)
        self.export_late = export_late
        self.request_flags = request_flags  # RequestName flags (4: do not queue)
        self.registrations = []  # (sender, service)
        self.attempts = 0        # registration calls seen (export_late only)
        self.new_icons = 0
        self._cond = threading.Condition()

    def setup(self):
        self.subscribe(ITEM, "NewIcon", self._on_new_icon)
        if self.export_late:
            self.bus.add_filter(self._filter)
        else:
            self._export()
        self.own_name(WATCHER, self.request_flags)

    def _export(self):
        self.register(WATCHER_PATH, WATCHER_XML, self._on_call)

    def _filter(self, bus, message, incoming):
        # Runs in GDBus's worker thread. The first registration is answered as a bus answers
        # a call to an object that is not there yet; the export then happens in the host's
        # own thread, before the next message is filtered, so later calls reach the object.
        if incoming and message.get_member() == "RegisterStatusNotifierItem":
            with self._cond:
                self.attempts += 1
                first = self.attempts == 1
            if first:
                error = Gio.DBusMessage.new_method_error_literal(
                    message, "org.freedesktop.DBus.Error.UnknownObject", "No such object path")
                bus.send_message(error, Gio.DBusSendMessageFlags.NONE)
                self._export()
                return None
        return message

    def _on_call(self, _bus, sender, _path, _interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            with self._cond:
                self.registrations.append((sender, params.unpack()[0]))
                self._cond.notify_all()
        invocation.return_value(None)

    def _on_new_icon(self, *_args):
        with self._cond:
            self.new_icons += 1
            self._cond.notify_all()

    def wait_item(self, timeout=20):
        """The bus name of the first item that registered."""
        with self._cond:
            if not self._cond.wait_for(lambda: self.registrations, timeout):
                raise AssertionError(f"no tray item registered within {timeout} s")
            return self.registrations[0][1]

    def wait_new_icons(self, n, timeout=20):
        with self._cond:
            if not self._cond.wait_for(lambda: self.new_icons >= n, timeout):
                raise AssertionError(f"{self.new_icons} NewIcon signals after {timeout} s, expected {n}")

    def call(self, item, path, interface, method, signature=None, args=None):
        params = GLib.Variant(signature, args) if signature else None
        return self.bus.call_sync(item, path, interface, method, params, None, Gio.DBusCallFlags.NONE, 10000,
                                  None).unpack()

    def prop(self, item, name):
        return self.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", "(ss)",
                         (ITEM, name))[0]

    def menu_path(self, item):
        return self.prop(item, "Menu")

    def layout(self, item):
        """[(id, label)] of the menu's items, read with GetLayout."""
        _revision, (root, _props, children) = self.call(item, self.menu_path(item), MENU, "GetLayout", "(iias)",
                                                        (0, -1, []))
        assert root == 0
        return [(child[0], child[1]["label"]) for child in children]

    def click(self, item, item_id):
        self.call(item, self.menu_path(item), MENU, "Event", "(isvu)",
                  (item_id, "clicked", GLib.Variant("s", ""), 0))

    def click_group(self, item, item_id):
        return self.call(item, self.menu_path(item), MENU, "EventGroup", "(a(isvu))",
                         ([(item_id, "clicked", GLib.Variant("s", ""), 0)],))[0]

    def activate(self, item):
        self.call(item, "/StatusNotifierItem", ITEM, "Activate", "(ii)", (0, 0))


def write_png(path, width, height, rgba):
    """A small RGBA PNG: ``rgba`` is width*height*4 bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def to_argb(rgba):
    return b"".join(bytes([rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]]) for i in range(0, len(rgba), 4))


LOADED = "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + \
         "addEventListener('load', () => report('loaded'));</script></head><body>tray</body></html>"


def is_shown(desk, app, wid):
    return wid in desk.visible_windows(app) and not desk.is_hidden(wid)


class TrayMenu(unittest.TestCase):
    NAME = "vesk-it-tray"

    def test_menu_items_by_multi_window(self):
        for name, labels in (("vesk-it-tray", ["Hide", "Show", "Quit"]),
                             ("vesk-it-tray-multi", ["New Window", "Hide", "Show", "Quit"])):
            with self.subTest(name=name), Desktop() as desk, TrayHost(desk) as host, desk.launch(app_path(name)):
                item = host.wait_item()
                self.assertEqual([label for _id, label in host.layout(item)], labels)
                # Real hosts ask for the root (id 0) with the items.
                ids = [i for i, _ in host.layout(item)]
                props = host.call(item, host.menu_path(item), MENU, "GetGroupProperties", "(aias)",
                                  ([0] + ids, ["label", "children-display", "enabled"]))[0]
                self.assertEqual(props[0], (0, {"children-display": "submenu"}))
                self.assertEqual([p[1] for p in props[1:]], [{"label": lab, "enabled": True} for lab in labels])
                self.assertEqual(host.prop(item, "Category"), "ApplicationStatus")
                self.assertEqual(host.prop(item, "Id"), app_id(name))

    def test_hide_show_and_activate_act_on_the_main_window(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                Desktop(window_manager=True) as desk, TrayHost(desk) as host, \
                desk.launch(app_path(self.NAME)) as app:
            item = host.wait_item()
            srv.wait_report("loaded")
            wid = desk.wait_for_window(app)
            ids = {label: i for i, label in host.layout(item)}

            # "Hide" minimizes: the window stays mapped for the window manager, iconified.
            host.click(item, ids["Hide"])
            wait_for(lambda: desk.is_hidden(wid), what="Hide to minimize the main window")
            # "Show" through EventGroup, as real hosts send it.
            self.assertEqual(host.click_group(item, ids["Show"]), [])
            wait_for(lambda: is_shown(desk, app, wid), what="Show to bring the main window back")

            # A left click hides a shown window, and shows and focuses a hidden one.
            host.activate(item)
            wait_for(lambda: wid not in desk.visible_windows(app), what="Activate to hide the window")
            host.activate(item)
            wait_for(lambda: is_shown(desk, app, wid) and desk.active_window() == wid,
                          what="Activate to show and focus the window")
            # Also from minimized: a left click brings it back.
            host.click(item, ids["Hide"])
            wait_for(lambda: desk.is_hidden(wid), what="Hide to minimize the main window")
            host.activate(item)
            wait_for(lambda: is_shown(desk, app, wid) and desk.active_window() == wid,
                          what="Activate to restore the minimized window")
            self.assertEqual(app.stderr_text().replace(NO_ICON_LINE + "\n", ""), "")

    def test_show_leaves_the_focus_where_it_is(self):
        other_window = ("import gi; gi.require_version('Gtk', '3.0'); gi.require_version('GdkX11', '3.0'); "
                        "from gi.repository import Gtk, GdkX11; w = Gtk.Window(title='other'); "
                        "w.connect('map-event', lambda *a: print(GdkX11.X11Window.get_xid(w.get_window()), flush=True)); "
                        "w.show_all(); Gtk.main()")
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                Desktop(window_manager=True) as desk, TrayHost(desk) as host, \
                desk.launch(app_path(self.NAME)) as app:
            item = host.wait_item()
            srv.wait_report("loaded")
            wid = desk.wait_for_window(app)
            ids = {label: i for i, label in host.layout(item)}
            other = desk._spawn_tool(["/usr/bin/python3", "-c", other_window], stdout=subprocess.PIPE)
            other_wid = int(other.stdout.readline())
            # Hidden by a left click, with another program's window in front: Show brings the
            # window back and that window keeps the focus. (Restoring a minimized window is an
            # activation for openbox, which focuses it whatever the app asks: not checked here.)
            host.activate(item)
            wait_for(lambda: wid not in desk.visible_windows(app), what="Activate to hide the window")
            desk.activate_window(other_wid)
            wait_for(lambda: desk.active_window() == other_wid, what="the other window to get the focus")
            self.assertEqual(host.click_group(item, ids["Show"]), [])
            wait_for(lambda: is_shown(desk, app, wid), what="Show to bring the main window back")
            desk.sync_app(app_id(self.NAME))
            self.assertEqual(desk.active_window(), other_wid)
            # The next left click still shows and focuses the window as before.
            host.activate(item)
            wait_for(lambda: not is_shown(desk, app, wid), what="Activate to hide the window")
            host.activate(item)
            wait_for(lambda: is_shown(desk, app, wid) and desk.active_window() == wid,
                     what="Activate to show and focus the window")
            other.terminate()
            other.wait(10)
            other.stdout.close()

    def test_started_in_the_tray_a_left_click_brings_the_window(self):
        name = "vesk-it-tray-start"  # start_to_tray: the main window is not shown at start
        with Desktop(window_manager=True) as desk, TrayHost(desk) as host, desk.launch(app_path(name)) as app:
            item = host.wait_item()
            desk.sync_app(app_id(name))
            self.assertEqual(desk.visible_windows(app), [])
            host.activate(item)
            wid = desk.wait_for_window(app)
            wait_for(lambda: desk.active_window() == wid, what="the window to get the focus")

    def test_bad_clicks_are_errors_or_nothing(self):
        with Desktop() as desk, TrayHost(desk) as host, desk.launch(app_path(self.NAME)) as app:
            item = host.wait_item()
            path = host.menu_path(item)
            for item_id in (0, 99, -1):
                with self.subTest(item_id=item_id):
                    if item_id == 0:
                        host.click(item, 0)  # the root: accepted, does nothing
                    else:
                        with self.assertRaises(GLib.Error):
                            host.click(item, item_id)
            # EventGroup answers the ids it did not know; all unknown is an error.
            ids = {label: i for i, label in host.layout(item)}
            self.assertEqual(host.call(item, path, MENU, "EventGroup", "(a(isvu))",
                                       ([(ids["Show"], "hovered", GLib.Variant("i", 0), 0),
                                         (42, "clicked", GLib.Variant("s", ""), 0)],))[0], [42])
            with self.assertRaises(GLib.Error):
                host.call(item, path, MENU, "GetLayout", "(iias)", (77, -1, []))
            self.assertEqual(host.call(item, path, MENU, "AboutToShowGroup", "(ai)", ([0, 1, 9],)), ([], [9]))
            # Still there and answering.
            self.assertTrue(app.running())
            self.assertEqual([label for _, label in host.layout(item)], ["Hide", "Show", "Quit"])

    def test_quit_saves_state_and_exits_zero(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                Desktop(window_manager=True) as desk, TrayHost(desk) as host, \
                desk.launch(app_path(self.NAME)) as app:
            item = host.wait_item()
            srv.wait_report("loaded")
            wid = desk.wait_for_window(app)
            desk.move_resize(wid, 120, 90, 700, 500)
            ids = {label: i for i, label in host.layout(item)}
            try:
                host.click_group(item, ids["Quit"])
            except GLib.Error:
                pass  # the app may be gone before its reply is read
            self.assertEqual(app.wait_exit(20), 0)
            state = saved_state(desk, self.NAME)
            self.assertIsNotNone(state)
            # The saved numbers are the content's; a window that draws its own frame is a
            # little larger on screen (see fixtures.wait_saved_geometry).
            for key, want in zip(("x", "y", "width", "height"), (120, 90, 700, 500), strict=True):
                self.assertLessEqual(abs(state[key] - want), 10, state)

    def test_new_window_opens_a_second_window(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, \
                Desktop(window_manager=True) as desk, TrayHost(desk) as host, \
                desk.launch(app_path("vesk-it-tray-multi")) as app:
            item = host.wait_item()
            srv.wait_report("loaded")
            desk.wait_for_window(app)
            host.click(item, dict((label, i) for i, label in host.layout(item))["New Window"])
            wait_for(lambda: len(desk.visible_windows(app)) == 2, what="a second window")


class TrayTooltip(unittest.TestCase):
    """The tooltip shows the main window's title: the page's (with a chat's unread count) when
    none is configured, the configured one otherwise."""

    def test_the_tooltip_follows_the_main_windows_title(self):
        retitle = threading.Event()

        def step(_handler):
            retitle.wait(30)
            return ("text/plain", "go")
        page = ("<!doctype html><html><head><meta charset='utf-8'><title>(2) inbox</title><script>" + REPORT_JS
                + "fetch('/step').then(() => { document.title = '(5) inbox'; report('retitled'); });"
                + "</script></head><body>tray</body></html>")
        # build, the tooltip at first, after the page's retitle
        cases = [("vesk-it-tray-untitled", "(2) inbox", "(5) inbox"), ("vesk-it-tray", "Vesk Test", "Vesk Test")]
        for name, first, second in cases:
            retitle.clear()
            with self.subTest(name), FixtureServer(PORT, routes={"/index.html": ("text/html", page), "/step": step}) \
                    as srv, Desktop(window_manager=True) as desk, TrayHost(desk) as host, \
                    desk.launch(app_path(name)) as app:
                item = host.wait_item()
                wid = desk.wait_for_window(app)
                tooltip = lambda: host.prop(item, "ToolTip")[2]  # noqa: E731
                wait_for(lambda: desk.window_title(wid) == first, what=f"the window title {first!r}")
                wait_for(lambda: tooltip() == first, what=f"the tooltip {first!r}")
                retitle.set()
                srv.wait_report("retitled")
                wait_for(lambda: desk.window_title(wid) == second, what=f"the window title {second!r}")
                wait_for(lambda: tooltip() == second, what=f"the tooltip {second!r}")


class Registration(unittest.TestCase):
    NAME = "vesk-it-tray"

    def test_registers_with_a_watcher_that_comes_later(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, Desktop() as desk, \
                desk.launch(app_path(self.NAME)) as app:
            srv.wait_report("loaded")
            with TrayHost(desk) as host:
                item = host.wait_item()
                self.assertEqual(host.layout(item)[-1][1], "Quit")
            # A new host (after the old one went) gets the item too.
            with TrayHost(desk) as host:
                host.wait_item()
            self.assertTrue(app.running())

    def test_retries_while_the_watcher_has_not_exported_its_object(self):
        with Desktop() as desk, TrayHost(desk, export_late=True) as host, desk.launch(app_path(self.NAME)):
            item = host.wait_item()
            self.assertGreaterEqual(host.attempts, 2, "the first attempt came before the export")
            self.assertEqual([label for _, label in host.layout(item)], ["Hide", "Show", "Quit"])

    def test_tray_off_registers_nothing(self):
        name = "vesk-it-tray-off"
        with FixtureServer(PORT, routes={"/index.html": ("text/html", LOADED)}) as srv, Desktop() as desk, \
                TrayHost(desk) as host, desk.launch(app_path(name)) as app:
            srv.wait_report("loaded")
            desk.sync_app(app_id(name))
            owner = host.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", "(s)", (app_id(name),))[0]
            tree = host.call(owner, "/", "org.freedesktop.DBus.Introspectable", "Introspect")[0]
            self.assertNotIn("StatusNotifierItem", tree)
            self.assertEqual(host.registrations, [])
            self.assertEqual(app.stderr_text(), "")


class TrayIcon(unittest.TestCase):
    NAME = "vesk-it-tray"

    def test_icon_file_relative_to_the_working_directory(self):
        width, height = 4, 3
        rgba = b"".join(bytes((x * 60, y * 80, 200, 255 - x * 20)) for y in range(height) for x in range(width))
        with Desktop() as desk:
            work = os.path.join(desk.tmp, "work")
            write_png(os.path.join(work, "png", "icon_512.png"), width, height, rgba)  # the configured path
            with TrayHost(desk) as host, desk.launch(app_path(self.NAME), cwd=work) as app:
                item = host.wait_item()
                self.assertEqual(host.prop(item, "IconPixmap"), [(width, height, list(to_argb(rgba)))])
                self.assertNotIn(NO_ICON_LINE, app.stderr_text())

    def test_no_icon_anywhere_prints_its_line(self):
        with Desktop() as desk, TrayHost(desk) as host, desk.launch(app_path(self.NAME)) as app:
            item = host.wait_item()
            self.assertEqual(host.prop(item, "IconPixmap"), [])
            self.assertEqual(app.stderr_text().splitlines().count(NO_ICON_LINE), 1)

    def test_badge_is_drawn_on_the_icon(self):
        size = 16
        rgba = bytes((0, 0, 255, 255)) * (size * size)  # opaque blue
        steps = {name: threading.Event() for name in ("set", "clear")}

        def step(name):
            def handler(_h):
                steps[name].wait(30)
                return ("text/plain", name)
            return handler
        script = REPORT_JS + """
          const bridge = window.__VESK__;
          fetch("/step/set").then(() => bridge.invoke("set_dock_badge", {count: 5}))
            .then(() => report("set")).then(() => fetch("/step/clear"))
            .then(() => bridge.invoke("clear_dock_badge")).then(() => report("clear"))
            .catch(e => report("page-error", String(e)));
        """
        routes = {"/index.html": ("text/html", f"<!doctype html><script>{script}</script>"),
                  "/step/set": step("set"), "/step/clear": step("clear")}
        with FixtureServer(PORT, routes=routes) as srv, Desktop() as desk:
            work = os.path.join(desk.tmp, "work")
            write_png(os.path.join(work, "png", "icon_512.png"), size, size, rgba)
            with TrayHost(desk) as host, desk.launch(app_path(self.NAME), cwd=work):
                item = host.wait_item()
                plain = host.prop(item, "IconPixmap")
                self.assertEqual(plain, [(size, size, list(to_argb(rgba)))])

                steps["set"].set()
                srv.wait_report("set")
                host.wait_new_icons(1)
                [(w, h, badged)] = host.prop(item, "IconPixmap")
                self.assertEqual((w, h), (size, size))
                pixel = lambda data, x, y: tuple(data[(y * size + x) * 4:(y * size + x) * 4 + 4])  # noqa: E731
                a, r, g, b = pixel(badged, size - 4, 3)  # inside the badge, top right
                self.assertTrue(a == 255 and r > 150 and b < 100, (a, r, g, b))
                self.assertEqual(pixel(badged, 1, size - 2), (255, 0, 0, 255), "the icon away from the badge")

                steps["clear"].set()
                srv.wait_report("clear")
                host.wait_new_icons(2)
                self.assertEqual(host.prop(item, "IconPixmap"), plain)
                self.assertEqual(srv.reports("page-error"), [])


if __name__ == "__main__":
    unittest.main()
