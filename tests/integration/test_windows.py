"""Additional windows, pop-ups and the single instance, in real builds of the app."""
import os
import unittest

from fixtures import PORT, REPORT_JS, app_id, app_path, pages, read_json, state_file
from rig import Desktop, FixtureServer, wait_for

MULTI = "vesk-it-multi"
MULTI_PORT = 18460


def opener_page():
    """The start page: reports where it is, and opens a pop-up when the page is clicked."""
    return ("text/html", """<!doctype html><html><head><meta charset="utf-8"><title>start</title>
<script>""" + REPORT_JS + """
report("start", {href: location.href, opener: !!window.opener});
addEventListener("click", () => window.open("/popup.html", "", "width=400,height=300"));
</script></head><body style="margin:0;height:100vh">start</body></html>""")


def popup_page():
    return ("text/html", """<!doctype html><html><head><meta charset="utf-8"><title>popup</title>
<script>""" + REPORT_JS + """report("popup", {opener: !!window.opener});</script></head>
<body>popup</body></html>""")


class SingleInstance(unittest.TestCase):
    def test_a_second_launch_brings_back_the_minimized_main_window_and_exits_0(self):
        name = "vesk-it-basic"
        with FixtureServer(PORT, routes=pages()) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(name)) as app:
            srv.wait_report("second")
            wid = desk.wait_for_window(app)
            desk.set_window_state(wid, "add", "hidden")
            wait_for(lambda: desk.is_hidden(wid), what="the window to be minimized")
            with desk.launch(app_path(name)) as second:
                self.assertEqual(second.wait_exit(), 0)
            wait_for(lambda: not desk.is_hidden(wid), what="the window to come back")
            wait_for(lambda: desk.active_window() == wid, what="the window to get the focus")
            # Still one window, on the page it was on.
            self.assertEqual(len(desk.visible_windows(app)), 1)
            self.assertEqual(srv.reports("first").__len__(), 1)

    def test_with_additional_windows_a_second_launch_opens_one_on_the_start_address(self):
        routes = {"/index.html": opener_page(), "/elsewhere.html": opener_page()}
        with FixtureServer(MULTI_PORT, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(MULTI)) as app:
            srv.wait_report("start")
            main = desk.wait_for_window(app)
            with desk.launch(app_path(MULTI)) as second:
                self.assertEqual(second.wait_exit(), 0)
            opened = srv.wait_report("start")
            self.assertEqual(opened["href"], f"http://127.0.0.1:{MULTI_PORT}/index.html")
            wait_for(lambda: len(desk.visible_windows(app)) == 2, what="a second window")
            self.assertIn(main, desk.visible_windows(app))


