"""A private headless desktop (Xvfb + session bus + optional openbox) for one test.

Geometry conventions (measured with openbox 3.6 on Xvfb):

* ``window_geometry(wid)`` -> ``(x, y, width, height)`` where x, y is the
  top-left corner of the window *including* the window manager's frame, and
  width, height is the size of the *client area* (what GTK draws, without the
  title bar).  These are the numbers ``gtk_window_get_position`` /
  ``gtk_window_get_size`` report and ``gtk_window_move`` /
  ``gtk_window_resize`` take, and the numbers ``move_resize`` takes, so after
  ``move_resize(wid, 100, 80, 800, 600)`` ``window_geometry(wid)`` is
  ``(100, 80, 800, 600)``.
* ``client_geometry(wid)`` is the client area alone, in root coordinates.
* ``frame_geometry(wid)`` is the whole rectangle the user sees, decorations
  included (with openbox's default theme: 1 px left/right, 20 px title bar,
  5 px bottom handle).

Without a window manager there is no frame, and the three agree.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from . import x_display
from ._proc import kill_sessions, session_members, spawn, stop_process, wait_for

__all__ = ["Desktop", "App", "WindowEvents", "WindowGone", "SanitizerReport"]

SCREEN = (1600, 1000)

# Variables passed through from the test's own environment to the programs
# started on the desktop; everything else is built from scratch so that the
# host (a real session bus, a real display, the developer's HOME) never leaks in.
_PASS_THROUGH = ("PATH", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                 "TSAN_OPTIONS", "MSAN_OPTIONS", "LLVM_PROFILE_FILE")

_DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <!-- No service directories on purpose: nothing installed on the host
       (portals, the accessibility bus, a notification daemon) may be
       activated behind a test's back. -->
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# One desktop, the stock theme, and no key bindings other than Alt+F4, so
# that openbox grabs no key a test (or the app's global hotkey) wants to use.
_OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout></theme>
  <desktops><number>1</number><firstdesk>1</firstdesk></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse>
    <dragThreshold>1</dragThreshold>
    <doubleClickTime>500</doubleClickTime>
    <context name="Frame">
      <mousebind button="A-Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="A-Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
</openbox_config>
"""


_LOCALE_CACHE = os.path.join(tempfile.gettempdir(), "vesk-test-locales")
_locale_dirs = {}


def _available_locales():
    try:
        out = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return set()
    return {_normalize_locale(n) for n in out.split()}


def _normalize_locale(name):
    return name.lower().replace("utf-8", "utf8")


