"""A private headless Wayland desktop (weston + session bus) for one test.

``WaylandDesktop`` is :class:`Desktop` with weston's headless back end in place of Xvfb: the
same private HOME, runtime folder (0700) and session bus, and programs started with
``GDK_BACKEND=wayland`` and no ``DISPLAY``, so GTK cannot fall back to X11.  weston is its own
window manager (its desktop shell), so there is nothing more to start for one.

The X11 helpers of :class:`Desktop` (window ids, xdotool, xprop) do not apply here.  What a
test sees of the app's windows is what the app asked of the compositor: programs are started
with ``WAYLAND_DEBUG=1``, which makes libwayland log every request and event on stderr, and
:meth:`WaylandDesktop.requests` / :meth:`WaylandDesktop.toplevels` read that log.
"""

import os
import re
import select
import socket
import subprocess

from ._proc import spawn, wait_for
from .desktop import Desktop, _read_text, _tail

__all__ = ["WaylandDesktop", "MutterDesktop"]

SOCKET_NAME = "wayland-vesk"

# No panel (the work area is the whole output), no input-method helper, never idle.
_WESTON_INI = """[core]
idle-time=0
[shell]
panel-position=none
locking=false
[input-method]
path=/bin/true
"""

# "[1234567.890]  -> xdg_toplevel@14.set_app_id("com.vesk.x")": one request the app sent (the
# time, in milliseconds, is padded with spaces to seven digits).
_REQUEST = re.compile(r"^\[\s*[\d.]+\]\s+-> (\w+)@(\d+)\.(\w+)\((.*)\)\s*$", re.M)


class WaylandDesktop(Desktop):
    """Context manager for a private headless weston, session bus and home directory.

    ``with WaylandDesktop() as d: app = d.launch(binary, [...])``

    Attributes once entered are those of :class:`Desktop`, with ``wayland_display`` (the
    socket's name in ``runtime_dir``) in place of ``display``.
    """

    def __init__(self, lang="en_US.UTF-8", screen=(1600, 1000), startup_timeout=15):
        super().__init__(window_manager=False, lang=lang, screen=screen, startup_timeout=startup_timeout)
        self.wayland_display = None

    def _start_display(self):
        self.env.update({"GDK_BACKEND": "wayland", "XDG_SESSION_TYPE": "wayland"})
        self.env.pop("DISPLAY", None)
        config = os.path.join(self.tmp, "weston.ini")
        with open(config, "w") as f:
            f.write(_WESTON_INI)
        log_path = os.path.join(self.logs, "weston.log")
        with self._log("weston.log") as log:
            proc = self._track("weston", spawn(
                ["weston", "--backend=headless-backend.so", f"--socket={SOCKET_NAME}",
                 f"--config={config}", f"--width={self.screen[0]}", f"--height={self.screen[1]}",
                 "--idle-time=0"],
                env=self.env, stdout=log, stderr=log))
        self._wait_listening("weston", proc, log_path)

    def _wait_listening(self, name, proc, log_path):
        """Waits until the compositor ``proc`` listens on its socket, then points the programs
        started on this desktop at it."""
        path = os.path.join(self.runtime_dir, SOCKET_NAME)

        # The compositor binds and listens on its socket in one step, after its back end is up;
        # a client that connects is served once the compositor's loop runs.
        def listening():
            if proc.poll() is not None:
                raise RuntimeError(f"{name} exited with {proc.returncode}:\n" + _tail(_read_text(log_path)))
            if not os.path.exists(path):
                return False
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                try:
                    s.connect(path)
                except OSError:
                    return False
            return True
        wait_for(listening, self.startup_timeout, what=f"{name} to listen on its socket")
        self.wayland_display = SOCKET_NAME
        self.env["WAYLAND_DISPLAY"] = SOCKET_NAME

    def _start_window_manager(self):
        pass  # weston's desktop shell manages the windows

    def launch(self, binary, args=(), extra_env=None, cwd=None, wayland_debug=True):
        """:meth:`Desktop.launch`, with ``WAYLAND_DEBUG=1`` unless ``wayland_debug`` is false."""
        env = {"WAYLAND_DEBUG": "1"} if wayland_debug else {}
        env.update(extra_env or {})
        return super().launch(binary, args, extra_env=env, cwd=cwd)

    # -- what the app asked of the compositor -------------------------------

    @staticmethod
    def requests(app, interface, request=None):
        """The requests ``app`` sent on objects of ``interface`` so far, in order, as
        ``(request, arguments text)`` pairs; only those named ``request`` when given."""
        return [(m.group(3), m.group(4)) for m in _REQUEST.finditer(app.stderr_text())
                if m.group(1) == interface and (request is None or m.group(3) == request)]

    @staticmethod
    def toplevels(app):
        """How many top-level windows ``app`` has on the screen now: xdg_toplevel objects it
        made and has not destroyed (GTK makes one each time it shows a window, and destroys it
        when it hides the window)."""
        live = set()
        for m in _REQUEST.finditer(app.stderr_text()):
            interface, number, request, args = m.groups()
            if interface == "xdg_surface" and request == "get_toplevel":
                made = re.search(r"new id xdg_toplevel@(\d+)", args)
                if made:
                    live.add(made.group(1))
            elif interface == "xdg_toplevel" and request == "destroy":
                live.discard(number)
        return len(live)

    def wait_toplevels(self, app, count, timeout=20):
        """Wait until ``app`` has ``count`` top-level windows shown; fails at once (with its
        stderr) if the app exits first."""
        def check():
            if self.toplevels(app) == count:
                return True
            if not app.running():
                raise AssertionError(f"{os.path.basename(app.argv[0])} exited with {app.returncode}; stderr:\n"
                                     + _tail(app.stderr_text()))
            return False
        wait_for(check, timeout, what=f"{count} top-level window(s) of pid {app.pid}")


