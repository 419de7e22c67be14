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
import socket

from ._proc import spawn, wait_for
from .desktop import Desktop, _read_text, _tail

__all__ = ["WaylandDesktop"]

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
        path = os.path.join(self.runtime_dir, SOCKET_NAME)

        # weston binds and listens on its socket in one step, after its back end is up; a
        # client that connects is served once weston's loop runs, with the shell loaded.
        def listening():
            if proc.poll() is not None:
                raise RuntimeError(f"weston exited with {proc.returncode}:\n" + _tail(_read_text(log_path)))
            if not os.path.exists(path):
                return False
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                try:
                    s.connect(path)
                except OSError:
                    return False
            return True
        wait_for(listening, self.startup_timeout, what="weston to listen on its socket")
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
