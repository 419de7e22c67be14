"""The generator's flags: which sets make a configuration, which are refused (naming the flag),
and that a refused set writes nothing. Builds nothing; the app's own configuration check comes
from the test build (VESK_CONFIG_CHECK)."""
import contextlib
import importlib.machinery
import importlib.util
import io
import json
import os
import re
import shutil
import stat
import subprocess
import struct
import tempfile
import threading
import unittest
import unittest.mock
import zlib

from rig import FixtureServer

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "tools", "vesk-new")
URL = "https://mail.example.com/inbox"


def load_generator():
    loader = importlib.machinery.SourceFileLoader("vesk_new", GENERATOR)
    spec = importlib.util.spec_from_loader("vesk_new", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


gen = load_generator()


def configs(*flags, url=URL, name="Example Mail"):
    args = gen.parser().parse_args([url, "--name", name, *flags])
    vesk, shell, files, slug = gen.make_configs(args)
    return vesk, shell, files


class FlagSets(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.css = os.path.join(self.tmp.name, "fix.css")
        self.icon = os.path.join(self.tmp.name, "logo.svg")
        for path in (self.css, self.icon):
            with open(path, "w") as f:
                f.write("/* */")

    def tearDown(self):
        self.tmp.cleanup()

    def test_good_sets_map_to_the_settings(self):
        # (flags, name, {JSON pointer-ish path: expected value})
        cases = [
            ([], "Example Mail", {
                "shell.identifier": "com.vesk.example-mail", "shell.mainBinaryName": "vesk-example-mail",
                "shell.productName": "Example Mail", "w.url": URL, "w.width": 1200, "w.zoom": 100,
                "vesk.system_tray.linux": False, "w.hide_on_close": True, "vesk.inject": [],
                "shell.bundle.desktopEntry.categories": ["Network"]}),
            (["--width", "800.5", "--height", "600", "--min-width", "400", "--no-resizable"], "A", {
                "w.width": 800.5, "w.height": 600, "w.min_width": 400, "w.resizable": False,
                "shell.identifier": "com.vesk.a"}),
            (["--tray", "--start-to-tray", "--no-hide-on-close"], "Tray", {
                "vesk.system_tray.linux": True, "w.start_to_tray": True, "w.hide_on_close": False}),
            (["--hotkey", "CmdOrCtrl+Shift+K"], "K", {"w.activation_shortcut": "CmdOrCtrl+Shift+K"}),
            (["--hotkey", "alt + F12"], "K", {"w.activation_shortcut": "alt + F12"}),
            (["--user-agent", "Agent/1", "--proxy", "socks5://127.0.0.1:1080", "--incognito"], "P", {
                "vesk.user_agent.linux": "Agent/1", "vesk.user_agent.macos": "Agent/1",
                "vesk.proxy_url": "socks5://127.0.0.1:1080", "w.incognito": True}),
            (["--new-window", "--find", "--zoom", "125", "--internal-url-regex", r"^https://(.*\.)?example\.com",
              "--multi-window", "--multi-instance"], "N", {
                "w.new_window": True, "w.enable_find": True, "w.zoom": 125, "vesk.multi_window": True,
                "vesk.multi_instance": True, "w.internal_url_regex": r"^https://(.*\.)?example\.com"}),
            (["--title", "Mail", "--fullscreen", "--hide-title-bar"], "T", {
                "w.title": "Mail", "w.fullscreen": True, "w.hide_title_bar": True}),
            (["--slug", "mail2", "--app-version", "2.1.0+git1", "--category", "Office",
              "--category", "Email"], "Anything", {
                "shell.identifier": "com.vesk.mail2", "shell.version": "2.1.0+git1",
                "shell.bundle.desktopEntry.categories": ["Office", "Email"]}),
            ([], "Café Ünïcode 2!", {"shell.identifier": "com.vesk.cafe-unicode-2",
                                     "shell.productName": "Café Ünïcode 2!"}),
        ]
        for flags, name, expected in cases:
            with self.subTest(flags=flags, name=name):
                vesk, shell, _ = configs(*flags, name=name)
                docs = {"vesk": vesk, "shell": shell, "w": vesk["windows"][0]}
                for path, want in expected.items():
                    doc, *keys = path.split(".")
                    value = docs[doc]
                    for k in keys:
                        value = value[k]
                    self.assertEqual(value, want, path)

    def test_files_are_copied_under_fixed_names(self):
        vesk, shell, files = configs("--inject", self.css, "--inject", self.css, "--icon", self.icon)
        self.assertEqual(vesk["inject"], ["inject-1-fix.css", "inject-2-fix.css"])
        self.assertEqual(shell["bundle"]["icon"], ["icon.svg"])
        self.assertEqual(set(files), {"inject-1-fix.css", "inject-2-fix.css", "icon.svg"})

    def test_maintainer_comes_from_the_flag_then_debian_variables_then_a_placeholder(self):
        from unittest import mock
        # (flags, environment, maintainer or the variable the refusal names)
        cases = [
            ([], {}, "Vesk packager <packager@vesk.invalid>"),
            ([], {"DEBFULLNAME": "Ann Lee"}, "Vesk packager <packager@vesk.invalid>"),
            ([], {"DEBFULLNAME": "Ann Lee", "DEBEMAIL": "ann@example.org"}, "Ann Lee <ann@example.org>"),
            ([], {"DEBEMAIL": "ann@example.org"}, "Vesk packager <ann@example.org>"),
            ([], {"DEBEMAIL": "Bo Kim <bo@example.org>"}, "Bo Kim <bo@example.org>"),
            ([], {"DEBFULLNAME": "Ann Lee", "DEBEMAIL": "Bo Kim <bo@example.org>"}, "Ann Lee <bo@example.org>"),
            (["--maintainer", "Cy Ng <cy@example.net>"], {"DEBFULLNAME": "Ann Lee", "DEBEMAIL": "ann@example.org"},
             "Cy Ng <cy@example.net>"),
            # A name with characters mail addresses reserve is quoted, as typed.
            (["--maintainer", 'Jo "Q" x\\y; J. Doe <j@d.org>'], {}, '"Jo \\"Q\\" x\\\\y; J. Doe" <j@d.org>'),
            ([], {"DEBFULLNAME": "J. Doe", "DEBEMAIL": "j@d.org"}, '"J. Doe" <j@d.org>'),
            (["--maintainer", '"Already, quoted" <a@b.org>'], {}, '"Already, quoted" <a@b.org>'),
            ([], {"DEBEMAIL": "not an address"}, ("refused", "DEBFULLNAME/DEBEMAIL")),
        ]
        for flags, env, expected in cases:
            with self.subTest(flags=flags, env=env), \
                    mock.patch.dict(os.environ, env, clear=False) as patched:
                for var in ("DEBFULLNAME", "DEBEMAIL"):
                    if var not in env:
                        patched.pop(var, None)
                if isinstance(expected, tuple):
                    with self.assertRaises(gen.FlagError) as caught:
                        configs(*flags)
                    self.assertEqual(caught.exception.flag, expected[1])
                else:
                    _, shell, _ = configs(*flags)
                    self.assertEqual(shell["bundle"]["maintainer"], expected)

    def test_bad_sets_are_refused_naming_the_flag(self):
        missing = os.path.join(self.tmp.name, "missing.css")
        cases = [
            # (flags, url, name, flag named in the error)
            ([], "mail.example.com", "A", "url"),
            ([], "ftp://example.com/", "A", "url"),
            ([], "https:///nohost", "A", "url"),
            ([], URL, "!!!", "--name"),
            ([], URL, "", "--name"),
            ([], URL, "Two\nLines", "--name"),
            ([], URL, "\udcff", "--name"),
            ([], URL, "2048", "--name"),
            (["--slug", "Bad_Slug"], URL, "A", "--slug"),
            (["--slug", "a--b"], URL, "A", "--slug"),
            (["--width", "0"], URL, "A", "--width"),
            (["--height", "nan"], URL, "A", "--height"),
            (["--width", "inf"], URL, "A", "--width"),
            (["--min-width", "1300"], URL, "A", "--min-width"),
            (["--height", "300", "--min-height", "400"], URL, "A", "--min-height"),
            (["--zoom", "0"], URL, "A", "--zoom"),
            (["--zoom", "501"], URL, "A", "--zoom"),
            (["--start-to-tray"], URL, "A", "--start-to-tray"),
            (["--fullscreen", "--maximize"], URL, "A", "--maximize"),
            (["--hotkey", "K"], URL, "A", "--hotkey"),
            (["--hotkey", "Ctrl+Hyper+K"], URL, "A", "--hotkey"),
            (["--hotkey", "Ctrl++"], URL, "A", "--hotkey"),
            (["--hotkey", "Ctrl+F25"], URL, "A", "--hotkey"),
            (["--proxy", "127.0.0.1:8080"], URL, "A", "--proxy"),
            (["--proxy", "file:///etc/passwd"], URL, "A", "--proxy"),
            (["--internal-url-regex", "(unclosed"], URL, "A", "--internal-url-regex"),
            (["--user-agent", "Agent\r\nX-Injected: 1"], URL, "A", "--user-agent"),
            (["--inject", missing], URL, "A", "--inject"),
            (["--inject", self.icon], URL, "A", "--inject"),
            (["--icon", self.css], URL, "A", "--icon"),
            (["--app-version", "v1"], URL, "A", "--app-version"),
            (["--app-version", "1.0-1"], URL, "A", "--app-version"),
            (["--category", "Network;Evil"], URL, "A", "--category"),
            (["--maintainer", "nobody"], URL, "A", "--maintainer"),
            (["--title", "a\tb"], URL, "A", "--title"),
        ]
        for flags, url, name, flag in cases:
            with self.subTest(flags=flags, url=url, name=name):
                with self.assertRaises(gen.FlagError) as caught:
                    configs(*flags, url=url, name=name)
                self.assertEqual(caught.exception.flag, flag, str(caught.exception))
                self.assertTrue(str(caught.exception).startswith(flag + ": "))

    def test_help_documents_every_flag(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), self.assertRaises(SystemExit):
            gen.parser().parse_args(["--help"])
        for action in gen.parser()._actions:
            for option in action.option_strings:
                self.assertIn(option, out.getvalue())
            if action.option_strings:
                self.assertTrue(action.help, action.option_strings)


class WritingFiles(unittest.TestCase):
    """--config-only runs: the app's own check decides, and a refusal writes nothing."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "apps", "mail")

    def tearDown(self):
        self.tmp.cleanup()

    def run_generator(self, *flags, checker):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = gen.main([URL, "--no-site", "--name", "Example Mail", "--out", self.out, "--config-only",
                               "--checker", checker, *flags])
        return status, err.getvalue()

    def leftovers(self):
        parent = os.path.dirname(self.out)
        return sorted(os.listdir(parent)) if os.path.isdir(parent) else []

    def test_written_files_pass_the_apps_own_reader(self):
        checker = os.environ.get("VESK_CONFIG_CHECK")
        if not checker or not os.access(checker, os.X_OK):
            self.skipTest("VESK_CONFIG_CHECK (the built vesk-config-check) is not set")
        # A folder of an earlier run: its configuration is replaced, files of others stay.
        os.makedirs(self.out)
        for name in ("vesk.json", "icon.png", "notes.txt"):
            with open(os.path.join(self.out, name), "w") as f:
                f.write("old")
        status, err = self.run_generator("--tray", "--start-to-tray", "--find", "--title", "Mail",
                                         checker=checker)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.leftovers(), ["mail"])
        self.assertEqual(sorted(os.listdir(self.out)), ["notes.txt", "shell.json", "vesk.json"])
        with open(os.path.join(self.out, "shell.json")) as f:
            self.assertEqual(json.load(f)["identifier"], "com.vesk.example-mail")

        # The same checker refuses what the flags would never produce.
        vesk_json = os.path.join(self.out, "vesk.json")
        with open(vesk_json) as f:
            vesk = json.load(f)
        vesk["system_tray"]["linux"] = False
        with open(vesk_json, "w") as f:
            json.dump(vesk, f)
        check = subprocess.run([checker, vesk_json, os.path.join(self.out, "shell.json")],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 1)
        self.assertIn("start_to_tray", check.stderr)

    def test_a_refused_set_writes_nothing(self):
        status, err = self.run_generator("--start-to-tray", checker="/nonexistent")
        self.assertEqual(status, 2)
        self.assertIn("--start-to-tray", err)
        self.assertEqual(self.leftovers(), [])

    def test_a_refusal_of_the_check_writes_nothing_and_keeps_the_old_files(self):
        os.makedirs(self.out)
        with open(os.path.join(self.out, "vesk.json"), "w") as f:
            f.write("old")
        refuse = os.path.join(self.tmp.name, "refuse")
        with open(refuse, "w") as f:
            f.write("#!/bin/sh\necho 'vesk.json: missing key \"url\"' >&2\nexit 1\n")
        os.chmod(refuse, stat.S_IRWXU)
        status, err = self.run_generator(checker=refuse)
        self.assertEqual(status, 2)
        self.assertIn('configuration: vesk.json: missing key "url"', err)
        self.assertEqual(self.leftovers(), ["mail"])
        self.assertEqual(os.listdir(self.out), ["vesk.json"])
        with open(os.path.join(self.out, "vesk.json")) as f:
            self.assertEqual(f.read(), "old")


def png(side, rgba, height=None):
    """A PNG of one colour."""
    height = height or side
    raw = b"".join(b"\0" + bytes(rgba) * side for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


RED, GREEN, BLUE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)


def pixels_of(path, size=64):
    """(corner, centre) RGBA of the icon drawn at ``size``, as the package's icon renderer
    loads it (SVG sources included)."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    image = GdkPixbuf.Pixbuf.new_from_file_at_scale(path, size, size, True).add_alpha(False, 0, 0, 0)
    data, stride = image.get_pixels(), image.get_rowstride()

    def at(x, y):
        return tuple(data[y * stride + x * 4: y * stride + x * 4 + 4])
    return at(1, 1), at(size // 2, size // 2)


def page(head):
    return ("text/html", f"<!doctype html><html><head>{head}</head><body>app</body></html>")


class SiteReading(unittest.TestCase):
    """Without flags for them, the name, description, icon, theme colour, start address, scope
    and display mode come from the site's manifest, else from its page; flags win, and a site
    that cannot be read or sends what it should not leaves the flags working."""

    def setUp(self):
        self.checker = os.environ.get("VESK_CONFIG_CHECK")
        if not self.checker or not os.access(self.checker, os.X_OK):
            self.skipTest("VESK_CONFIG_CHECK (the built vesk-config-check) is not set")
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "app")

    def tearDown(self):
        self.tmp.cleanup()

    def generate(self, url, *flags):
        """(exit status, stderr, vesk.json window, shell.json, files written)."""
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = gen.main([url, "--out", self.out, "--config-only", "--checker", self.checker, *flags])
        if status != 0:
            return status, err.getvalue(), None, None, []
        with open(os.path.join(self.out, "vesk.json")) as f:
            window = json.load(f)["windows"][0]
        with open(os.path.join(self.out, "shell.json")) as f:
            shell = json.load(f)
        return status, err.getvalue(), window, shell, sorted(os.listdir(self.out))

    def test_the_manifest_gives_name_icon_scope_start_colour_and_display(self):
        manifest = {"name": "Team\nChat", "short_name": "Chat", "description": "Talk   with\tyour team",
                    "start_url": "/app/?source=pwa", "scope": "/app/", "display": "fullscreen",
                    "theme_color": "#ABC",
                    "icons": [{"src": "/small.png", "sizes": "48x48", "type": "image/png"},
                              {"src": "/big.png", "sizes": "192x192", "type": "image/png"},
                              {"src": "/wide.png", "sizes": "512x256", "type": "image/png"},
                              {"src": "/masked.png", "sizes": "1024x1024", "type": "image/png", "purpose": "maskable"},
                              {"src": "/anim.gif", "sizes": "999x999", "type": "image/gif"}]}
        routes = {"/": page('<title>Other</title><meta name="theme-color" content="#000000">'
                            '<link rel="manifest" href="/m/app.webmanifest"><link rel="icon" href="/fav.png" sizes="16x16">'),
                  "/m/app.webmanifest": ("application/manifest+json", json.dumps(manifest)),
                  "/small.png": ("image/png", png(48, GREEN)), "/big.png": ("image/png", png(192, RED)),
                  "/wide.png": ("image/png", png(512, GREEN, 256)), "/masked.png": ("image/png", png(64, BLUE)),
                  "/fav.png": ("image/png", png(16, GREEN))}
        with FixtureServer(0, routes=routes) as srv:
            origin = f"http://127.0.0.1:{srv.port}"
            status, err, window, shell, files = self.generate(origin + "/")
        self.assertEqual(status, 0, err)
        self.assertEqual(shell["productName"], "Team Chat")
        self.assertEqual(shell["identifier"], "com.vesk.team-chat")
        self.assertEqual(shell["bundle"]["desktopEntry"]["comment"], "Talk with your team")
        self.assertEqual(shell["bundle"]["themeColor"], "#aabbcc")
        self.assertEqual(window["url"], origin + "/app/?source=pwa")
        self.assertEqual(window["internal_url_regex"], "^" + re.escape(origin + "/app/"))
        self.assertTrue(window["fullscreen"])
        self.assertEqual(files, ["icon.png", "shell.json", "vesk.json"])
        with open(os.path.join(self.out, "icon.png"), "rb") as f:
            self.assertEqual(f.read(), png(192, RED))
        self.assertIn("from the site: name 'Team Chat'", err)
        self.assertIn(f"icon {origin}/big.png", err)

    def test_without_a_manifest_the_page_gives_name_description_icon_and_colour(self):
        routes = {"/inbox": page('<title> Mail &amp; More </title><meta name="description" content="Your mail">'
                                 '<meta name="theme-color" content="#123" media="(prefers-color-scheme: dark)">'
                                 '<meta name="theme-color" content="#336699">'
                                 '<link rel="icon" href="/fav.ico">'
                                 '<link rel="apple-touch-icon" href="/touch.png">'),
                  "/fav.ico": ("image/x-icon", b"\0\0\1\0"), "/touch.png": ("image/png", png(180, BLUE))}
        with FixtureServer(0, routes=routes) as srv:
            url = f"http://127.0.0.1:{srv.port}/inbox"
            status, err, window, shell, files = self.generate(url)
        self.assertEqual(status, 0, err)
        self.assertEqual((shell["productName"], shell["bundle"]["desktopEntry"]["comment"]), ("Mail & More", "Your mail"))
        self.assertEqual(shell["bundle"]["themeColor"], "#336699")
        self.assertEqual((window["url"], window["internal_url_regex"], window["fullscreen"]), (url, "", False))
        self.assertEqual(pixels_of(os.path.join(self.out, "icon.png"))[1], BLUE)

    def test_an_icon_only_meant_to_be_masked_is_padded(self):
        manifest = {"name": "Masked", "icons": [{"src": "/m.png", "sizes": "256x256", "purpose": "maskable"}]}
        routes = {"/": page('<link rel="manifest" href="/m.json">'),
                  "/m.json": ("application/json", json.dumps(manifest)), "/m.png": ("image/png", png(256, RED))}
        with FixtureServer(0, routes=routes) as srv:
            status, err, _, shell, files = self.generate(f"http://127.0.0.1:{srv.port}/")
        self.assertEqual(status, 0, err)
        self.assertEqual(shell["bundle"]["icon"], ["icon.svg"])
        corner, centre = pixels_of(os.path.join(self.out, "icon.svg"))
        self.assertEqual(corner[3], 0, "the corner of a padded icon is transparent")
        self.assertEqual(centre, RED)

    def test_flags_win_over_the_site(self):
        icon = os.path.join(self.tmp.name, "mine.png")
        with open(icon, "wb") as f:
            f.write(png(32, GREEN))
        manifest = {"name": "Site Name", "description": "site", "scope": "/app/", "start_url": "/app/",
                    "display": "fullscreen", "theme_color": "#ffffff",
                    "icons": [{"src": "/i.png", "sizes": "64x64", "type": "image/png"}]}
        routes = {"/": page('<link rel="manifest" href="/m.json">'), "/m.json": ("application/json", json.dumps(manifest)),
                  "/i.png": ("image/png", png(64, RED)), "/deep": page('<link rel="manifest" href="/m.json">')}
        with FixtureServer(0, routes=routes) as srv:
            origin = f"http://127.0.0.1:{srv.port}"
            status, err, window, shell, _ = self.generate(
                origin + "/deep", "--name", "Mine", "--comment", "mine", "--icon", icon, "--maximize",
                "--internal-url-regex", "^https://x/", "--theme-color", "#010203")
        self.assertEqual(status, 0, err)
        self.assertEqual((shell["productName"], shell["bundle"]["desktopEntry"]["comment"], shell["bundle"]["themeColor"]),
                         ("Mine", "mine", "#010203"))
        # A start address deeper than the site's root is the user's choice, and stays.
        self.assertEqual((window["url"], window["internal_url_regex"], window["fullscreen"], window["maximize"]),
                         (origin + "/deep", "^https://x/", False, True))
        with open(os.path.join(self.out, "icon.png"), "rb") as f:
            self.assertEqual(f.read(), png(32, GREEN))

    def test_a_site_that_cannot_be_read_leaves_the_flags_working(self):
        hold = threading.Event()

        def silent(handler):
            hold.wait(30)
        with FixtureServer(0, routes={"/": silent}) as srv:
            closed = FixtureServer(0)
            closed.start()
            closed_port = closed.port
            closed.stop()
            cases = [(f"http://127.0.0.1:{closed_port}/", "could not read the site"),
                     (f"http://127.0.0.1:{srv.port}/", "no answer within 1 s")]
            with unittest.mock.patch.object(gen, "SITE_TIMEOUT", 1):
                for url, line in cases:
                    with self.subTest(url=url):
                        status, err, _, shell, _ = self.generate(url, "--name", "Offline")
                        self.assertEqual(status, 0, err)
                        self.assertEqual(shell["productName"], "Offline")
                        self.assertIn(line, err)
                        self.assertEqual(len([x for x in err.splitlines() if "read the site" in x]), 1, err)
                        shutil.rmtree(self.out)
                        status, err, _, _, _ = self.generate(url)
                        self.assertEqual(status, 2)
                        self.assertIn("--name: not given, and the site gave no name", err)
                        self.assertFalse(os.path.exists(self.out))
            hold.set()

    def test_what_a_hostile_site_sends_is_capped_checked_or_ignored(self):
        secret = os.path.join(self.tmp.name, "secret.png")
        with open(secret, "wb") as f:
            f.write(png(64, GREEN))
        manifest = {"name": "H" * 5000, "start_url": "https://elsewhere.example/", "scope": "file:///",
                    "theme_color": "red; background: url(x)", "display": "kiosk",
                    "icons": [{"src": "file://" + secret, "sizes": "512x512", "type": "image/png"},
                              {"src": "/redirect-to-file", "sizes": "500x500", "type": "image/png"},
                              {"src": "/not-a-png", "sizes": "400x400", "type": "image/png"},
                              {"src": "/huge.png", "sizes": "300x300", "type": "image/png"},
                              {"src": "/ok.png", "sizes": "100x100", "type": "image/png"}]}

        def to_file(handler):
            handler.send_response(302)
            handler.send_header("Location", "file://" + secret)
            handler.send_header("Content-Length", "0")
            handler.end_headers()
        routes = {"/": page('<link rel="manifest" href="/m.json"><title>T</title>' + "<!-- pad -->" * 200000),
                  "/m.json": ("application/json", json.dumps(manifest)), "/redirect-to-file": to_file,
                  "/not-a-png": ("image/png", b"<html>no</html>"),
                  "/huge.png": ("image/png", png(300, RED) + b"\0" * (gen.ICON_CAP + 1)),
                  "/ok.png": ("image/png", png(100, BLUE))}
        with FixtureServer(0, routes=routes) as srv:
            origin = f"http://127.0.0.1:{srv.port}"
            status, err, window, shell, _ = self.generate(origin + "/", "--slug", "hostile")
            fetched = srv.requests
        self.assertEqual(status, 0, err)
        self.assertEqual(len(shell["productName"]), 100)
        self.assertEqual((window["url"], window["internal_url_regex"], window["fullscreen"]), (origin + "/", "", False))
        self.assertNotIn("themeColor", shell["bundle"])
        with open(os.path.join(self.out, "icon.png"), "rb") as f:
            self.assertEqual(f.read(), png(100, BLUE))
        self.assertIn("/redirect-to-file", fetched)


if __name__ == "__main__":
    unittest.main()
