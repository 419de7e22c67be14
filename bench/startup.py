#!/usr/bin/python3
"""Start-up time and memory of the bench build of the app, next to WebKitGTK's MiniBrowser and,
with --chromium, Chromium in app mode.

The programs open the same page from a loopback server in a private headless desktop (Xvfb, a
session bus without service directories, fresh HOME and XDG folders for every run).

* Start-up time: from just before the program is spawned until the server receives the beacon
  that the page's ``load`` handler sends.
* Memory: 2 s after the beacon, the sum of PSS (``/proc/PID/smaps_rollup``) over the launched
  process and all its descendants (UI, web and network processes).

The programs alternate run by run (the order rotates every round); one warm-up round is
discarded; the medians are reported. Chromium gets a fresh profile folder in every run.
Standard library only; run with Debian's /usr/bin/python3.
"""

import argparse
import collections
import ctypes
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "integration", "rig"))
import x_display  # noqa: E402  (display numbers unique on the machine, shared with the tests' rig)
HOST, PORT = "127.0.0.1", 18400
PAGE_URL = f"http://{HOST}:{PORT}/page.html"
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
DEFAULT_APP = os.path.join(REPO, "build-bench", "bench", "vesk-bench")
# Goals for the app's medians, as ratios to each peer's: (start-up, PSS); None where there is none.
GOALS = {"MiniBrowser": (1.0, None), "Chromium": (0.70, 0.75)}
# Chromium in app mode with the same page; {run_dir} becomes the run's own folder, so every run
# starts with a fresh profile.
CHROMIUM_FLAGS = ("--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--password-store=basic", "--user-data-dir={run_dir}/chromium-profile")
LANG = "en_US.UTF-8"
START_ATTEMPTS = 3  # starts of one program in one round before the benchmark gives up
SCREEN = "1600x1000x24"
PASS_THROUGH = ("PATH", "TZ")

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <!-- No service directories: nothing installed on the host may be started on this bus. -->
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)


class BenchError(RuntimeError):
    """A run or the private desktop failed; the message says why."""


class NoBeacon(BenchError):
    """The program ran but its page never reported a load within the time limit."""


class Interrupted(BaseException):
    """SIGTERM or SIGHUP arrived; handled like Ctrl-C."""


def _die_with_parent():
    # Runs in the child between fork and exec: Xvfb and the bus die if this script is killed hard.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _tail(path, lines=30):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    return "\n".join(text.splitlines()[-lines:])


# ---------------------------------------------------------------------------------------------
# Processes


Proc = collections.namedtuple("Proc", "comm state ppid pgid sid start")


def _stat(pid):
    """What /proc/PID/stat says about a process (start: clock ticks after boot), or None once
    it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    # comm may hold spaces and parentheses: it ends at the last ')'.
    left, right = data.index("("), data.rindex(")")
    fields = data[right + 2:].split()
    return Proc(data[left + 1:right], fields[0], int(fields[1]), int(fields[2]), int(fields[3]), int(fields[19]))


def _all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def descendants(root):
    """``root`` and every process below it, found through the parent pid of each process."""
    children = {}
    for pid in _all_pids():
        st = _stat(pid)
        if st is not None:
            children.setdefault(st.ppid, []).append(pid)
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, ()))
    return tree


def memory_kib(pid):
    """(PSS, private dirty) of a process in KiB, or None. PSS divides each shared page among all
    the processes that map it, so other programs using the same libraries lower it; private
    dirty memory (heaps, written pages) does not depend on what else runs on the machine."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Private_Dirty"):
                    values[name] = int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        return None
    if "Pss" not in values:
        return None
    return values["Pss"], values.get("Private_Dirty", 0)


def foreign_webkit(tree):
    """Number of WebKit web processes on the machine outside ``tree``: they share library pages
    with ours and so lower our PSS."""
    count = 0
    for pid in _all_pids():
        st = _stat(pid)
        if pid not in tree and st is not None and st.state != "Z" and st.comm.startswith("WebKitWebProces"):
            count += 1
    return count