def _locale_dir(lang):
    """A directory for LOCPATH that holds ``lang`` compiled, or None.

    None when the C library has the locale already, or it cannot be built
    here.  Built locales are kept in a cache shared by all runs on the
    machine (about 2 s to build once, 3 MB each).
    """
    if lang in _locale_dirs:
        return _locale_dirs[lang]
    result = None
    m = re.fullmatch(r"([A-Za-z]{2,3}_[A-Za-z]{2})\.(?i:utf-?8)", lang)
    if m and _normalize_locale(lang) not in _available_locales() and shutil.which("localedef"):
        final = os.path.join(_LOCALE_CACHE, lang)
        if not os.path.isfile(os.path.join(final, "LC_CTYPE")):
            os.makedirs(_LOCALE_CACHE, exist_ok=True)
            work = tempfile.mkdtemp(prefix=".build-", dir=_LOCALE_CACHE)
            try:
                subprocess.run(["localedef", "-i", m.group(1), "-f", "UTF-8",
                                os.path.join(work, lang)],
                               capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
                if os.path.isfile(os.path.join(work, lang, "LC_CTYPE")):
                    try:
                        os.rename(os.path.join(work, lang), final)
                    except OSError:
                        pass  # another run built it at the same time
            finally:
                shutil.rmtree(work, ignore_errors=True)
        if os.path.isfile(os.path.join(final, "LC_CTYPE")):
            result = _LOCALE_CACHE
    _locale_dirs[lang] = result
    return result


_SCREENSHOT = """
import sys
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
path, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:6])
pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
pixbuf.savev(path, "png", [], [])
"""


class SanitizerReport(AssertionError):
    """A program on the desktop wrote a sanitizer report (the test fails with it)."""


# The first line of a report: "==PID==ERROR: AddressSanitizer: ...", "==PID==ERROR:
# LeakSanitizer: ..." or UBSan's "file:line:col: runtime error: ...".
_SANITIZER_REPORT = re.compile(
    r"^(?:==\d+==ERROR: (?:AddressSanitizer|LeakSanitizer)\b|.*?:\d+:\d+: runtime error: )", re.M)


class _XvfbFailed(RuntimeError):
    """Xvfb ended or did not get ready on the display number it was given."""


class WindowGone(RuntimeError):
    """The X window asked about does not exist (any more)."""


def _tail(text, lines=40):
    return "\n".join(text.splitlines()[-lines:])


def _read_line_from_fd(fd, timeout, what, proc, log_path):
    """Read one line from ``fd`` (a pipe the child writes to), or fail clearly."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise RuntimeError(f"{what} did not start within {timeout:g} s:\n"
                               + _tail(_read_text(log_path)))
        ready, _, _ = select.select([fd], [], [], min(remaining, 0.1))
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                proc.wait(1)
                raise RuntimeError(f"{what} exited with {proc.returncode} before it was ready:\n"
                                   + _tail(_read_text(log_path)))
            data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


def _read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


class WindowEvents:
    """The structure and property events of one X window, in the order the X server sent them.

    Made by :meth:`Desktop.watch_window`; ``xev`` listens on the window.  Each event is a dict
    with ``type`` ("ConfigureNotify", "UnmapNotify", "PropertyNotify", ...), ``synthetic``,
    and where the event has them ``width``, ``height`` and ``atom`` (the property's name).
    Order is what this is for: the X server sends a window's events in the order things
    happened to it, whatever the load on the machine.
    """

    _SYNC_ATOM = "_VESK_RIG_SYNC"

    def __init__(self, desk, wid):
        self.desk = desk
        self.wid = wid
        self._events = []
        self._cond = threading.Condition()
        self._proc = None
        self._reader = None

    def __enter__(self):
        self._proc = self.desk._spawn_tool(
            ["stdbuf", "-oL", "xev", "-id", str(self.wid), "-event", "structure",
             "-event", "property"], stdout=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read, name=f"xev-0x{self.wid:x}", daemon=True)
        self._reader.start()
        try:
            # xev listens once it reports a change of the window; one made before it started
            # listening is never reported, so change the window until one is.
            def listening():
                self.desk._run(["xprop", "-id", str(self.wid), "-f", self._SYNC_ATOM, "32c",
                                "-set", self._SYNC_ATOM, "1"])
                with self._cond:
                    self._cond.wait_for(self._synced, 0.2)
                    return self._synced()
            wait_for(listening, what=f"xev to listen on window 0x{self.wid:x}")
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self._proc is not None:
            stop_process(self._proc, timeout=2)
            self._reader.join(5)
            self._proc.stdout.close()
            self._proc = None

    def _read(self):
        block = []
        for raw in iter(self._proc.stdout.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if line.strip():
                block.append(line)
                continue
            if block:
                self._add(block)
                block = []
        if block:
            self._add(block)

    def _add(self, block):
        head = block[0]
        m = re.match(r"(\w+) event, serial \d+, synthetic (YES|NO)", head)
        if not m:
            return
        text = " ".join(block)
        event = {"type": m.group(1), "synthetic": m.group(2) == "YES"}
        size = re.search(r"width (\d+), height (\d+)", text)
        if size:
            event["width"], event["height"] = int(size.group(1)), int(size.group(2))
        atom = re.search(r"atom 0x[0-9a-f]+ \(([^)]*)\)", text)
        if atom:
            event["atom"] = atom.group(1)
        with self._cond:
            self._events.append(event)
            self._cond.notify_all()

    def _synced(self):
        return any(e.get("atom") == self._SYNC_ATOM for e in self._events)

    def events(self):
        """The events so far (the rig's own sync event left out)."""
        with self._cond:
            return [e for e in self._events if e.get("atom") != self._SYNC_ATOM]

    def wait(self, predicate, timeout=10, what="an event"):
        """The first event (sync event included) for which ``predicate`` is true; waits for it."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for event in self._events:
                    if predicate(event):
                        return event
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"timed out after {timeout:g} s waiting for {what} on "
                                         f"window 0x{self.wid:x}; events: {self._events}")
                self._cond.wait(remaining)


class App:
    """A program started by :meth:`Desktop.launch`.

    It runs in a session of its own; :meth:`terminate` (also called when the
    ``with`` block or the Desktop ends) stops it and then kills whatever is
    left of that session, WebKit's helper processes included.
    """

    def __init__(self, proc, argv, stdout_path, stderr_path):
        self.proc = proc
        self.argv = list(argv)
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    @property
    def pid(self):
        return self.proc.pid

    @property
    def returncode(self):
        return self.proc.poll()

    def running(self):
        return self.proc.poll() is None

    def stdout_text(self):
        return _read_text(self.stdout_path)

    def stderr_text(self):
        return _read_text(self.stderr_path)

    def processes(self):
        """Pids of the app and of every process it started (web, network ...)."""
        return session_members([self.proc.pid])

    def sanitizer_report(self):
        """What AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer wrote on the
        app's stderr (in a build made with them), from the first line of the first report on
        (its first 100 lines and its last); "" when there is none."""
        text = self.stderr_text()
        m = _SANITIZER_REPORT.search(text)
        if not m:
            return ""
        # The head says what went wrong and where; a long leak report ends with its summary.
        lines = text[m.start():].splitlines()
        if len(lines) > 120:
            lines = lines[:100] + [f"... ({len(lines) - 101} more lines)"] + lines[-1:]
        return "\n".join(lines)

    def wait_exit(self, timeout=10):
        """Wait for the app to exit; its return code (negative for a signal).

        Raises AssertionError if it is still running after ``timeout`` s.
        """
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(
                f"{os.path.basename(self.argv[0])} (pid {self.pid}) still running after "
                f"{timeout:g} s; stderr:\n{_tail(self.stderr_text())}") from None

    def terminate(self, timeout=10):
        """SIGTERM, wait up to ``timeout`` s, then SIGKILL; also kills leftover
        child processes.  Returns the return code."""
        return stop_process(self.proc, timeout)

    def kill(self):
        """SIGKILL the app and everything it started, without a chance to clean up."""
        return stop_process(self.proc, 0, signal.SIGKILL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.terminate()

    def __repr__(self):
        return f"<App {os.path.basename(self.argv[0])} pid={self.pid} rc={self.proc.poll()}>"


class Desktop:
    """Context manager for a private X display, session bus and home directory.

    ``with Desktop(window_manager=True) as d: app = d.launch(binary, [...])``

    Attributes once entered: ``env`` (the environment for programs on this
    desktop), ``display`` (":N"), ``bus_address``, ``tmp``, ``home``,
    ``config_home``, ``data_home``, ``cache_home``, ``runtime_dir``,
    ``downloads``, ``screen`` ((width, height)).

    The temporary directory is removed on exit unless VESK_KEEP_TMP is set
    in the environment.  Every process started here (Xvfb, dbus-daemon,
    openbox, launched apps and their children) is killed on exit, whether the
    block ended normally or with an exception.

    ``lang`` becomes LANG (which also decides WebKit's Accept-Language).  A
    UTF-8 locale the C library lacks is compiled with localedef into a cache
    in the system temp dir and found through LOCPATH, so that GTK does not
    fall back to "C" with a warning.
    """

    def __init__(self, window_manager=False, lang="en_US.UTF-8", screen=SCREEN,
                 startup_timeout=15):
        self.window_manager = window_manager
        self.lang = lang
        self.screen = tuple(screen)
        self.startup_timeout = startup_timeout
        self.env = None
        self.tmp = None
        self.display = None
        self.bus_address = None
        self.apps = []
        self._services = {}  # name -> Popen, in start order
        self._sids = set()   # every session we created, for the final sweep
        self._app_count = 0
        self._old_sigterm = None
        self._display_lock = None
        self.leftovers = []

    # -- life cycle -------------------------------------------------------

    def __enter__(self):
        try:
            self._install_sigterm_handler()
            self._start()
        except BaseException:
            self._stop(raising=True)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self._stop(raising=exc_type is not None)

    def _install_sigterm_handler(self):
        # A run stopped with SIGTERM (timeout(1), a CI job being cancelled)
        # would otherwise leave no chance to kill what was started: turn it
        # into KeyboardInterrupt so the with-blocks unwind and the run stops.
        if threading.current_thread() is not threading.main_thread():
            return
        if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
            def on_sigterm(signum, frame):
                raise KeyboardInterrupt(f"signal {signum}")
            self._old_sigterm = signal.SIG_DFL
            signal.signal(signal.SIGTERM, on_sigterm)

    def _start(self):
        self.tmp = tempfile.mkdtemp(prefix="vesk-rig-")
        self.home = os.path.join(self.tmp, "home")
        self.config_home = os.path.join(self.home, ".config")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.cache_home = os.path.join(self.home, ".cache")
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        self.downloads = os.path.join(self.home, "Downloads")
        self.logs = os.path.join(self.tmp, "logs")
        for d in (self.config_home, self.data_home, self.cache_home, self.downloads,
                  self.logs):
            os.makedirs(d, exist_ok=True)
        os.mkdir(self.runtime_dir, 0o700)
        os.chmod(self.runtime_dir, 0o700)
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{self.downloads}"\n')

        env = {k: os.environ[k] for k in _PASS_THROUGH if k in os.environ}
        env.setdefault("PATH", "/usr/local/bin:/usr/bin:/bin")
        env.update({
            "HOME": self.home,
            "USER": os.environ.get("USER", "root"),
            "LOGNAME": os.environ.get("LOGNAME", os.environ.get("USER", "root")),
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "XDG_SESSION_TYPE": "x11",
            "LANG": self.lang,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "TMPDIR": self.tmp,
        })
        locale_dir = _locale_dir(self.lang)
        if locale_dir:
            env["LOCPATH"] = locale_dir
        self.env = env

        self._start_display()
        self._start_dbus()
        if self.window_manager:
            self._start_window_manager()

    def _log(self, name):
        return open(os.path.join(self.logs, name), "wb")

    def _start_display(self):
        self._start_xvfb()

    def _start_window_manager(self):
        self._start_openbox()

    def _track(self, name, proc):
        self._services[name] = proc
        self._sids.add(proc.pid)
        return proc

    def _start_xvfb(self):
        # A display number of its own on the whole machine (x_display.py): the socket file
        # /tmp/.X11-unix/X<n> is shared by every network namespace, and the sandboxed web
        # process reaches X only through it. -displayfd with that number tells when the server
        # is ready; it listens on the socket file as well as on the abstract socket.
        tried = []
        number = None
        try:
            while number is None:
                lock = x_display.claim(skip=[t.number for t in tried])
                tried.append(lock)
                try:
                    number = self._try_xvfb(lock.number)
                except _XvfbFailed:
                    # Another X server without a lock file holds that number here: the next one.
                    if len(tried) >= 5:
                        raise
        finally:
            for other in tried:
                if other is not lock or number is None:
                    other.release()
        self._display_lock = lock
        if int(number) != lock.number or not os.path.exists(x_display.socket_path(lock.number)):
            raise RuntimeError(f"Xvfb :{lock.number} has no socket file {x_display.socket_path(lock.number)}:\n"
                               + _tail(_read_text(os.path.join(self.logs, "xvfb.log"))))
        self.display = f":{int(number)}"
        self.env["DISPLAY"] = self.display

    def _try_xvfb(self, number):
        r, w = os.pipe()
        try:
            with self._log("xvfb.log") as log:
                proc = spawn(
                    ["Xvfb", f":{number}", "-displayfd", str(w), "-screen", "0",
                     f"{self.screen[0]}x{self.screen[1]}x24", "-nolisten", "tcp", "-listen", "unix",
                     "-noreset"],
                    env=self.env, stdout=log, stderr=log, pass_fds=(w,))
            self._sids.add(proc.pid)
            os.close(w)
            w = None
            try:
                number = _read_line_from_fd(r, self.startup_timeout, "Xvfb", proc,
                                            os.path.join(self.logs, "xvfb.log"))
            except RuntimeError as e:
                stop_process(proc, timeout=5)
                raise _XvfbFailed(str(e)) from None
        finally:
            os.close(r)
            if w is not None:
                os.close(w)
        self._track("Xvfb", proc)
        return number

    def _start_dbus(self):
        config = os.path.join(self.tmp, "session-bus.conf")
        with open(config, "w") as f:
            f.write(_DBUS_CONFIG.format(socket=os.path.join(self.runtime_dir, "bus")))
        r, w = os.pipe()
        try:
            with self._log("dbus.log") as log:
                proc = self._track("dbus-daemon", spawn(
                    ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                     f"--print-address={w}"],
                    env=self.env, stdout=log, stderr=log, pass_fds=(w,)))
            os.close(w)
            w = None
            self.bus_address = _read_line_from_fd(r, self.startup_timeout, "dbus-daemon", proc,
                                                  os.path.join(self.logs, "dbus.log"))
        finally:
            os.close(r)
            if w is not None:
                os.close(w)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    def _start_openbox(self):
        rc = os.path.join(self.tmp, "openbox-rc.xml")
        with open(rc, "w") as f:
            f.write(_OPENBOX_RC)
        with self._log("openbox.log") as log:
            proc = self._track("openbox", spawn(
                ["openbox", "--sm-disable", "--config-file", rc],
                env=self.env, stdout=log, stderr=log))

        def managing():
            if proc.poll() is not None:
                raise RuntimeError(f"openbox exited with {proc.returncode}:\n"
                                   + _tail(_read_text(os.path.join(self.logs, "openbox.log"))))
            return self._run(["wmctrl", "-m"], check=False).returncode == 0
        wait_for(managing, self.startup_timeout, what="openbox to manage the screen")

    def close(self):
        """Stop everything now (what leaving the ``with`` block does)."""
        self._stop(raising=False)

    def _stop(self, raising):
        reports = []
        try:
            for app in self.apps:
                app.terminate(timeout=5)
            reports = [(app, report) for app in self.apps if (report := app.sanitizer_report())]
            # Reverse start order: the window manager, then the bus, then X.
            for name in reversed(list(self._services)):
                stop_process(self._services[name], timeout=5)
            self._services.clear()
            self.leftovers = kill_sessions(self._sids)
        finally:
            if self._display_lock is not None:
                self._display_lock.release()
                self._display_lock = None
            if self._old_sigterm is not None:
                signal.signal(signal.SIGTERM, self._old_sigterm)
                self._old_sigterm = None
            if self.tmp and os.path.isdir(self.tmp):
                if os.environ.get("VESK_KEEP_TMP"):
                    print(f"rig: kept {self.tmp}", file=sys.stderr)
                else:
                    shutil.rmtree(self.tmp, ignore_errors=True)
        if reports:
            # Raised also when the test failed already: the report is most often the cause.
            raise SanitizerReport("\n\n".join(
                f"{os.path.basename(app.argv[0])} (pid {app.pid}, exit {app.returncode}):\n{report}"
                for app, report in reports))
        if self.leftovers and not raising:
            raise RuntimeError(f"processes survived the desktop: {self.leftovers}")

    def process_ids(self):
        """Pids of every live process this desktop started (services, apps, children)."""
        return session_members(self._sids)

    @property
    def services(self):
        """{name: Popen} of the running helper processes (Xvfb, dbus-daemon, openbox)."""
        return dict(self._services)

    # -- programs ---------------------------------------------------------

    def launch(self, binary, args=(), extra_env=None, cwd=None):
        """Start ``binary`` with ``args`` on this desktop and return an :class:`App`.

        ``extra_env`` is merged into :attr:`env`; a value of None removes the
        variable.  stdout and stderr go to files in the temp dir.
        """
        env = dict(self.env)
        for k, v in (extra_env or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = str(v)
        self._app_count += 1
        stem = os.path.join(self.logs, f"app{self._app_count}-{os.path.basename(str(binary))}")
        argv = [str(binary)] + [str(a) for a in args]
        with open(stem + ".stdout", "wb") as out, open(stem + ".stderr", "wb") as err:
            proc = spawn(argv, env=env, stdout=out, stderr=err, cwd=cwd or self.home)
        self._sids.add(proc.pid)
        app = App(proc, argv, stem + ".stdout", stem + ".stderr")
        self.apps.append(app)
        return app

    def _spawn_tool(self, argv, stdout=subprocess.DEVNULL):
        """Start a long-running helper (a listener) on this desktop; killed with it."""
        proc = spawn(argv, env=self.env, stdout=stdout, stderr=subprocess.DEVNULL)
        self._sids.add(proc.pid)
        return proc

    def _run(self, argv, check=True, timeout=10, input=None):
        """Run a short X/D-Bus utility against this desktop."""
        try:
            res = subprocess.run(argv, env=self.env, capture_output=True, timeout=timeout,
                                 input=input, stdin=None if input is not None else subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise RuntimeError(f"{' '.join(map(str, argv))} did not finish in {timeout} s") from None
        if check and res.returncode != 0:
            raise RuntimeError(f"{' '.join(map(str, argv))} failed ({res.returncode}): "
                               + res.stderr.decode("utf-8", "replace").strip())
        return res

    # -- polling ----------------------------------------------------------

    wait_for = staticmethod(wait_for)

    # -- windows ----------------------------------------------------------

    @staticmethod
    def _pid_of(pid_or_app):
        return pid_or_app.pid if isinstance(pid_or_app, App) else int(pid_or_app)

    def _xwininfo(self, wid):
        res = self._run(["xwininfo", "-id", str(wid)], check=False)
        if res.returncode != 0:
            return None
        info = {}
        for line in res.stdout.decode("utf-8", "replace").splitlines():
            key, sep, value = line.strip().partition(":")
            if sep:
                info[key.strip()] = value.strip()
        return info

    def visible_windows(self, pid_or_app, include_popups=False):
        """X ids of the viewable top-level windows whose _NET_WM_PID is the app's pid.

        Override-redirect windows (menus, tooltips, drag icons) are left out
        unless ``include_popups``.  GTK's unmapped client-leader window never
        shows up.  An empty list when there is none.
        """
        pid = self._pid_of(pid_or_app)
        res = self._run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        wids = [int(x) for x in res.stdout.split()]
        if include_popups:
            return wids
        result = []
        for wid in wids:
            info = self._xwininfo(wid)
            if info and info.get("Override Redirect State") == "no" \
                    and info.get("Map State") == "IsViewable":
                result.append(wid)
        return result

    def wait_for_window(self, pid_or_app, timeout=20):
        """Wait until the app shows a window and return its id (the first one).

        With an :class:`App`, fails at once (with its stderr) if it exits first.
        """
        app = pid_or_app if isinstance(pid_or_app, App) else None

        def check():
            wins = self.visible_windows(pid_or_app)
            if wins:
                return wins[0]
            if app is not None and not app.running():
                raise AssertionError(
                    f"{os.path.basename(app.argv[0])} exited with {app.returncode} before "
                    f"showing a window; stderr:\n{_tail(app.stderr_text())}")
            return None
        return wait_for(check, timeout, what=f"a visible window of pid {self._pid_of(pid_or_app)}")

    def watch_window(self, wid):
        """A :class:`WindowEvents` recorder for ``wid``, listening once the ``with`` starts."""
        return WindowEvents(self, wid)

    def _frame_extents(self, wid):
        res = self._run(["xprop", "-id", str(wid), "-notype", "_NET_FRAME_EXTENTS"], check=False)
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", res.stdout.decode())
        return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)

    def client_geometry(self, wid):
        """(x, y, width, height) of the client area in root coordinates."""
        info = self._xwininfo(wid)
        if info is None:
            raise WindowGone(f"no window 0x{wid:x}")
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def window_geometry(self, wid):
        """(x, y, width, height): frame top-left corner, client-area size.

        The convention GTK (get/set position and size) and :meth:`move_resize` use.
        """
        x, y, w, h = self.client_geometry(wid)
        left, _right, top, _bottom = self._frame_extents(wid)
        return (x - left, y - top, w, h)

    def frame_geometry(self, wid):
        """(x, y, width, height) of the whole window, decorations included."""
        x, y, w, h = self.client_geometry(wid)
        left, right, top, bottom = self._frame_extents(wid)
        return (x - left, y - top, w + left + right, h + top + bottom)

    def move_resize(self, wid, x, y, width, height, wait=True, timeout=10):
        """Move and resize like a user would; returns the new window_geometry.

        Uses the window manager (EWMH request) when there is one, plain X
        requests otherwise.  With ``wait``, polls until window_geometry is
        exactly (x, y, width, height) and fails if it never gets there.
        """
        if self.window_manager:
            self._run(["wmctrl", "-i", "-r", str(wid), "-e", f"0,{x},{y},{width},{height}"])
        else:
            self._run(["xdotool", "windowmove", str(wid), str(x), str(y)])
            self._run(["xdotool", "windowsize", str(wid), str(width), str(height)])
        want = (x, y, width, height)
        if not wait:
            return self.window_geometry(wid)
        try:
            return wait_for(lambda: self.window_geometry(wid) == want and want, timeout,
                            what=f"window 0x{wid:x} to be at {want}")
        except AssertionError as e:
            raise AssertionError(f"{e}; it is at {self._safe_geometry(wid)}") from None

    def _safe_geometry(self, wid):
        try:
            return self.window_geometry(wid)
        except WindowGone:
            return None

    def _need_wm(self, what):
        if not self.window_manager:
            raise RuntimeError(f"{what} needs Desktop(window_manager=True)")

    def close_window(self, wid):
        """Ask the window to close, as the title bar's close button does (needs the WM)."""
        self._need_wm("close_window")
        self._run(["wmctrl", "-i", "-c", str(wid)])

    def window_title(self, wid):
        """The window's title (_NET_WM_NAME, else WM_NAME), as text."""
        res = self._run(["xdotool", "getwindowname", str(wid)], check=False)
        if res.returncode != 0:
            raise WindowGone(f"no window 0x{wid:x}")
        return res.stdout.decode("utf-8", "replace").rstrip("\n")

    def window_state(self, wid):
        """Set of _NET_WM_STATE atoms, e.g. {"_NET_WM_STATE_FULLSCREEN"}.

        Maintained by the window manager: always empty without one.
        """
        res = self._run(["xprop", "-id", str(wid), "-notype", "_NET_WM_STATE"], check=False)
        if res.returncode != 0:
            raise WindowGone(f"no window 0x{wid:x}")
        _, sep, value = res.stdout.decode().partition("=")
        return {a.strip() for a in value.split(",") if a.strip()} if sep else set()

    def is_fullscreen(self, wid):
        return "_NET_WM_STATE_FULLSCREEN" in self.window_state(wid)

    def is_maximized(self, wid):
        st = self.window_state(wid)
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= st

    def is_hidden(self, wid):
        """Minimized (iconified) according to the window manager."""
        return "_NET_WM_STATE_HIDDEN" in self.window_state(wid)

    def set_window_state(self, wid, action, *props):
        """wmctrl -b: action "add"/"remove"/"toggle", props like "fullscreen",
        "maximized_vert", "maximized_horz", "hidden" (at most two)."""
        self._need_wm("set_window_state")
        self._run(["wmctrl", "-i", "-r", str(wid), "-b", ",".join((action,) + props)])

    def active_window(self):
        """Id of the focused window according to the WM, or None."""
        res = self._run(["xdotool", "getactivewindow"], check=False)
        return int(res.stdout) if res.returncode == 0 and res.stdout.strip() else None

    def activate_window(self, wid):
        """Raise and focus a window (through the WM when there is one)."""
        if self.window_manager:
            self._run(["wmctrl", "-i", "-a", str(wid)])
        else:
            self._run(["xdotool", "windowfocus", "--sync", str(wid)])

    def key(self, *keys, wid=None):
        """Type key chords (xdotool syntax, e.g. "ctrl+alt+k", "F11") as real X input.

        With ``wid``, that window is activated first, and the keys are typed once it has
        the focus (the window manager gives it asynchronously; keys typed before would go to
        whichever window had it).
        """
        if wid is not None:
            self.activate_window(wid)
            if self.window_manager:
                wait_for(lambda: self.active_window() == wid, what=f"window 0x{wid:x} to get the focus")
        self._run(["xdotool", "key", "--clearmodifiers", *keys])

    def click(self, wid, x, y, button=1):
        """A real mouse click at (x, y) inside the window's client area."""
        self._run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", str(button)])

    def screenshot(self, path, wid=None):
        """Save the screen (or, with ``wid``, the window with its frame) as a PNG.

        Handy when a test fails: look at the picture.  Returns ``path``.
        """
        if wid is None:
            x, y, w, h = 0, 0, self.screen[0], self.screen[1]
        else:
            x, y, w, h = self.frame_geometry(wid)
            x, y = max(x, 0), max(y, 0)
            w, h = min(w, self.screen[0] - x), min(h, self.screen[1] - y)
        self._run(["/usr/bin/python3", "-c", _SCREENSHOT, str(path), str(x), str(y),
                   str(w), str(h)], timeout=30)
        return path

    # -- session bus ------------------------------------------------------

    def bus_call(self, dest, object_path, method, *args, timeout=10):
        """``gdbus call`` on the private session bus; returns its text output."""
        res = self._run(["gdbus", "call", "--session", "--dest", dest,
                         "--object-path", object_path, "--method", method,
                         "--timeout", str(int(timeout)), *map(str, args)],
                        check=False, timeout=timeout + 5)
        if res.returncode != 0:
            raise AssertionError(f"D-Bus call {dest} {object_path} {method} failed: "
                                 + res.stderr.decode("utf-8", "replace").strip())
        return res.stdout.decode("utf-8", "replace").strip()

    def bus_name_has_owner(self, name):
        out = self.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", name)
        return out == "(true,)"

    def wait_bus_name(self, name, timeout=10):
        """Wait until ``name`` is owned on the session bus (e.g. an app registered)."""
        wait_for(lambda: self.bus_name_has_owner(name), timeout, interval=0.05,
                 what=f"{name} on the session bus")

    @staticmethod
    def application_object_path(app_id):
        """The object path GApplication exports for ``app_id`` ("/org/x/App")."""
        return "/" + app_id.replace(".", "/").replace("-", "_")

    def sync_app(self, app_id, timeout=10):
        """A round trip through the app's main loop: returns once the app has answered a
        D-Bus call there (org.gtk.Actions.List on its application object).

        GDK sends its pending X requests each time the main loop looks for events, before it
        handles the call, so whatever the app did to its windows before the call (showing
        one, say) has reached the X server by the time this returns.  Use it before checking
        that something did *not* happen.
        """
        self.bus_call(app_id, self.application_object_path(app_id), "org.gtk.Actions.List",
                      timeout=timeout)

    def activate_app(self, app_id, timeout=10):
        """Call org.freedesktop.Application.Activate on the app, as a launcher does."""
        return self.bus_call(app_id, self.application_object_path(app_id),
                             "org.freedesktop.Application.Activate", "{}", timeout=timeout)
