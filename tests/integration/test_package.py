"""The Debian packages the generator builds (package.build makes two, for two loopback sites):
their contents and fields, their desktop entry, and, as root, the installed apps running side
by side from their installed paths."""
import configparser
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from fixtures import REPORT_JS
from rig import Desktop, FixtureServer

PACKAGES = os.environ.get("VESK_TEST_PACKAGES") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build-tests", "tests", "integration", "packages")

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


class Site:
    def __init__(self, key, name, slug, port, comment=None, maintainer="Vesk packager <packager@vesk.invalid>"):
        self.key, self.name, self.port = key, name, port
        self.comment = comment or f"{name} as a desktop app"
        self.maintainer = maintainer
        self.package = self.binary = f"vesk-{slug}"
        self.app_id = f"com.vesk.{slug}"
        self.path = f"/usr/bin/{self.binary}"

    @property
    def deb(self):
        folder = os.path.join(PACKAGES, self.key)
        debs = [f for f in os.listdir(folder) if f.endswith(".deb")] if os.path.isdir(folder) else []
        if len(debs) != 1:
            raise unittest.SkipTest(f"no package in {folder} (run the package.build test first)")
        return os.path.join(folder, debs[0])


ALPHA = Site("alpha", "Pkgtest Alpha", "pkgtest-alpha", 18480)
# Alpha is built with neither --maintainer nor DEBFULLNAME/DEBEMAIL (see package.cmake): it has the
# placeholder maintainer. Beta has texts that CMake code or a shell would evaluate or split.
BETA = Site("beta", "Pkgtest Beta", "pkgtest-beta", 18481,
            comment='Mail $ENV{HOME} ${CMAKE_COMMAND} "quoted" a;b back\\slash @PROJECT_NAME@',
            # As typed, in the quoted form mail addresses take for a name with ';', '"' and '\\'.
            maintainer='"Jo \\"Q\\" $HOME; x\\\\y" <jo@example.com>')


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], check=True, capture_output=True, text=True).stdout


def relations(field):
    """A Depends or Recommends field as a list of alternatives, each a list of package names."""
    return [[alt.strip().split(" ")[0] for alt in group.split("|")] for group in field.split(",") if group.strip()]


def readme_packaging():
    """(the dictionary packages, the recommended packages) as the README's packaging paragraph
    names them."""
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md"), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    match = re.search(r"on a Hunspell dictionary \((.*?)\), and recommends (.*?) for calls", text)
    if not match:
        raise AssertionError("the README no longer states the package's dictionary and recommends")
    return re.findall(r"`([^`]+)`", match.group(1)), re.findall(r"`([^`]+)`", match.group(2))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