class Launcher:
    """The launcher window of :meth:`MutterDesktop.launcher` (rig/wayland_launcher.py)."""

    def __init__(self, proc):
        self.proc = proc

    def _ask(self, command, timeout=20):
        """Sends one command and returns its answer line (one answer a command, in order)."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else ""
        if not line:
            state = "exited" if self.proc.poll() is not None else "did not answer"
            raise AssertionError(f"the launcher {state} on {command!r}")
        return line.strip()

    def focus(self):
        """Shows the launcher's window and waits until it has the keyboard focus."""
        if self._ask("focus") != "active":
            raise AssertionError("the launcher's window did not get the focus")

    def token(self):
        """An activation token mutter hands out for a key press in the focused launcher."""
        answer = self._ask("token")
        if not answer.startswith("token "):
            raise AssertionError(f"no activation token: {answer!r}")
        return answer.split(" ", 1)[1]

    def keys(self, *codes):
        """Presses the evdev key codes together (a shortcut) on the desktop's keyboard."""
        self._ask("keys " + " ".join(str(c) for c in codes))

    def move(self, dx, dy):
        """Moves the desktop's pointer by ``dx``, ``dy`` pixels; it stops at the screen's edges."""
        self._ask(f"move {dx} {dy}")

    def click(self):
        """Presses and releases the pointer's left button where the pointer is."""
        self._ask("click")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class MutterDesktop(WaylandDesktop):
    """:class:`WaylandDesktop` on mutter's headless back end in place of weston.

    mutter implements xdg_activation_v1 with focus-stealing prevention: a window is focused on
    request only with a token the compositor handed out for a recent user action, and a minimized
    window comes back when it is activated.  Its seat has a keyboard and a pointer only while a
    remote-desktop session uses them: :meth:`launcher` starts a program that does, and hands out
    tokens.
    """

    def _start_display(self):
        self.env.update({"GDK_BACKEND": "wayland", "XDG_SESSION_TYPE": "wayland"})
        self.env.pop("DISPLAY", None)
        # mutter offers its remote-desktop service on the session bus, so the bus comes first.
        super()._start_dbus()
        log_path = os.path.join(self.logs, "mutter.log")
        with self._log("mutter.log") as log:
            proc = self._track("mutter", spawn(
                ["mutter", "--wayland", "--headless", "--no-x11", f"--wayland-display={SOCKET_NAME}",
                 f"--virtual-monitor={self.screen[0]}x{self.screen[1]}"],
                env=self.env, stdout=log, stderr=log))
        self._wait_listening("mutter", proc, log_path)
        self.wait_bus_name("org.gnome.Mutter.RemoteDesktop")

    def _start_dbus(self):
        pass  # started with the display

    def launcher(self):
        """Starts the launcher window's program (see rig/wayland_launcher.py): a :class:`Launcher`."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wayland_launcher.py")
        with self._log("launcher.log") as log:
            proc = subprocess.Popen(["/usr/bin/python3", script], env=self.env, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=log, text=True, start_new_session=True)
        self._sids.add(proc.pid)
        return Launcher(proc)
