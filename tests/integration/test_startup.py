"""Start-up, the main window and its lifecycle, run against real builds of the app."""
import json
import os
import resource
import unittest

from fixtures import PORT, app_id, app_path, pages, read_json, state_file, wait_saved_geometry
from rig import Desktop, FixtureServer, wait_for

LINUX_UA = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/147.0.0.0 Safari/537.36")
# The builds that abort on purpose must not leave core files behind.
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

PROBE_CSS = '/* probe "quoted" </script> \\ style */\nbody { --vesk-probe: 1; }\n'


class InjectedScripts(unittest.TestCase):
    def test_config_and_scripts_come_first_in_order_also_after_navigation(self):
        with FixtureServer(PORT, routes=pages()) as srv, Desktop() as desk, \
                desk.launch(app_path("vesk-it-basic")) as app:
            for report in ("first", "second"):
                seen = srv.wait_report(report)
                self.assertEqual(seen["config"], "object", report)
                self.assertEqual(seen["url"], f"http://127.0.0.1:{PORT}/index.html")
                self.assertEqual(seen["order"], [2, 3, 4, 5, 6, 7, 8, 9, 10], report)
                self.assertEqual(seen["css"], PROBE_CSS)
                self.assertEqual(seen["ua"], LINUX_UA)
            self.assertEqual(srv.wait_request("/index.html").headers["user-agent"], LINUX_UA)
            wid = desk.wait_for_window(app)
            self.assertEqual(desk.window_title(wid), "Vesk Test")
            self.assertEqual(app.stderr_text(), "")

    def test_local_pages_come_from_the_bundled_assets(self):
        with FixtureServer(18340) as srv, Desktop() as desk, desk.launch(app_path("vesk-it-local")):
            seen = srv.wait_report("local")
            self.assertEqual(seen["href"], "vesk://localhost/index.html")
            self.assertEqual(seen["config"], "object")
            self.assertEqual(seen["order"], [2, 3, 4, 5, 6, 7, 8, 9, 10])
            self.assertEqual(seen.get("theme"), "light", seen)


class MainWindowLifecycle(unittest.TestCase):
    def test_close_hides_and_reactivation_shows_the_same_page(self):
        name = "vesk-it-basic"
        with FixtureServer(PORT, routes=pages()) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(name)) as app:
            srv.wait_report("second")
            wid = desk.wait_for_window(app)

            def page_loads():
                # Pages only: the engine may ask for other things (an icon) whenever it likes.
                return [p for p in srv.requests if p.endswith(".html")]
            loads = page_loads()
            desk.close_window(wid)
            wait_for(lambda: not desk.visible_windows(app), what="the main window to hide")
            self.assertTrue(app.running())
            desk.activate_app(app_id(name))
            wait_for(lambda: desk.visible_windows(app) == [wid], what="the same window to come back")
            self.assertEqual(page_loads(), loads, "the page must not be loaded again")

    def test_close_destroys_the_window_when_hide_on_close_is_off(self):
        with FixtureServer(PORT, routes=pages()) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path("vesk-it-close")) as app:
            srv.wait_report("first")
            desk.close_window(desk.wait_for_window(app))
            self.assertEqual(app.wait_exit(15), 0)

    def test_start_hidden_in_the_tray_until_reactivated(self):
        name = "vesk-it-tray-start"
        with FixtureServer(PORT, routes=pages()) as srv, Desktop() as desk, \
                desk.launch(app_path(name)) as app:
            srv.wait_report("second")
            # The page has loaded in the hidden window, long after the moment it would be shown,
            # and the app's main loop has answered since: a window it had shown would be mapped.
            desk.sync_app(app_id(name))
            self.assertEqual(desk.visible_windows(app), [])
            desk.activate_app(app_id(name))
            desk.wait_for_window(app)

    def test_closing_from_fullscreen_leaves_fullscreen_then_hides(self):
        with FixtureServer(PORT, routes=pages()) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path("vesk-it-fullscreen")) as app:
            srv.wait_report("first")
            wid = desk.wait_for_window(app)
            wait_for(lambda: desk.is_fullscreen(wid), what="the window to start fullscreen")
            screen = desk.screen
            with desk.watch_window(wid) as events:
                desk.close_window(wid)
                events.wait(lambda e: e["type"] == "UnmapNotify", what="the window to hide")
            wait_for(lambda: not desk.visible_windows(app), what="the window to hide")
            self.assertTrue(app.running())
            # In the order the X server saw it: the window came back to its own size while it
            # was still shown, and only then went away.
            seen = [e for e in events.events() if e["type"] in ("ConfigureNotify", "UnmapNotify")]
            hidden = next(i for i, e in enumerate(seen) if e["type"] == "UnmapNotify")
            self.assertTrue(any((e["width"], e["height"]) != screen for e in seen[:hidden]),
                            f"fullscreen must end before the window hides: {seen}")