def _chromium_type(pid):
    """The --type= of a Chromium child process ("renderer", "gpu-process", "utility", ...)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            # Chromium rewrites the command lines of its children as one string with spaces.
            args = f.read().replace(b"\0", b" ").split()
    except OSError:
        return None
    for arg in args:
        if arg.startswith(b"--type="):
            kind = arg[len(b"--type="):].decode("utf-8", "replace")
            if kind == "utility" and any(b"network.mojom.NetworkService" in a for a in args):
                return "network"
            return kind
    return None


def process_kind(pid, root):
    if pid == root:
        return "ui"
    st = _stat(pid)
    comm = st.comm if st else "?"
    chromium = {"renderer": "web", "network": "network", "gpu-process": "gpu"}.get(
        _chromium_type(pid) if comm.startswith("chrom") else None)
    if chromium:
        return chromium
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm.startswith("WebKitGPUProces"):
        return "gpu"
    return "other"


def identify(pids):
    """{pid: start time} for the given pids that still exist."""
    out = {}
    for pid in pids:
        st = _stat(pid)
        if st is not None:
            out[pid] = st.start
    return out


def _leftovers(sid, known, since):
    """Processes that still need attention: members of session/group ``sid`` started at or
    after ``since``, and the processes in ``known`` ({pid: start time}, so that a reused pid
    is never taken for one of them). Live ones, and zombies that are our own children (we are
    a subreaper, so orphaned WebKit processes become our children) waiting to be reaped."""
    me = os.getpid()
    out = {}
    for pid in _all_pids():
        st = _stat(pid)
        if st is None:
            continue
        ours = known.get(pid) == st.start or (sid in (st.pgid, st.sid) and st.start >= since)
        if not ours:
            continue
        if st.state != "Z":
            out[pid] = "live"
        elif st.ppid == me:
            out[pid] = "zombie"
    return out


def spawn(argv, **kwargs):
    """Popen in a session of its own; remembers when the process started (see kill_tree)."""
    proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
    st = _stat(proc.pid)
    proc.bench_since = st.start if st else 0
    return proc


def kill_tree(proc, known=None, timeout=10):
    """SIGKILL the session/process group that ``proc`` (made by spawn) leads and the processes
    in ``known`` ({pid: start time}); return once all of them are gone and reaped. Raises
    BenchError if something survives."""
    sid = proc.pid
    since = getattr(proc, "bench_since", 0)
    known = dict(known or {})
    deadline = time.monotonic() + timeout
    while True:
        left = _leftovers(sid, known, since)
        for pid, state in left.items():
            if pid == proc.pid:
                continue  # Popen reaps its own child
            if state == "live":
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            else:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                proc.wait(0.05)
            except subprocess.TimeoutExpired:
                pass
        if proc.poll() is not None and not _leftovers(sid, known, since):
            return
        if time.monotonic() > deadline:
            raise BenchError(f"processes still alive after SIGKILL: {sorted(left)}")
        time.sleep(0.01)


# ---------------------------------------------------------------------------------------------
# The loopback server


class PageServer:
    """Serves page.html and times the beacon its load handler sends to POST /loaded."""

    def __init__(self, page):
        self.page = page
        self._lock = threading.Lock()
        self._armed = False
        self._beacon = None
        self._event = threading.Event()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                if self.path.split("?")[0] == "/page.html":
                    self._reply(200, outer.page, "text/html; charset=utf-8")
                else:
                    self._reply(404, b"not found\n", "text/plain")

            def do_POST(self):
                now = time.monotonic()
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                if self.path.split("?")[0] == "/loaded":
                    outer._record(now)
                    self._reply(204, b"", None)
                else:
                    self._reply(404, b"not found\n", "text/plain")

            def _reply(self, code, body, ctype):
                self.send_response(code)
                if ctype:
                    self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if body:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        try:
            self.httpd = ThreadingHTTPServer((HOST, PORT), Handler)
        except OSError as e:
            raise BenchError(f"cannot listen on {HOST}:{PORT}: {e} (another benchmark running?)") from None
        self.httpd.daemon_threads = True
        self._thread = threading.Thread(target=self.httpd.serve_forever, name="page-server", daemon=True)
        self._thread.start()

    def _record(self, now):
        with self._lock:
            if self._armed and self._beacon is None:
                self._beacon = now
                self._event.set()

    def arm(self):
        with self._lock:
            self._armed = True
            self._beacon = None
            self._event.clear()

    def disarm(self):
        with self._lock:
            self._armed = False

    def wait_beacon(self, timeout):
        """The monotonic time the beacon arrived, or None."""
        if self._event.wait(timeout):
            with self._lock:
                return self._beacon
        return None

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ---------------------------------------------------------------------------------------------
# The private desktop


def _locale_path():
    """LOCPATH that holds en_US.UTF-8 when the C library lacks it, else None. The compiled
    locale is cached in the system temp folder (about 2 s to build once)."""
    try:
        have = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=10).stdout.split()
    except (OSError, subprocess.TimeoutExpired):
        have = []
    if any(n.lower().replace("utf-8", "utf8") == "en_us.utf8" for n in have):
        return None
    cache = os.path.join(tempfile.gettempdir(), "vesk-bench-locales")
    final = os.path.join(cache, LANG)
    if not os.path.isfile(os.path.join(final, "LC_CTYPE")) and shutil.which("localedef"):
        os.makedirs(cache, exist_ok=True)
        work = tempfile.mkdtemp(prefix=".build-", dir=cache)
        try:
            subprocess.run(["localedef", "-i", "en_US", "-f", "UTF-8", os.path.join(work, LANG)],
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
            if os.path.isfile(os.path.join(work, LANG, "LC_CTYPE")):
                try:
                    os.rename(os.path.join(work, LANG), final)
                except OSError:
                    pass  # built by another run at the same time
        finally:
            shutil.rmtree(work, ignore_errors=True)
    if os.path.isfile(os.path.join(final, "LC_CTYPE")):
        return cache
    print(f"note: {LANG} is not available; programs will fall back to the C locale", file=sys.stderr)
    return None


def _read_line(fd, proc, what, log, timeout=15):
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise BenchError(f"{what} did not start within {timeout} s:\n{_tail(log)}")
        ready, _, _ = select.select([fd], [], [], min(left, 0.1))
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise BenchError(f"{what} exited before it was ready:\n{_tail(log)}")
            data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


class Desktop:
    """Xvfb and a session bus, both in sessions of their own, stopped by close()."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.procs = []
        self.display = None
        self.display_lock = None
        self.bus = None

    def _spawn(self, argv, log, pass_fds):
        with open(log, "wb") as out:
            proc = spawn(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                         pass_fds=pass_fds, preexec_fn=_die_with_parent)
        self.procs.append(proc)
        return proc

    def start(self):
        # A display number of its own on the machine, with a socket file: the sandboxed web
        # process reaches X only through /tmp/.X11-unix/X<n> (tests/integration/rig/x_display.py).
        self.display_lock = x_display.claim()
        number = self.display_lock.number
        r, w = os.pipe()
        try:
            log = os.path.join(self.tmp, "xvfb.log")
            # -noreset: without it the server resets whenever its last client goes, that is after
            # every run, and a program connecting during the reset fails to open the display.
            proc = self._spawn(["Xvfb", f":{number}", "-displayfd", str(w), "-screen", "0", SCREEN,
                                "-nolisten", "tcp", "-listen", "unix", "-noreset"], log, (w,))
            os.close(w)
            w = None
            self.display = ":" + _read_line(r, proc, "Xvfb", log)
        finally:
            os.close(r)
            if w is not None:
                os.close(w)

        config = os.path.join(self.tmp, "session.conf")
        with open(config, "w") as f:
            f.write(DBUS_CONFIG.format(socket=os.path.join(self.tmp, "bus")))
        r, w = os.pipe()
        try:
            log = os.path.join(self.tmp, "dbus.log")
            proc = self._spawn(["dbus-daemon", f"--config-file={config}", "--nofork", f"--print-address={w}"],
                               log, (w,))
            os.close(w)
            w = None
            self.bus = _read_line(r, proc, "dbus-daemon", log)
        finally:
            os.close(r)
            if w is not None:
                os.close(w)

    def close(self):
        for proc in reversed(self.procs):
            try:
                kill_tree(proc)
            except BenchError as e:
                print(f"warning: {e}", file=sys.stderr)
        self.procs = []
        if self.display_lock is not None:
            self.display_lock.release()
            self.display_lock = None


