#!/usr/bin/python3
"""Start-up time and memory of the bench build of the app, next to WebKitGTK's MiniBrowser and,
with --chromium, Chromium in app mode.

The programs open the same page from a loopback server in a private headless desktop (Xvfb, a
session bus without service directories, fresh HOME and XDG folders for every run). ``--page``
picks the row: the small page over http (the engine's floor), the same page over https (a
self-signed certificate made with openssl at start; what a real site costs), or a heavy page over
https with 13 generated sub-resources (more than one request).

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
import math
import os
import re
import select
import shutil
import signal
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "integration", "rig"))
import x_display  # noqa: E402  (display numbers unique on the machine, shared with the tests' rig)
HOST, PORT = "127.0.0.1", 18400
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
# The bench builds of the app for each row (bench/CMakeLists.txt): the same configuration with the
# row's address, over https with ignore_certificate_errors.
DEFAULT_APPS = {"http": "vesk-bench", "https": "vesk-bench-https", "heavy": "vesk-bench-heavy"}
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
    """Serves the benchmark's pages (``routes``: path -> (body, content type)) over http, or over
    https with ``tls`` (an ssl.SSLContext), and times the beacon the page's load handler sends to
    POST /loaded. While armed it also notes, for the breakdown, when each connection came in,
    when its TLS ClientHello arrived and its handshake was done, and when each GET came and its
    answer was sent. ``on_post(path, body)``, when given, is asked about a POST to any other path
    and answers True when it took it."""

    def __init__(self, routes, tls=None, on_post=None):
        self.routes = routes
        self.tls = tls
        self.on_post = on_post
        self._lock = threading.Lock()
        self._armed = False
        self._beacon = None
        self._report = None
        self._connections = []
        self._event = threading.Event()
        self._local = threading.local()
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                came = time.monotonic()
                route = outer.routes.get(self.path.split("?")[0])
                if route is not None:
                    self._reply(200, route[0], route[1])
                else:
                    self._reply(404, b"not found\n", "text/plain")
                outer._note_request(self.path.split("?")[0], came, time.monotonic())

            def do_POST(self):
                now = time.monotonic()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                if self.path.split("?")[0] == "/loaded":
                    outer._record(now, body)
                    self._reply(204, b"", None)
                elif outer.on_post is not None and outer.on_post(self.path.split("?")[0], body):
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

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                # In the connection's own thread: the TLS handshake (when serving https) is
                # made here, timed, and never holds up the accepting thread.
                conn = {"accepted": time.monotonic(), "hello": None, "tls_done": None}
                if outer.tls is not None:
                    request.settimeout(30)
                    try:
                        # The ClientHello has arrived when the socket turns readable.
                        if select.select([request], [], [], 30)[0]:
                            conn["hello"] = time.monotonic()
                        request = outer.tls.wrap_socket(request, server_side=True)
                    except (ssl.SSLError, OSError):
                        return
                    conn["tls_done"] = time.monotonic()
                outer._note_connection(conn)
                try:
                    super().finish_request(request, client_address)
                finally:
                    if outer.tls is not None:
                        request.close()

        try:
            self.httpd = Server((HOST, PORT), Handler)
        except OSError as e:
            raise BenchError(f"cannot listen on {HOST}:{PORT}: {e} (another benchmark running?)") from None
        self._thread = threading.Thread(target=self.httpd.serve_forever, name="page-server", daemon=True)
        self._thread.start()

    def _note_connection(self, conn):
        conn["requests"] = []
        self._local.conn = conn
        with self._lock:
            if self._armed and self._beacon is None:
                self._connections.append(conn)

    def _note_request(self, path, came, sent):
        conn = getattr(self._local, "conn", None)
        if conn is not None:
            with self._lock:
                conn["requests"].append((path, came, sent))

    def _record(self, now, body):
        with self._lock:
            if self._armed and self._beacon is None:
                self._beacon = now
                try:
                    self._report = json.loads(body.decode("utf-8", "replace"))
                except ValueError:
                    self._report = None
                self._event.set()

    def arm(self):
        with self._lock:
            self._armed = True
            self._beacon = None
            self._report = None
            self._connections = []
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

    def beacon_report(self):
        """What the page sent with its beacon (a dict), or None."""
        with self._lock:
            return self._report

    def connections(self):
        """The connections of the armed run until the beacon: {"accepted", "hello", "tls_done"
        (monotonic seconds, None over http), "requests": [(path, came, sent)]}."""
        with self._lock:
            return [dict(c, requests=list(c["requests"])) for c in self._connections]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 (RSA 2048, as most sites still serve), made with
    openssl: an ssl.SSLContext for the server."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    try:
        out = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                              "-days", "2", "-subj", f"/CN={HOST}", "-addext", f"subjectAltName=IP:{HOST}"],
                             capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise BenchError(f"cannot make a certificate with openssl: {e}") from None
    if out.returncode != 0:
        raise BenchError(f"openssl could not make a certificate:\n{out.stderr.strip()}")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


# ---------------------------------------------------------------------------------------------
# The pages

# The beacon every page sends: after its load event (and, on the heavy page, once its web font
# is ready), the navigation timing of the document, relative to performance.timeOrigin (the
# navigation's start, in ms since the epoch), and how many sub-resources it loaded.
NAV_KEYS = ("fetchStart", "domainLookupStart", "connectStart", "secureConnectionStart", "connectEnd",
            "requestStart", "responseStart", "responseEnd", "domInteractive", "domContentLoadedEventStart",
            "domContentLoadedEventEnd", "loadEventStart")


def _png(width, height, seed):
    """A deterministic RGB PNG: a gradient with noise from a small generator (so that it does not
    compress away)."""
    state = seed * 2654435761 % (1 << 32) or 1
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            state = (state * 1103515245 + 12345) % (1 << 31)
            noise = state >> 24
            rows += bytes(((x * 255 // width + noise) & 255, (y * 255 // height + noise // 2) & 255,
                           (seed * 40 + noise) & 255))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def _font():
    """A small, valid TrueType font, generated: the printable ASCII characters as polygons of 48
    points each (about 25 KiB)."""
    glyphs = []
    for g in range(96):  # .notdef, then U+0020..U+007E
        points = []
        if g > 1:
            for i in range(48):
                # A star-shaped outline, different for every glyph.
                r = 180 + (i * (g + 7) * 37) % 160 if i % 2 else 330
                angle = 2 * math.pi * i / 48
                points.append((300 + int(r * math.cos(angle)), 350 + int(r * math.sin(angle))))
        elif g == 0:
            points = [(50, 0), (50, 700), (550, 700), (550, 0)]
        data = b""
        if points:
            xs, ys = [p[0] for p in points], [p[1] for p in points]
            data = struct.pack(">hhhhhH", 1, min(xs), min(ys), max(xs), max(ys), len(points) - 1)
            data += struct.pack(">H", 0) + bytes([1]) * len(points)
            last = 0
            for x in xs:
                data += struct.pack(">h", x - last)
                last = x
            last = 0
            for y in ys:
                data += struct.pack(">h", y - last)
                last = y
            data += b"\0" * (-len(data) % 4)
        glyphs.append((data, min(p[0] for p in points) if points else 0))
    n = len(glyphs)
    glyf, loca = b"", []
    for data, _ in glyphs:
        loca.append(len(glyf))
        glyf += data
    loca.append(len(glyf))
    tables = {
        b"cmap": struct.pack(">HHHHI", 0, 1, 3, 1, 12)
        + struct.pack(">HHHHHHHHHHHHhhHH", 4, 32, 0, 4, 4, 1, 0, 0x7E, 0xFFFF, 0, 0x20, 0xFFFF, 1 - 0x20, 1, 0, 0),
        b"glyf": glyf,
        b"head": struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, 1000, 0, 0,
                             0, 0, 650, 700, 0, 8, 2, 1, 0),
        b"hhea": struct.pack(">IhhhHhhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 600, 0, 0, 650, 1, 0, 0, 0, 0, 0, 0,
                             0, 0, n),
        b"hmtx": b"".join(struct.pack(">Hh", 600, lsb) for _, lsb in glyphs),
        b"loca": b"".join(struct.pack(">I", o) for o in loca),
        b"maxp": struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, n, 48, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0),
        b"OS/2": struct.pack(">HhHHHhhhhhhhhhhh10sIIII4sHHHhhhHHIIhhHHH", 3, 600, 400, 5, 0, 650, 700, 0, 140,
                             650, 700, 0, 480, 50, 250, 0, bytes(10), 1, 0, 0, 0, b"VESK", 0x40, 0x20, 0x7E,
                             800, -200, 0, 800, 200, 1, 0, 500, 700, 0, 0x20, 1),
        b"post": struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0),
    }
    names = [(1, "Harbour Bench"), (2, "Regular"), (3, "Harbour Bench Regular 1.0"), (4, "Harbour Bench Regular"),
             (5, "Version 1.0"), (6, "HarbourBench-Regular")]
    strings, records = b"", b""
    for name_id, text in names:
        data = text.encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(data), len(strings))
        strings += data
    tables[b"name"] = struct.pack(">HHH", 0, len(names), 6 + len(records)) + records + strings
    tags = sorted(tables)
    count = len(tags)
    power = 1 << (count.bit_length() - 1)
    header = struct.pack(">IHHHH", 0x00010000, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)
    offset = len(header) + 16 * count
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        padded = data + b"\0" * (-len(data) % 4)
        directory += struct.pack(">4sIII", tag, _checksum(padded), offset + len(body), len(data))
        body += padded
    font = bytearray(header + directory + body)
    # checkSumAdjustment: 0xB1B0AFBA minus the sum of the whole font, at offset 8 of "head".
    head_at = struct.unpack_from(">4sIII", font, len(header) + 16 * tags.index(b"head"))[2]
    struct.pack_into(">I", font, head_at + 8, (0xB1B0AFBA - _checksum(bytes(font))) % (1 << 32))
    return bytes(font)


def _checksum(data):
    data = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(f">{len(data) // 4}I", data)) % (1 << 32)


def _script(index):
    """A page script of about 32 KiB: a data table, part of which it renders into the page."""
    rows = ",\n".join(f'  {{id: {index * 1000 + i}, name: "item {index}-{i}", owner: "{OWNERS[(i + index) % len(OWNERS)]}", '
                      f'score: {(i * 7919 + index * 104729) % 1000}, tags: ["t{i % 7}", "t{(i * 3) % 11}", "t{(i * 5) % 13}"]}}'
                      for i in range(360))
    return (f"(function () {{\n  var data = [\n{rows}\n  ];\n"
            f"  var total = 0, byOwner = {{}};\n"
            f"  data.forEach(function (d) {{ total += d.score; byOwner[d.owner] = (byOwner[d.owner] || 0) + 1; }});\n"
            f"  var list = document.getElementById(\"list-{index}\");\n"
            f"  data.slice(0, 40).forEach(function (d) {{\n"
            f"    var li = document.createElement(\"li\");\n"
            f"    li.textContent = d.name + \" (\" + d.owner + \", \" + d.score + \")\";\n"
            f"    list.appendChild(li);\n  }});\n"
            f"  document.getElementById(\"sum-{index}\").textContent = String(total);\n"
            f"  window.heavyScripts = (window.heavyScripts || 0) + 1;\n}})();\n").encode()


OWNERS = ("Ines", "Tomasz", "Mei", "Kwame", "Lena", "Arjun", "Sofia", "Emeka")


def _style(index):
    """A style sheet of about 27 KiB of rules; the first also declares the web font."""
    rules = []
    if index == 0:
        rules.append('@font-face { font-family: "Harbour Bench"; src: url("/heavy/harbour.ttf") format("truetype"); }')
        rules.append('h1, h2 { font-family: "Harbour Bench", sans-serif; }')
    for i in range(300):
        rules.append(f".c{index}-{i} {{ margin: {i % 9}px {i % 5}px; padding: {i % 4}px; color: #{(i * 2654435) % 0xFFFFFF:06x}; "
                     f"border-left: {1 + i % 3}px solid #{(i * 40503) % 0xFFFFFF:06x}; }}")
    return ("\n".join(rules) + "\n").encode()


HEAVY_IMAGES = 6
HEAVY_SCRIPTS = 4
HEAVY_STYLES = 2


def heavy_routes():
    """The heavy page and its sub-resources, all generated here: 2 style sheets, 4 scripts, 6 images
    and a web font, each its own request. {path: (body, content type)}."""
    routes = {}
    for i in range(HEAVY_STYLES):
        routes[f"/heavy/style-{i}.css"] = (_style(i), "text/css")
    for i in range(HEAVY_SCRIPTS):
        routes[f"/heavy/script-{i}.js"] = (_script(i), "text/javascript")
    for i in range(HEAVY_IMAGES):
        routes[f"/heavy/image-{i}.png"] = (_png(120, 100, i + 1), "image/png")
    routes["/heavy/harbour.ttf"] = (_font(), "font/ttf")
    styles = "".join(f'<link rel="stylesheet" href="/heavy/style-{i}.css">\n' for i in range(HEAVY_STYLES))
    lists = "".join(f'<section><h2>List {i}</h2><p>Total <span id="sum-{i}"></span></p><ul id="list-{i}"></ul>'
                    f'</section>\n' for i in range(HEAVY_SCRIPTS))
    images = "".join(f'<img src="/heavy/image-{i}.png" width="240" height="200" alt="">\n' for i in range(HEAVY_IMAGES))
    scripts = "".join(f'<script src="/heavy/script-{i}.js"></script>\n' for i in range(1, HEAVY_SCRIPTS))
    page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Harbour Notes (heavy)</title>
<link rel="icon" href="data:,">
{styles}<script src="/heavy/script-0.js" defer></script>
</head>
<body>
<h1>Harbour Notes</h1>
{lists}<div class="gallery">
{images}</div>
{scripts}<script>
  window.addEventListener("load", function () {{
    document.fonts.ready.then(function () {{
{BEACON_JS}
    }});
  }});
</script>
</body>
</html>
"""
    routes["/heavy.html"] = (page.encode(), "text/html; charset=utf-8")
    return routes