class WindowStateAcrossRuns(unittest.TestCase):
    def test_size_position_and_cookies_are_kept_for_the_next_run(self):
        name = "vesk-it-basic"
        routes = pages()
        routes["/index.html"] = ("text/html", routes["/index.html"][1].replace(
            "<script>", "<script>document.cookie = 'kept=yes; max-age=3600';", 1))
        with FixtureServer(PORT, routes=routes) as srv, Desktop(window_manager=True) as desk:
            with desk.launch(app_path(name)) as app:
                srv.wait_report("second")
                wid = desk.wait_for_window(app)
                moved = desk.move_resize(wid, 130, 90, 900, 600)
                # The app has seen the new geometry once it has written it; the X server knows
                # it earlier, and a stop right then would save the old one.
                seen = wait_saved_geometry(desk, name, moved)
                app.terminate()
                self.assertEqual(app.returncode, 0)
            # Stopping keeps what the app saw last.
            self.assertEqual(read_json(state_file(desk, name))["vesk"], seen)
            self.assertTrue(os.path.isdir(os.path.join(desk.data_home, name)))

            with desk.launch(app_path(name)) as app:
                srv.wait_report("second")
                wid = desk.wait_for_window(app)
                wait_for(lambda: desk.window_geometry(wid) == moved,
                         what=f"the saved geometry {moved}")
            second_run = [r for r in srv.request_records if r.path == "/index.html"][-1]
            self.assertIn("kept=yes", second_run.headers.get("cookie", ""))

    def test_a_damaged_state_file_gives_defaults_and_is_rewritten(self):
        name = "vesk-it-basic"
        with FixtureServer(PORT, routes=pages()) as srv, Desktop() as desk:
            path = state_file(desk, name)
            os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(b'{"vesk": {"width": 9')  # cut off mid-write
            with desk.launch(app_path(name)) as app:
                srv.wait_report("first")
                desk.wait_for_window(app)
                read_json(path)  # readable again
                app.terminate()
                self.assertEqual(app.returncode, 0)
            saved = read_json(path)["vesk"]
            self.assertEqual((saved["width"], saved["height"]), (1200, 800))


    def test_an_absurd_size_and_a_place_off_every_monitor_are_not_brought_back(self):
        name = "vesk-it-basic"
        with FixtureServer(PORT, routes=pages()) as srv, Desktop() as desk:  # no window manager to put it back
            path = state_file(desk, name)
            os.makedirs(os.path.dirname(path))
            with open(path, "w") as f:
                json.dump({"vesk": {"width": 2147483647, "height": 2147483647, "x": -30000, "y": 90000}}, f)
            with desk.launch(app_path(name)) as app:
                srv.wait_report("first")
                wid = desk.wait_for_window(app)
                # The configured size (as the client area shows it, give or take the
                # toolkit's frame), placed where the screen shows it.
                x, y, width, height = desk.window_geometry(wid)
                self.assertLess(abs(width - 1200) + abs(height - 800), 40, (width, height))
                self.assertTrue(0 <= x and x + width <= 1600 and 0 <= y and y + height <= 1000, (x, y))
                app.terminate()
                self.assertEqual(app.returncode, 0)
            saved = read_json(path)["vesk"]
            self.assertEqual((saved["width"], saved["height"]), (1200, 800))