# ---------------------------------------------------------------------------------------------
# Runs


Sample = collections.namedtuple("Sample", "pid comm kind pss dirty")  # memory in MiB


class Measurement:
    def __init__(self, seconds, samples, foreign):
        self.seconds = seconds
        self.samples = samples
        self.foreign = foreign
        self.pss = sum(x.pss for x in samples)
        self.dirty = sum(x.dirty for x in samples)

    def pss_of(self, kinds):
        return sum(x.pss for x in self.samples if x.kind in kinds)

    def counts(self):
        out = {}
        for x in self.samples:
            out[x.kind] = out.get(x.kind, 0) + 1
        return tuple(sorted(out.items()))


class Program:
    def __init__(self, name, argv):
        self.name = name
        self.argv = argv
        self.runs = []  # Measurement per measured run

    def median(self, value):
        return median([value(m) for m in self.runs])


def run_once(program, desktop, server, base_env, tmp, tag, args, live):
    """One start of ``program``: a Measurement."""
    run_dir = tempfile.mkdtemp(prefix=f"{tag}-", dir=tmp)
    dirs = {name: os.path.join(run_dir, name) for name in ("home", "config", "data", "cache", "runtime")}
    for path in dirs.values():
        os.makedirs(path, mode=0o700)
    env = dict(base_env)
    env.update(HOME=dirs["home"], XDG_CONFIG_HOME=dirs["config"], XDG_DATA_HOME=dirs["data"],
               XDG_CACHE_HOME=dirs["cache"], XDG_RUNTIME_DIR=dirs["runtime"])
    log = os.path.join(run_dir, "output.log")
    argv = [a.replace("{run_dir}", run_dir) for a in program.argv]

    server.arm()
    with open(log, "wb") as out:
        start = time.monotonic()
        proc = spawn(argv, env=env, cwd=dirs["home"], stdin=subprocess.DEVNULL,
                     stdout=out, stderr=subprocess.STDOUT)
    live.append(proc)
    known = {}
    try:
        deadline = start + args.timeout
        beacon = None
        while beacon is None:
            beacon = server.wait_beacon(0.05)
            if beacon is None and proc.poll() is not None:
                raise BenchError(f"{program.name} exited with {proc.returncode} before the page loaded:\n"
                                 + _tail(log))
            if beacon is None and time.monotonic() > deadline:
                raise NoBeacon(f"{program.name}: no beacon within {args.timeout:g} s:\n" + _tail(log))
        elapsed = beacon - start
        server.disarm()

        time.sleep(args.settle)
        if proc.poll() is not None:
            raise BenchError(f"{program.name} exited with {proc.returncode} after the page loaded:\n" + _tail(log))
        tree = descendants(proc.pid)
        known = identify(tree)
        samples = []
        for pid in sorted(tree):
            kib = memory_kib(pid)
            st = _stat(pid)
            if kib is not None and st is not None:
                samples.append(Sample(pid, st.comm, process_kind(pid, proc.pid), kib[0] / 1024, kib[1] / 1024))
        result = Measurement(elapsed, samples, foreign_webkit(set(tree)))
        if args.verbose:
            for x in samples:
                print(f"    {x.pid:>7} {x.comm:<16} {x.kind:<8} PSS {x.pss:6.1f} MiB  private dirty {x.dirty:6.1f} MiB")
            if result.foreign:
                print(f"    ({result.foreign} other WebKit web processes running on the machine)")
        return result
    finally:
        server.disarm()
        kill_tree(proc, known)
        live.remove(proc)
        if args.keep_logs:
            print(f"    output kept in {log}")
        else:
            shutil.rmtree(run_dir, ignore_errors=True)