BEACON_JS = """      var nav = performance.getEntriesByType("navigation")[0] || {};
      var report = {timeOrigin: performance.timeOrigin, userAgent: navigator.userAgent,
                    resources: performance.getEntriesByType("resource").length};
      %s.forEach(function (k) { report[k] = typeof nav[k] === "number" ? nav[k] : null; });
      if (report.loadEventStart === null) report.loadEventStart = performance.now();
      fetch("/loaded", { method: "POST", body: JSON.stringify(report), keepalive: true, cache: "no-store" });""" % (
    json.dumps(list(NAV_KEYS)),)

# The rows of the benchmark: the page and whether it comes over https.
PAGES = {"http": ("/page.html", False), "https": ("/page.html", True), "heavy": ("/heavy.html", True)}


def page_url(page):
    path, https = PAGES[page]
    return f"{'https' if https else 'http'}://{HOST}:{PORT}{path}"


def page_routes(page):
    """What the server serves for a row: {path: (body, content type)}."""
    if page == "heavy":
        return heavy_routes()
    with open(os.path.join(HERE, "page.html"), "rb") as f:
        return {"/page.html": (f.read(), "text/html; charset=utf-8")}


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
    def __init__(self, seconds, samples, foreign, marks=None):
        self.seconds = seconds
        self.samples = samples
        self.foreign = foreign
        # For the breakdown: {mark: seconds after the spawn} (see marks_of_run).
        self.marks = marks or {}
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
    def __init__(self, name, argv, traced=False):
        self.name = name
        self.argv = argv
        self.traced = traced  # a GTK/WebKit program the start-up trace can be preloaded into
        self.runs = []  # Measurement per measured run

    def median(self, value):
        return median([value(m) for m in self.runs])