class Configuration(unittest.TestCase):
    def test_https_with_ignored_certificate_errors_and_minimum_size(self):
        name = "vesk-it-https"
        with FixtureServer(18302, tls=True, routes=pages()) as srv, \
                Desktop(window_manager=True) as desk, desk.launch(app_path(name)) as app:
            self.assertEqual(srv.wait_report("first")["config"], "object")
            wid = desk.wait_for_window(app)
            desk.move_resize(wid, 50, 50, 300, 300, wait=False)
            wait_for(lambda: desk.window_geometry(wid)[2] == 700, what="the minimum width to hold")
            # Incognito keeps no cookie store, but the app directory exists.
            self.assertTrue(os.path.isdir(os.path.join(desk.data_home, name)))
            self.assertFalse(os.path.exists(os.path.join(desk.data_home, name, "cookies.sqlite")))

    def test_proxy_carries_the_traffic(self):
        with FixtureServer(18303, routes=pages()) as proxy, Desktop() as desk, \
                desk.launch(app_path("vesk-it-proxy")):
            seen = proxy.wait_report("first")
            self.assertEqual(seen["href"], "http://vesk-proxied.test/index.html")
            first = proxy.wait_request("/index.html")
            self.assertTrue(first.path.startswith("http://vesk-proxied.test/"), first.path)

    def test_proxy_that_is_not_a_url_is_ignored_quietly(self):
        with FixtureServer(PORT, routes=pages()) as srv, Desktop() as desk, \
                desk.launch(app_path("vesk-it-bad-proxy")) as app:
            srv.wait_report("first")
            desk.wait_for_window(app)
            self.assertEqual(app.stderr_text(), "")


class FatalErrors(unittest.TestCase):
    CASES = [
        # build, exit status, the line on standard error
        ("vesk-it-bad-config", -6, "Failed to parse vesk config: "),
        ("vesk-it-no-windows", 1, "[Vesk] Fatal error while building GTK application: "
                                  "vesk.json must define at least one window configuration"),
        ("vesk-it-bad-url-type", 1, "[Vesk] Fatal error while building GTK application: "
                                    "url_type must be 'web' or 'local', got 'Web'"),
    ]

    def test_bad_embedded_configuration_ends_the_process_with_its_message(self):
        with Desktop() as desk:
            for name, status, message in self.CASES:
                with self.subTest(name):
                    app = desk.launch(app_path(name))
                    self.assertEqual(app.wait_exit(15), status)
                    lines = app.stderr_text().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith(message), lines[0])
                    self.assertEqual(desk.visible_windows(app), [])

    def test_an_app_directory_that_cannot_be_made_fails_the_start(self):
        with Desktop() as desk:
            blocker = os.path.join(desk.tmp, "not-a-directory")
            with open(blocker, "w"):
                pass
            app = desk.launch(app_path("vesk-it-basic"), extra_env={"XDG_DATA_HOME": blocker})
            self.assertEqual(app.wait_exit(15), 1)
            self.assertEqual(app.stderr_text().splitlines(), [
                "[Vesk] Fatal error while building GTK application: "
                f"Can't create dir {blocker}/vesk-it-basic: Not a directory"])

    def test_without_a_display_says_so_in_one_line(self):
        with Desktop() as desk:
            app = desk.launch(app_path("vesk-it-basic"), extra_env={"DISPLAY": None})
            self.assertEqual(app.wait_exit(15), 1)
            lines = app.stderr_text().splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("display", lines[0])
            self.assertTrue(lines[0].startswith("[Vesk] "))


if __name__ == "__main__":
    unittest.main()