class PackageContents(unittest.TestCase):
    def test_fields_name_the_app_and_its_runtime_dependencies(self):
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                              text=True).stdout.strip()
        for site in (ALPHA, BETA):
            with self.subTest(site=site.key):
                fields = {k: dpkg_deb("-f", site.deb, k).strip()
                          for k in ("Package", "Version", "Architecture", "Depends", "Recommends",
                                    "Installed-Size", "Description", "Maintainer")}
                self.assertEqual(fields["Package"], site.package)
                # The generator's texts as typed, not evaluated as CMake code.
                summary, *extended = fields["Description"].splitlines()
                self.assertEqual(summary, site.comment)
                # The extended description names the site.
                extended = " ".join(line.strip() for line in extended)
                self.assertIn(f"http://127.0.0.1:{site.port}/index.html", extended)
                self.assertEqual(fields["Maintainer"], site.maintainer)
                self.assertEqual(fields["Version"], "1.0.0")
                self.assertEqual(fields["Architecture"], arch)
                depends = {d.strip().split(" ")[0] for d in fields["Depends"].replace("|", ",").split(",")}
                for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "hicolor-icon-theme",
                               "hunspell-dictionary", "bubblewrap", "xdg-dbus-proxy"):
                    self.assertIn(needed, depends, fields["Depends"])
                # The README's dictionary (the one it names, or any other) and what it recommends.
                dictionary, recommended = readme_packaging()
                self.assertEqual(dictionary, ["hunspell-en-us"])
                self.assertIn(["hunspell-en-us", "hunspell-dictionary"], relations(fields["Depends"]))
                self.assertEqual(sorted(sum(relations(fields["Recommends"]), [])), sorted(recommended))
                self.assertTrue(fields["Installed-Size"].isdigit(), fields)

    def test_contents_desktop_entry_and_icons(self):
        for site in (ALPHA, BETA):
            with self.subTest(site=site.key), tempfile.TemporaryDirectory() as root:
                listing = dpkg_deb("-c", site.deb)
                files = {line.split()[-1].lstrip(".") for line in listing.splitlines()
                         if not line.startswith("d")}
                desktop = f"/usr/share/applications/{site.app_id}.desktop"
                icons = {f"/usr/share/icons/hicolor/{n}x{n}/apps/{site.app_id}.png" for n in ICON_SIZES}
                doc = f"/usr/share/doc/{site.package}"
                self.assertEqual(files, {site.path, desktop, f"/usr/share/icons/hicolor/scalable/apps/{site.app_id}.svg",
                                         f"/usr/share/metainfo/{site.app_id}.metainfo.xml",
                                         f"/usr/share/man/man1/{site.binary}.1.gz",
                                         f"{doc}/copyright", f"{doc}/changelog.gz"}
                                 | icons)

                dpkg_deb("-x", site.deb, root)
                self.assertTrue(os.access(root + site.path, os.X_OK))
                for n in ICON_SIZES:
                    self.assertEqual(png_size(root + f"/usr/share/icons/hicolor/{n}x{n}/apps/{site.app_id}.png"),
                                     (n, n))

                check = subprocess.run(["desktop-file-validate", root + desktop], capture_output=True, text=True)
                self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
                entry = configparser.ConfigParser(interpolation=None)
                entry.optionxform = str
                entry.read(root + desktop, encoding="utf-8")
                e = entry["Desktop Entry"]
                self.assertEqual(
                    {k: e.get(k) for k in ("Type", "Name", "Exec", "Icon", "StartupWMClass", "Categories",
                                           "X-GNOME-UsesNotifications", "Comment")},
                    {"Type": "Application", "Name": site.name, "Exec": site.binary, "Icon": site.app_id,
                     "StartupWMClass": site.app_id, "Categories": "Network;", "X-GNOME-UsesNotifications": "true",
                     # Desktop entries escape a backslash as two.
                     "Comment": site.comment.replace("\\", "\\\\")})
                # A desktop action for the toggle switch: a launcher's menu offers it, and a desktop's
                # keyboard settings can bind the same command.
                # Beta has more than one window: its launcher also offers a new one.
                self.assertEqual(e.get("Actions"), "toggle;new-window;" if site is BETA else "toggle;")
                action = entry["Desktop Action toggle"]
                self.assertEqual((action.get("Name"), action.get("Exec")), ("Show or Hide", f"{site.binary} --toggle"))
                if site is BETA:
                    action = entry["Desktop Action new-window"]
                    self.assertEqual((action.get("Name"), action.get("Exec")),
                                     ("New Window", f"{site.binary} --new-window"))
                else:
                    self.assertNotIn("Desktop Action new-window", entry)


class DebianChecks(unittest.TestCase):
    """The packages pass Debian's own checks: lintian (default profile) and the AppStream validator."""

    def test_lintian_reports_no_errors_or_warnings(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian not installed (tools/install-deps.sh --tests)")
        for site in (ALPHA, BETA):
            with self.subTest(site=site.key):
                res = subprocess.run(["lintian", site.deb], capture_output=True, text=True)
                faults = [line for line in (res.stdout + res.stderr).splitlines()
                          if line.startswith(("E:", "W:"))]
                self.assertEqual(faults, [], "\n".join(faults))

    def test_metainfo_and_documents(self):
        if not shutil.which("appstreamcli"):
            self.skipTest("appstreamcli not installed (tools/install-deps.sh --tests)")
        for site in (ALPHA, BETA):
            with self.subTest(site=site.key), tempfile.TemporaryDirectory() as root:
                dpkg_deb("-x", site.deb, root)
                metainfo = f"{root}/usr/share/metainfo/{site.app_id}.metainfo.xml"
                res = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo],
                                     capture_output=True, text=True)
                self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
                with open(metainfo, encoding="utf-8") as f:
                    text = f.read()
                for part in (f"<id>{site.app_id}</id>", f'<launchable type="desktop-id">{site.app_id}.desktop',
                             f'<url type="homepage">http://127.0.0.1:{site.port}/index.html</url>',
                             '<release version="1.0.0"'):
                    self.assertIn(part, text)
                # Beta was given a brand colour; Alpha none, and its metadata names none.
                branding = re.findall(r'<color type="primary"[^>]*>([^<]*)</color>', text)
                self.assertEqual(branding, ["#1a2b3c"] if site is BETA else [])

                with gzip.open(f"{root}/usr/share/doc/{site.package}/changelog.gz", "rt", encoding="utf-8") as f:
                    changelog = f.read()
                self.assertTrue(changelog.startswith(f"{site.package} (1.0.0) "), changelog)
                self.assertIn(f" -- {site.maintainer}  ", changelog)
                man = subprocess.run(["man", "-l", "-P", "cat", f"{root}/usr/share/man/man1/{site.binary}.1.gz"],
                                     capture_output=True, text=True, env={**os.environ, "MANWIDTH": "200"})
                self.assertEqual(man.returncode, 0, man.stderr)
                for part in (site.binary, ".window-state.json", "Downloads"):
                    self.assertIn(part, man.stdout)


