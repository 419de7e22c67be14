"""The web process that runs the pages is confined by WebKit's bubblewrap sandbox: it sees a
file system of its own without the user's home folder. Where bubblewrap cannot run, the app
still starts and loads its page, and says in one line on standard error why pages run without
the sandbox."""
import os
import shutil
import subprocess
import sys
import unittest

from fixtures import REPORT_JS, app_path
from rig import Desktop, FixtureServer

NAME = "vesk-it-engine"
PORT = 18520
BWRAP = "/usr/bin/bwrap"
DBUS_PROXY = "/usr/bin/xdg-dbus-proxy"
SANDBOX_LINE = "[Vesk] Web pages run without a sandbox: "

PAGE = ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + """
addEventListener("load", () => report("loaded", location.href));
</script></head><body>sandboxed</body></html>""")


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            line = f.read()
    except OSError:
        return None
    return int(line[line.rindex(")") + 2:].split()[1])


def command_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def descendants(root):
    """Pids of every live process below root (bubblewrap may start its child in a session of
    its own, so the tree is followed by parent ids)."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            ppid = parent_of(int(name))
            if ppid is not None:
                children.setdefault(ppid, []).append(int(name))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(app):
    return [p for p in descendants(app.pid) if command_of(p).startswith("WebKitWebProces")]


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    return {k.decode(): v.decode() for k, v in pairs}


HERE = os.path.dirname(os.path.abspath(__file__))
# Another test's desktop, started meanwhile in a network namespace of its own (as ctest runs each
# test); it prints its display and lives until its standard input closes.
NEIGHBOUR = f"""
import sys
sys.path.insert(0, {HERE!r})
from rig import Desktop
with Desktop() as desk:
    print(desk.display, flush=True)
    sys.stdin.read()