def _boot_offset():
    """CLOCK_BOOTTIME minus CLOCK_MONOTONIC: /proc/PID/stat gives start times on the first."""
    return time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()


def process_starts(tree, root):
    """{kind: monotonic time the first process of that kind below ``root`` was started}, from
    /proc (clock ticks: 10 ms steps)."""
    ticks = os.sysconf("SC_CLK_TCK")
    offset = _boot_offset()
    out = {}
    for pid in tree:
        st = _stat(pid)
        if pid == root or st is None:
            continue
        kind = process_kind(pid, root)
        at = st.start / ticks - offset
        if kind != "other" and (kind not in out or at < out[kind]):
            out[kind] = at
    return out


def read_trace(path):
    """{mark: monotonic seconds} from a startup trace file (bench/startup_trace.c); first of each."""
    out = {}
    try:
        with open(path) as f:
            for line in f:
                stamp, _, what = line.strip().partition(" ")
                try:
                    out.setdefault(what, float(stamp))
                except ValueError:
                    pass
    except OSError:
        pass
    return out


def marks_of_run(start, start_wall, beacon, report, connections, starts, trace, document, subresources):
    """The moments of one start, in seconds after the spawn: the program's own trace ("ui: ..."),
    when its helper processes were started ("process: web", ...), what the server saw ("server:
    ...") for the connection that carried the document, and the page's navigation timing
    ("page: ...", placed through performance.timeOrigin, a wall-clock time)."""
    marks = {f"ui: {k}": v - start for k, v in trace.items()}
    marks.update({f"process: {k}": v - start for k, v in starts.items()})
    for conn in connections:
        doc = [r for r in conn["requests"] if r[0] == document]
        if doc:
            marks["server: connection accepted"] = conn["accepted"] - start
            if conn["hello"] is not None:
                marks["server: TLS ClientHello"] = conn["hello"] - start
                marks["server: TLS handshake done"] = conn["tls_done"] - start
            marks["server: GET document"] = doc[0][1] - start
            marks["server: document sent"] = doc[0][2] - start
            break
    sent = [r[2] for conn in connections for r in conn["requests"] if r[0] in subresources and r[2] <= beacon]
    if sent:
        marks["server: last sub-resource sent"] = max(sent) - start
    if report and isinstance(report.get("timeOrigin"), (int, float)):
        origin = report["timeOrigin"] / 1000 - start_wall
        marks["page: navigation start"] = origin
        for key in NAV_KEYS:
            value = report.get(key)
            # 0 means "did not happen" (no new connection, no TLS).
            if isinstance(value, (int, float)) and value > 0:
                marks[f"page: {key}"] = origin + value / 1000
    marks["beacon received"] = beacon - start
    return marks