def site_page(site):
    """Reports the cookies the page's session already holds, then logs in (sets a cookie)."""
    return ("text/html", f"""<!doctype html><html><head><meta charset="utf-8"><title>{site.key}</title>
<script>{REPORT_JS}
report("cookies", document.cookie).then(() => {{
  document.cookie = "login={site.key}; max-age=3600; path=/";
  return report("logged-in", document.cookie);
}});
</script></head><body><p>{site.key}</p></body></html>""")


class InstalledApps(unittest.TestCase):
    """dpkg -i into this machine, as CI does (root); removed again at the end."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing the packages with dpkg -i needs root (CI runs as root)")
        if not shutil.which("dpkg"):
            raise unittest.SkipTest("dpkg not found")
        debs = [ALPHA.deb, BETA.deb]
        res = subprocess.run(["dpkg", "-i", *debs], capture_output=True, text=True)
        if res.returncode != 0:
            subprocess.run(["dpkg", "-r", ALPHA.package, BETA.package], capture_output=True)
            raise AssertionError(f"dpkg -i failed ({res.returncode}):\n{res.stdout}{res.stderr}")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["dpkg", "-r", ALPHA.package, BETA.package], capture_output=True)

    def wm_class(self, desk, wid):
        out = desk._run(["xprop", "-id", str(wid), "WM_CLASS"]).stdout.decode()
        # WM_CLASS(STRING) = "instance", "class"
        return [part.strip().strip('"') for part in out.split("=", 1)[1].split(",")]

    def test_installed_app_shows_its_page_under_one_identity(self):
        with FixtureServer(ALPHA.port, routes={"/index.html": site_page(ALPHA)}) as srv, \
                Desktop() as desk, desk.launch(ALPHA.path) as app:
            self.assertEqual(srv.wait_report("cookies"), "")
            self.assertEqual(srv.wait_report("logged-in"), "login=alpha")
            wid = desk.wait_for_window(app)
            # The class part of WM_CLASS is the desktop entry's StartupWMClass and the
            # single-instance name on the session bus.
            self.assertEqual(self.wm_class(desk, wid), [ALPHA.binary, ALPHA.app_id])
            desk.activate_app(ALPHA.app_id)
            self.assertEqual(app.stderr_text(), "")

    def test_two_apps_run_side_by_side_with_their_own_data(self):
        with FixtureServer(ALPHA.port, routes={"/index.html": site_page(ALPHA)}) as srv_a, \
                FixtureServer(BETA.port, routes={"/index.html": site_page(BETA)}) as srv_b, \
                Desktop() as desk:
            with desk.launch(ALPHA.path) as alpha:
                self.assertEqual(srv_a.wait_report("logged-in"), "login=alpha")
                with desk.launch(BETA.path) as beta:
                    # Both sites are on 127.0.0.1: one shared cookie store would show alpha's login.
                    self.assertEqual(srv_b.wait_report("cookies"), "")
                    self.assertEqual(srv_b.wait_report("logged-in"), "login=beta")
                    wid_a, wid_b = desk.wait_for_window(alpha), desk.wait_for_window(beta)
                    self.assertNotEqual(wid_a, wid_b)

                    # A second launch of alpha hands over to the running alpha, not to beta.
                    again = desk.launch(ALPHA.path)
                    self.assertEqual(again.wait_exit(20), 0)
                    self.assertTrue(alpha.running() and beta.running())
                    self.assertEqual([p for p in srv_a.requests if p == "/index.html"], ["/index.html"])
                    beta.terminate()
                alpha.terminate()

            for site in (ALPHA, BETA):
                with self.subTest(site=site.key):
                    state = os.path.join(desk.data_home, site.app_id, ".window-state.json")
                    self.assertTrue(os.path.exists(state), state)
                    self.assertTrue(os.path.isdir(os.path.join(desk.data_home, site.binary)))