"""


def sandbox_lines(app):
    return [line for line in app.stderr_text().splitlines() if "sandbox" in line.lower()]


class Confinement(unittest.TestCase):
    def test_the_web_process_has_its_own_mounts_without_the_home_folder(self):
        with FixtureServer(PORT, routes={"/index.html": PAGE}) as srv, Desktop() as desk:
            secret = os.path.join(desk.home, "secret.txt")
            with open(secret, "w") as f:
                f.write("not for pages\n")
            with desk.launch(app_path(NAME)) as app:
                srv.wait_report("loaded", 60)
                webs = web_processes(app)
                self.assertTrue(webs, "no WebKitWebProcess below the app")
                own = os.readlink(f"/proc/{app.pid}/ns/mnt")
                for web in webs:
                    self.assertNotEqual(os.readlink(f"/proc/{web}/ns/mnt"), own,
                                        f"web process {web} shares the app's mount namespace")
                    # What the web process would open by that path: nothing there.
                    self.assertFalse(os.path.exists(f"/proc/{web}/root{secret}"),
                                     f"web process {web} sees {secret}")
                # The same look through the app's own root does find the file.
                self.assertTrue(os.path.exists(f"/proc/{app.pid}/root{secret}"))
                # Nothing on standard error: no sandbox line, and no warning from the web process
                # about an accessibility bus the desktop does not have (NO_AT_BRIDGE=1).
                self.assertEqual(app.stderr_text(), "")

    def test_the_web_process_reaches_its_own_desktops_display(self):
        """In its own network namespace the web process reaches X only through the socket file
        /tmp/.X11-unix/X<n>, which every desktop on the machine shares; another desktop started
        meanwhile must not take it over."""
        if os.geteuid() != 0 or not shutil.which("nsenter"):
            self.skipTest("needs root and nsenter(1) to look from inside the web process's namespaces")
        with FixtureServer(PORT, routes={"/index.html": PAGE}) as srv, Desktop() as desk, \
                desk.launch(app_path(NAME)) as app:
            srv.wait_report("loaded", 60)
            webs = web_processes(app)
            self.assertTrue(webs, "no WebKitWebProcess below the app")
            neighbour = subprocess.Popen(
                [sys.executable, os.path.join(HERE, "rig", "own_network.py"), sys.executable, "-c", NEIGHBOUR],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                other = neighbour.stdout.readline().strip()
                self.assertTrue(other, "the other desktop did not start")
                self.assertNotEqual(other, desk.display)
                mark = os.path.basename(desk.tmp)
                desk._run(["xprop", "-root", "-f", "_VESK_DESKTOP", "8s", "-set", "_VESK_DESKTOP", mark])
                for web in webs:
                    display = environment_of(web)["DISPLAY"]
                    self.assertEqual(display, desk.display)
                    # The socket file the web process sees is the one at that path on the machine
                    # now (its sandbox binds the file that was there when it started) ...
                    path = "/tmp/.X11-unix/X" + display[1:]
                    inside, outside = os.stat(f"/proc/{web}/root{path}"), os.stat(path)
                    self.assertEqual((inside.st_dev, inside.st_ino), (outside.st_dev, outside.st_ino),
                                     f"web process {web} sees another {path}")
                    # ... and an X client in its network namespace reaches this desktop by that name.
                    seen = subprocess.run(
                        ["nsenter", "-t", str(web), "-n", "xprop", "-display", display, "-root", "_VESK_DESKTOP"],
                        capture_output=True, text=True, timeout=30)
                    self.assertIn(f'"{mark}"', seen.stdout, f"web process {web} on {display}: {seen.stderr}")
            finally:
                neighbour.stdin.close()
                neighbour.wait(30)


class WithoutBubblewrap(unittest.TestCase):
    """Each case runs the app in a mount namespace of its own in which one of the programs
    WebKit needs for the sandbox (at its fixed path) is replaced."""

    FAILING_BWRAP = ("#!/bin/sh\n"
                     "echo 'bwrap: No permissions to create a new namespace, likely because the kernel does not "
                     "allow non-privileged user namespaces.' >&2\n"
                     "exit 1\n")

    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare(1) to replace a program in a private mount namespace")

    def launch_with(self, desk, target, content, mode):
        replacement = os.path.join(desk.tmp, "replacement-" + os.path.basename(target))
        with open(replacement, "w") as f:
            f.write(content)
        os.chmod(replacement, mode)
        script = 'mount --bind "$1" "$2" && exec "$3"'
        return desk.launch(shutil.which("unshare"), ["--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                       replacement, target, app_path(NAME)])

    def test_the_app_starts_without_the_sandbox_and_says_why(self):
        cases = (
            # (what, program replaced, its replacement, mode, the reason the line gives)
            ("bubblewrap missing", BWRAP, "", 0o644, "bubblewrap is not installed"),
            ("bubblewrap without namespaces", BWRAP, self.FAILING_BWRAP, 0o755,
             "bubblewrap cannot run here: bwrap: No permissions to create a new namespace"),
            ("xdg-dbus-proxy missing", DBUS_PROXY, "", 0o644, "xdg-dbus-proxy is not installed"),
        )
        for what, target, content, mode, reason in cases:
            with self.subTest(what), FixtureServer(PORT, routes={"/index.html": PAGE}) as srv, \
                    Desktop() as desk, self.launch_with(desk, target, content, mode) as app:
                srv.wait_report("loaded", 60)
                desk.wait_for_window(app)
                self.assertTrue(app.running())
                lines = sandbox_lines(app)
                self.assertEqual(len(lines), 1, app.stderr_text())
                self.assertTrue(lines[0].startswith(SANDBOX_LINE + reason), lines[0])
                # The pages run unconfined then: the web process shares the app's mounts.
                webs = web_processes(app)
                self.assertTrue(webs)
                own = os.readlink(f"/proc/{app.pid}/ns/mnt")
                self.assertEqual({os.readlink(f"/proc/{w}/ns/mnt") for w in webs}, {own})


if __name__ == "__main__":
    unittest.main()
