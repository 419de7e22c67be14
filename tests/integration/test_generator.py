"""The generator's flags: which sets make a configuration, which are refused (naming the flag),
and that a refused set writes nothing. Builds nothing; the app's own configuration check comes
from the test build (VESK_CONFIG_CHECK)."""
import contextlib
import importlib.machinery
import importlib.util
import io
import json
import os
import stat
import subprocess
import tempfile
import unittest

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
            status = gen.main([URL, "--name", "Example Mail", "--out", self.out, "--config-only",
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


if __name__ == "__main__":
    unittest.main()