def fresh_profile(base_env, tmp, tag):
    """A folder of its own for one start, with empty home, configuration, data, cache and
    runtime folders, and the environment that points the program at them: (folder, the
    folders by name, environment)."""
    run_dir = tempfile.mkdtemp(prefix=f"{tag}-", dir=tmp)
    dirs = {name: os.path.join(run_dir, name) for name in ("home", "config", "data", "cache", "runtime")}
    for path in dirs.values():
        os.makedirs(path, mode=0o700)
    env = dict(base_env)
    env.update(HOME=dirs["home"], XDG_CONFIG_HOME=dirs["config"], XDG_DATA_HOME=dirs["data"],
               XDG_CACHE_HOME=dirs["cache"], XDG_RUNTIME_DIR=dirs["runtime"])
    return run_dir, dirs, env


def run_once(program, desktop, server, base_env, tmp, tag, args, live, expect=None, trace_lib=None):
    """One start of ``program``: a Measurement. ``expect``: (document path, sub-resource paths
    that must all have been served before the beacon). ``trace_lib``: the start-up trace to
    preload into the program (bench/startup_trace.c), for the breakdown."""
    run_dir, dirs, env = fresh_profile(base_env, tmp, tag)
    trace_file = os.path.join(run_dir, "trace")
    if trace_lib and program.traced:
        env.update(LD_PRELOAD=trace_lib, VESK_STARTUP_TRACE=trace_file)
    log = os.path.join(run_dir, "output.log")
    argv = [a.replace("{run_dir}", run_dir) for a in program.argv]

    server.arm()
    with open(log, "wb") as out:
        start_wall = time.time()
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
        starts = process_starts(descendants(proc.pid), proc.pid)
        connections = server.connections()
        document, subresources = expect if expect else (None, ())
        if subresources:
            served = {r[0] for c in connections for r in c["requests"] if r[2] <= beacon}
            missing = sorted(set(subresources) - served)
            if missing:
                raise BenchError(f"{program.name}: the page reported its load before all its sub-resources were "
                                 f"served (missing: {', '.join(missing)})")
        marks = marks_of_run(start, start_wall, beacon, server.beacon_report(), connections, starts,
                             read_trace(trace_file), document, subresources)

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
        result = Measurement(elapsed, samples, foreign_webkit(set(tree)), marks)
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