class AdditionalWindows(unittest.TestCase):
    def test_new_windows_and_a_pop_up_draw_labels_from_one_counter(self):
        routes = {"/index.html": opener_page(), "/popup.html": popup_page()}
        with FixtureServer(MULTI_PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            with desk.launch(app_path(MULTI)) as app:
                srv.wait_report("start")
                main = desk.wait_for_window(app)
                path = desk.application_object_path(app_id(MULTI))
                for n in range(1, 4):
                    desk.bus_call(app_id(MULTI), path, "org.gtk.Actions.Activate", "new_window", "[]", "{}")
                    srv.wait_report("start")
                    wait_for(lambda: len(desk.visible_windows(app)) == 1 + n, what=f"window {n}")
                desk.click(main, 200, 200)
                self.assertTrue(srv.wait_report("popup")["opener"])
                wait_for(lambda: len(desk.visible_windows(app, include_popups=True)) == 5, what="the pop-up")
                app.terminate()
                self.assertEqual(app.returncode, 0)
            labels = set(read_json(state_file(desk, MULTI)))
            self.assertEqual(labels, {"vesk", "vesk-1", "vesk-2", "vesk-3", "vesk-4"})


    def test_the_new_window_switch_opens_one_where_the_app_has_more_than_one(self):
        # (build, its port, windows after --new-window to the running instance)
        for name, port, windows in ((MULTI, MULTI_PORT, 2), ("vesk-it-basic", PORT, 1)):
            with self.subTest(name=name), FixtureServer(port, routes=pages()) as srv, \
                    Desktop(window_manager=True) as desk, desk.launch(app_path(name)) as app:
                srv.wait_report("second")
                desk.wait_for_window(app)
                with desk.launch(app_path(name), ["--new-window"]) as switch:
                    self.assertEqual(switch.wait_exit(), 0)
                wait_for(lambda: len(desk.visible_windows(app)) == windows, what=f"{windows} window(s)")
                desk.sync_app(app_id(name))
                self.assertEqual(len(desk.visible_windows(app)), windows)
                self.assertTrue(app.running())


class PopupsThatClose(unittest.TestCase):
    """A pop-up closes when its page asks (a sign-in window once the sign-in is done) or when
    its opener does; the main window stays."""

    def test_a_pop_up_closes_itself_or_is_closed_by_its_opener(self):
        opener = ("text/html", """<!doctype html><html><head><meta charset="utf-8"><title>start</title>
<script>""" + REPORT_JS + """
let clicks = 0, popup = null;
addEventListener("click", () => {
  clicks += 1;
  if (clicks === 1) window.open("/popup.html?self", "", "width=400,height=300");
  else if (clicks === 2) popup = window.open("/popup.html", "", "width=400,height=300");
  else if (clicks === 3) { popup.close(); report("asked", popup.closed); }
});
addEventListener("load", () => report("start", null));
</script></head><body style="margin:0;height:100vh">start</body></html>""")
        popup = ("text/html", """<!doctype html><html><head><meta charset="utf-8"><title>popup</title>
<script>""" + REPORT_JS + """
// Closing the page cancels a report still on its way, so the pop-up that closes itself waits for it.
const sent = report("popup", location.search);
if (location.search === "?self") addEventListener("load", () => sent.finally(() => window.close()));
</script></head><body>popup</body></html>""")
        routes = {"/index.html": opener, "/popup.html": popup}
        with FixtureServer(MULTI_PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            with desk.launch(app_path(MULTI)) as app:
                srv.wait_report("start")
                main = desk.wait_for_window(app)
                windows = lambda: desk.visible_windows(app, include_popups=True)  # noqa: E731
                # The pop-up that closes itself once loaded.
                desk.click(main, 200, 200)
                self.assertEqual(srv.wait_report("popup"), "?self")
                wait_for(lambda: windows() == [main], what="the pop-up to close itself")
                # The pop-up its opener closes.
                desk.click(main, 200, 200)
                self.assertEqual(srv.wait_report("popup"), "")
                wait_for(lambda: len(windows()) == 2, what="the second pop-up")
                desk.activate_window(main)
                desk.click(main, 200, 200)
                self.assertTrue(srv.wait_report("asked"))
                wait_for(lambda: windows() == [main], what="the opener to close the pop-up")
                self.assertTrue(app.running())
                self.assertEqual(app.stderr_text(), "")


class PopupThatDownloads(unittest.TestCase):
    def test_a_pop_up_whose_page_is_a_download_closes_once_the_download_has_started(self):
        body = bytes(range(256)) * 200
        opener = ("text/html", """<!doctype html><html><head><meta charset="utf-8"><title>start</title>
<script>""" + REPORT_JS + """
addEventListener("click", () => window.open("/files/report.bin", "", "width=400,height=300"));
addEventListener("load", () => report("start", null));
</script></head><body style="margin:0;height:100vh">start</body></html>""")
        routes = {"/index.html": opener,
                  "/files/report.bin": lambda handler: (200, "application/octet-stream", body,
                                                        {"Content-Disposition": 'attachment; filename="report.bin"'})}
        with FixtureServer(MULTI_PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            with desk.launch(app_path(MULTI)) as app:
                srv.wait_report("start")
                main = desk.wait_for_window(app)
                windows = lambda: desk.visible_windows(app, include_popups=True)  # noqa: E731
                desk.click(main, 200, 200)
                saved = os.path.join(desk.downloads, "report.bin")

                def arrived():
                    try:
                        with open(saved, "rb") as f:
                            return f.read() == body
                    except FileNotFoundError:
                        return False
                wait_for(arrived, timeout=20, what="the download to arrive")
                wait_for(lambda: windows() == [main], what="the pop-up to close")
                self.assertEqual(srv.requests.count("/files/report.bin"), 1)
                self.assertTrue(app.running())


UNTITLED = "vesk-it-untitled"
UNTITLED_PORT = 18462


class WindowTitles(unittest.TestCase):
    """Without a configured title a window shows its page's title (a chat's unread count with
    it), else the product name, a pop-up its host; a configured title stays whatever the page
    calls itself."""

    def routes(self):
        start = ("text/html", """<!doctype html><html><head><meta charset="utf-8"><title>(3) general</title>
<script>""" + REPORT_JS + """
let clicks = 0;
addEventListener("click", () => {
  clicks += 1;
  if (clicks === 1) { document.title = "(4) general"; window.open("/popup.html", "", "width=400,height=300"); }
  else { document.title = "  "; report("untitled"); }
});
addEventListener("load", () => report("start", null));
</script></head><body style="margin:0;height:100vh">start</body></html>""")
        popup = ("text/html", """<!doctype html><html><head><meta charset="utf-8"><script>""" + REPORT_JS + """
addEventListener("load", () => { report("popup", document.title); document.title = "Popup page"; });
</script></head><body>popup</body></html>""")
        return {"/index.html": start, "/popup.html": popup}

    def test_titles_follow_the_page_unless_one_is_configured(self):
        # build, port, main window's titles (at start, after the page's retitle, after its
        # title is emptied), the pop-up's title
        cases = [
            (UNTITLED, UNTITLED_PORT, ["(3) general", "(4) general", "Vesk Test"], "Popup page"),
            (MULTI, MULTI_PORT, ["Vesk Test", "Vesk Test", "Vesk Test"], "127.0.0.1"),
        ]
        for name, port, titles, popup_title in cases:
            with self.subTest(name), FixtureServer(port, routes=self.routes()) as srv, \
                    Desktop(window_manager=True) as desk, desk.launch(app_path(name)) as app:
                srv.wait_report("start")
                main = desk.wait_for_window(app)
                wait_for(lambda: desk.window_title(main) == titles[0], what=f"the title {titles[0]!r}")
                desk.click(main, 200, 200)
                self.assertEqual(srv.wait_report("popup"), "")
                wait_for(lambda: len(desk.visible_windows(app)) == 2, what="the pop-up")
                popup = next(w for w in desk.visible_windows(app) if w != main)
                # The pop-up's window came after the main page's retitle, so the app has seen it.
                wait_for(lambda: desk.window_title(popup) == popup_title, what=f"the pop-up title {popup_title!r}")
                self.assertEqual(desk.window_title(main), titles[1])
                desk.activate_window(main)
                desk.click(main, 200, 200)
                srv.wait_report("untitled")
                wait_for(lambda: desk.window_title(main) == titles[2], what=f"the title {titles[2]!r}")


def drag_page():
    """A page with a draggable box and a drop zone; it reports the drop it gets."""
    return ("text/html", """<!doctype html><html><head><meta charset="utf-8"><title>drag</title>
<script>""" + REPORT_JS + """
addEventListener("DOMContentLoaded", () => {
  const box = document.getElementById("box"), zone = document.getElementById("zone");
  box.addEventListener("dragstart", e => e.dataTransfer.setData("text/plain", "moved"));
  zone.addEventListener("dragover", e => e.preventDefault());
  zone.addEventListener("drop", e => { e.preventDefault(); report("drop", e.dataTransfer.getData("text/plain")); });
  report("ready", null);
});
</script></head><body style="margin:0">
<div id="box" draggable="true" style="position:absolute;left:100px;top:200px;width:100px;height:100px;background:#c00"></div>
<div id="zone" style="position:absolute;left:500px;top:200px;width:200px;height:200px;background:#0c0"></div>
</body></html>""")


class DragAndDrop(unittest.TestCase):
    def test_the_page_gets_its_own_drops_with_either_setting(self):
        for name, port in (("vesk-it-basic", PORT), ("vesk-it-drop-on", 18461)):
            with self.subTest(name=name), FixtureServer(port, routes={"/index.html": drag_page()}) as srv, \
                    Desktop(window_manager=True) as desk, desk.launch(app_path(name)) as app:
                srv.wait_report("ready")
                wid = desk.wait_for_window(app)
                desk.activate_window(wid)
                run = desk._run
                run(["xdotool", "mousemove", "--window", str(wid), "150", "250", "mousedown", "1"])
                for step in range(1, 21):  # a real drag: the pointer moves while the button is down
                    run(["xdotool", "mousemove", "--window", str(wid), str(150 + step * 25), "260"])
                run(["xdotool", "mouseup", "1"])
                self.assertEqual(srv.wait_report("drop"), "moved")


FAILED_LINE = "[Vesk] Failed to load a page: "


def set_loopback(up):
    """Takes this test's own loopback device down or up (it runs in a network namespace of its
    own as root; see rig/own_network.py)."""
    import fcntl
    import socket
    import struct
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14s", b"lo", 0, b"")
        flags = struct.unpack("16sH14s", fcntl.ioctl(s, 0x8913, request))[1]
        flags = flags | 1 if up else flags & ~1
        fcntl.ioctl(s, 0x8914, struct.pack("16sH14s", b"lo", flags, b""))


class PageThatCannotLoad(unittest.TestCase):
    def test_retry_loads_the_address_once_the_server_is_up(self):
        name = "vesk-it-basic"
        with Desktop(window_manager=True) as desk, desk.launch(app_path(name)) as app:
            wid = desk.wait_for_window(app)
            wait_for(lambda: FAILED_LINE in app.stderr_text(), what="the page in place of the failed one")
            with FixtureServer(PORT, routes=pages()) as srv:
                desk.key("Return", wid=wid)  # the Retry button has the focus
                self.assertEqual(srv.wait_report("first")["href"], f"http://127.0.0.1:{PORT}/index.html")
            self.assertIn("Connection refused", app.stderr_text())

    def test_it_loads_again_by_itself_when_the_network_comes_back(self):
        name = "vesk-it-basic"
        try:
            set_loopback(False)
        except OSError as e:
            self.skipTest(f"needs a network namespace of its own: {e}")
        try:
            with Desktop(window_manager=True) as desk, desk.launch(app_path(name)) as app:
                desk.wait_for_window(app)
                # Without a network the engine takes a while to give up.
                wait_for(lambda: FAILED_LINE in app.stderr_text(), timeout=60, what="the page in place of the failed one")
                with FixtureServer(PORT, routes=pages()) as srv:
                    set_loopback(True)
                    self.assertEqual(srv.wait_report("first")["href"], f"http://127.0.0.1:{PORT}/index.html")
        finally:
            set_loopback(True)


if __name__ == "__main__":
    unittest.main()