def median(values):
    return statistics.median(values) if values else float("nan")


def _load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def figures(p):
    """The medians of one program, for the table and for --json (seconds and MiB)."""
    return {"startup_s": p.median(lambda m: m.seconds), "pss_mib": p.median(lambda m: m.pss),
            "ui_mib": p.median(lambda m: m.pss_of({"ui"})), "web_mib": p.median(lambda m: m.pss_of({"web"})),
            "network_mib": p.median(lambda m: m.pss_of({"network"})),
            "other_mib": p.median(lambda m: m.pss_of({"gpu", "other"})), "dirty_mib": p.median(lambda m: m.dirty),
            "startup_runs_s": [m.seconds for m in p.runs], "pss_runs_mib": [m.pss for m in p.runs]}


def report(programs, runs, settle, extra_env, load_at_start):
    """Prints the table and the goals (the first program is ours); returns the figures."""
    ours, peers = programs[0], programs[1:]
    med = {p.name: figures(p) for p in programs}
    print()
    print(f"Start-up to page load, and memory {settle:g} s later; medians of {runs} runs "
          f"(after 1 warm-up round), page {PAGE_URL}")
    if extra_env:
        print("Extra environment: " + " ".join(extra_env))
    ratio_names = [f"ratio ours/{p.name}" for p in peers]
    name_w = max(len(n) for n in [p.name for p in programs] + ratio_names)
    head = (f"{'program':<{name_w}}  {'start-up s':>10}  {'PSS MiB':>8}  {'ui':>6}  {'web':>6}  {'network':>7}  "
            f"{'other':>6}  {'dirty MiB':>9}")
    print(head)
    print("-" * len(head))
    for p in programs:
        f = med[p.name]
        print(f"{p.name:<{name_w}}  {f['startup_s']:>10.3f}  {f['pss_mib']:>8.1f}  {f['ui_mib']:>6.1f}  "
              f"{f['web_mib']:>6.1f}  {f['network_mib']:>7.1f}  {f['other_mib']:>6.1f}  {f['dirty_mib']:>9.1f}")
    ratios = {}
    for p, label in zip(peers, ratio_names):
        mine, theirs = med[ours.name], med[p.name]
        r = {k: mine[k] / theirs[k] for k in ("startup_s", "pss_mib", "dirty_mib")}
        ratios[p.name] = r
        print(f"{label:<{name_w}}  {r['startup_s']:>9.2f}x  {r['pss_mib']:>7.2f}x  {'':>6}  {'':>6}  {'':>7}  "
              f"{'':>6}  {r['dirty_mib']:>8.2f}x")
    print()
    for p in programs:
        shown = "; ".join(", ".join(f"{n} {k}" for k, n in c) for c in sorted({m.counts() for m in p.runs}))
        times = [m.seconds for m in p.runs]
        pss = [m.pss for m in p.runs]
        print(f"{p.name}: range {min(times):.3f}-{max(times):.3f} s, {min(pss):.1f}-{max(pss):.1f} MiB PSS; "
              f"processes: {shown}")
    load_at_end = _load()
    print(f"Load average (1 min) at start {load_at_start:.2f}, at end {load_at_end:.2f} on {os.cpu_count()} CPUs: "
          "a busy machine stretches start-up times; compare the ratios.")
    foreign = max(m.foreign for p in programs for m in p.runs)
    if foreign:
        print(f"Other WebKit web processes were running during measurements (up to {foreign}): they share "
              "library pages and lower PSS; private dirty memory is not affected.")
    print()
    for name, r in ratios.items():
        goal_t, goal_m = GOALS.get(name, (None, None))
        parts, ok = [], True
        for goal, key, what in ((goal_t, "startup_s", "start-up"), (goal_m, "pss_mib", "PSS")):
            if goal is not None:
                parts.append(f"{what} {r[key]:.2f}x <= {goal:.2f}x")
                ok = ok and r[key] <= goal
        if parts:
            print(f"Goal against {name}: {'PASS' if ok else 'MISS'} ({', '.join(parts)})"
                  + (f" - PSS distorted by other WebKit processes, private dirty {r['dirty_mib']:.2f}x"
                     if foreign and goal_m is not None else ""))
    return {"ours": ours.name, "runs": runs, "settle_s": settle, "page": PAGE_URL, "programs": med,
            "ratios": ratios, "load_start": load_at_start, "load_end": load_at_end, "foreign_webkit": foreign}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7, help="measured rounds (default 7)")
    parser.add_argument("--app", default=DEFAULT_APP, help="the bench build of the app (default: %(default)s)")
    parser.add_argument("--minibrowser", default=MINIBROWSER, help="WebKitGTK's MiniBrowser (default: %(default)s)")
    parser.add_argument("--chromium", metavar="PATH",
                        help="also run Chromium in app mode (e.g. /usr/bin/chromium) with a fresh profile per run")
    parser.add_argument("--json", metavar="FILE", help="write the medians and ratios to FILE")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds between the beacon and reading PSS")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for the beacon")
    parser.add_argument("--pause", type=float, default=0.5, help="seconds of quiet between runs")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for every program (repeatable), e.g. "
                             "WEBKIT_DISABLE_COMPOSITING_MODE=1")
    parser.add_argument("--verbose", action="store_true", help="list every process and its memory per run")
    parser.add_argument("--keep-logs", action="store_true", help="keep each run's folder and output")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    for item in args.env:
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=.*", item):
            parser.error(f"--env wants NAME=VALUE, got {item!r}")
    for path, what in ((args.app, "app"), (args.minibrowser, "MiniBrowser"), (args.chromium, "Chromium")):
        if path is not None and not os.access(path, os.X_OK):
            parser.error(f"{what} not found or not executable: {path}")

    programs = [Program(os.path.basename(args.app), [os.path.abspath(args.app)]),
                Program("MiniBrowser", [args.minibrowser, PAGE_URL])]
    if args.chromium:
        programs.append(Program("Chromium", [args.chromium, f"--app={PAGE_URL}", *CHROMIUM_FLAGS]))
    with open(os.path.join(HERE, "page.html"), "rb") as f:
        page = f.read()

    def on_signal(signum, frame):
        raise Interrupted(signal.Signals(signum).name)

    signal.signal(signal.SIGINT, signal.default_int_handler)  # also when started in the background
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    # Orphaned WebKit helpers become our children, so that they can be waited for.
    _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    tmp = tempfile.mkdtemp(prefix="vesk-bench-")
    desktop = Desktop(tmp)
    server = None
    live = []
    status = 0
    try:
        locpath = _locale_path()
        desktop.start()
        server = PageServer(page)
        base_env = {k: os.environ[k] for k in PASS_THROUGH if k in os.environ}
        base_env.update(DISPLAY=desktop.display, DBUS_SESSION_BUS_ADDRESS=desktop.bus, GDK_BACKEND="x11",
                        NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", LANG=LANG)
        if locpath:
            base_env["LOCPATH"] = locpath
        for item in args.env:
            name, value = item.split("=", 1)
            base_env[name] = value

        load_at_start = _load()
        print(f"display {desktop.display}, {args.runs} runs + 1 warm-up round, programs alternate")
        for rnd in range(args.runs + 1):
            # Each round starts one place further on, so every program runs in every position.
            shift = rnd % len(programs)
            order = programs[shift:] + programs[:shift]
            cells = []
            for p in order:
                time.sleep(args.pause)
                for attempt in range(1, START_ATTEMPTS + 1):
                    try:
                        m = run_once(p, desktop, server, base_env, tmp, f"r{rnd}-{p.name}-{attempt}", args, live)
                        break
                    except NoBeacon as e:
                        # Seen on a heavily loaded machine: a start that shows nothing for a
                        # long time. Said here, and the start is made again.
                        if attempt == START_ATTEMPTS:
                            raise
                        print(f"  {str(e).splitlines()[0].rstrip(':')}; started again", flush=True)
                        time.sleep(args.pause)
                cells.append(f"{p.name} {m.seconds:.3f} s {m.pss:6.1f} MiB")
                if rnd > 0:
                    p.runs.append(m)
            label = "warm-up" if rnd == 0 else f"run {rnd}/{args.runs}"
            print(f"{label:>10}: " + " | ".join(cells), flush=True)
        result = report(programs, args.runs, args.settle, args.env, load_at_start)
        if args.json:
            with open(args.json, "w") as f:
                json.dump(result, f, indent=1)
    except BenchError as e:
        print(f"error: {e}", file=sys.stderr)
        status = 1
    except (KeyboardInterrupt, Interrupted):
        print("\ninterrupted; stopping everything", file=sys.stderr)
        status = 130
    finally:
        # No second Ctrl-C may cut the clean-up short.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
        for proc in list(live):
            try:
                kill_tree(proc)
            except BenchError as e:
                print(f"warning: {e}", file=sys.stderr)
        if server is not None:
            server.close()
        desktop.close()
        if args.keep_logs:
            print(f"logs kept in {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