def report(programs, runs, settle, extra_env, load_at_start, page="http"):
    """Prints the table and the goals (the first program is ours); returns the figures."""
    ours, peers = programs[0], programs[1:]
    med = {p.name: figures(p) for p in programs}
    print()
    print(f"Start-up to page load, and memory {settle:g} s later; medians of {runs} runs "
          f"(after 1 warm-up round), page {page_url(page)}")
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
    return {"ours": ours.name, "runs": runs, "settle_s": settle, "page": page_url(page), "row": page, "programs": med,
            "ratios": ratios, "load_start": load_at_start, "load_end": load_at_end, "foreign_webkit": foreign}


def add_common_options(parser):
    """The options startup.py and startup_phases.py share."""
    parser.add_argument("--runs", type=int, default=7, help="measured rounds (default 7)")
    parser.add_argument("--page", choices=sorted(PAGES), default="http",
                        help="http: the small page over http (the default); https: the same page over https "
                             "(self-signed certificate, errors ignored by every program); heavy: a page with 13 "
                             "sub-resources over https")
    parser.add_argument("--app", help="the bench build of the app (default: build-bench/bench/vesk-bench, "
                                      "vesk-bench-https or vesk-bench-heavy, after --page)")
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


def check_common_options(parser, args):
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    for item in args.env:
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=.*", item):
            parser.error(f"--env wants NAME=VALUE, got {item!r}")
    if args.app is None:
        args.app = os.path.join(REPO, "build-bench", "bench", DEFAULT_APPS[args.page])
    for path, what in ((args.app, "app"), (args.minibrowser, "MiniBrowser"), (args.chromium, "Chromium")):
        if path is not None and not os.access(path, os.X_OK):
            parser.error(f"{what} not found or not executable: {path}")


