"""Additional windows, pop-ups and the single instance, in real builds of the app."""
import json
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


if __name__ == "__main__":
    unittest.main()