def make_programs(args):
    """The programs of a row, ours first. Over https each is told to accept the self-signed
    certificate: the app by its build's configuration (ignore_certificate_errors), MiniBrowser
    with --ignore-tls-errors, Chromium with --ignore-certificate-errors."""
    url = page_url(args.page)
    https = PAGES[args.page][1]
    programs = [Program(os.path.basename(args.app), [os.path.abspath(args.app)], traced=True),
                Program("MiniBrowser", [args.minibrowser, *(["--ignore-tls-errors"] if https else []), url],
                        traced=True)]
    if args.chromium:
        programs.append(Program("Chromium", [args.chromium, f"--app={url}", *CHROMIUM_FLAGS,
                                             *(["--ignore-certificate-errors"] if https else [])]))
    return programs


def measure(args, programs, trace_lib=None, on_round=None):
    """Starts the private desktop and the server, runs the warm-up and the measured rounds
    (programs alternating) and fills each program's runs. Returns the load average at the
    start. Raises BenchError, KeyboardInterrupt or Interrupted; everything is stopped
    afterwards in every case."""
    routes = page_routes(args.page)
    document = PAGES[args.page][0]
    expect = (document, [p for p in routes if p != document])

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
    try:
        locpath = _locale_path()
        desktop.start()
        tls = make_certificate(tmp) if PAGES[args.page][1] else None
        server = PageServer(routes, tls)
        base_env = {k: os.environ[k] for k in PASS_THROUGH if k in os.environ}
        base_env.update(DISPLAY=desktop.display, DBUS_SESSION_BUS_ADDRESS=desktop.bus, GDK_BACKEND="x11",
                        NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", LANG=LANG)
        if locpath:
            base_env["LOCPATH"] = locpath
        for item in args.env:
            name, value = item.split("=", 1)
            base_env[name] = value

        load_at_start = _load()
        print(f"display {desktop.display}, {args.runs} runs + 1 warm-up round, programs alternate, "
              f"page {page_url(args.page)}")
        for rnd in range(args.runs + 1):
            # Each round starts one place further on, so every program runs in every position.
            shift = rnd % len(programs)
            order = programs[shift:] + programs[:shift]
            cells = []
            for p in order:
                time.sleep(args.pause)
                for attempt in range(1, START_ATTEMPTS + 1):
                    try:
                        m = run_once(p, desktop, server, base_env, tmp, f"r{rnd}-{p.name}-{attempt}", args, live,
                                     expect, trace_lib)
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
        return load_at_start
    finally:
        clean_up(live, server, desktop, tmp, args.keep_logs)


def clean_up(live, server, desktop, tmp, keep_logs):
    """Stops every program still running, the server and the private desktop, and removes the
    run's folder unless its logs are to be kept. No second Ctrl-C may cut this short."""
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
    for proc in list(live):
        try:
            kill_tree(proc)
        except BenchError as e:
            print(f"warning: {e}", file=sys.stderr)
    if server is not None:
        server.close()
    desktop.close()
    if keep_logs:
        print(f"logs kept in {tmp}")
    else:
        shutil.rmtree(tmp, ignore_errors=True)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})


def run_and_report(args, run):
    """Runs a benchmark: run() measures and returns its result, which is also written to
    args.json when given. Returns the exit status: 0, 1 when the benchmark failed, 130 when it
    was interrupted."""
    try:
        result = run()
        if args.json:
            with open(args.json, "w") as f:
                json.dump(result, f, indent=1)
    except BenchError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except (KeyboardInterrupt, Interrupted):
        print("\ninterrupted; stopping everything", file=sys.stderr)
        return 130
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_common_options(parser)
    args = parser.parse_args()
    check_common_options(parser, args)
    programs = make_programs(args)
    return run_and_report(args, lambda: report(programs, args.runs, args.settle, args.env,
                                                measure(args, programs), args.page))


if __name__ == "__main__":
    sys.exit(main())
