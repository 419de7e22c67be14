#!/usr/bin/python3
"""What the nine injected page scripts add to DOMContentLoaded of a large page.

Two builds of the app open the same generated article (about 2 MB of HTML with many links and
images) from a loopback server: ``vesk-bench-scripts`` with the real page scripts, and
``vesk-bench-noscripts`` with the bundled scripts empty (the configuration object and the
shell's bridge scripts stay in both). The page reports its own navigation timing after each
load and is loaded again, ``--loads`` times per start of a program; the first load of every
start is discarded. The programs alternate, the order flipping every round.

Figures: the medians of ``domContentLoadedEventEnd`` (from the start of the navigation) and of
the same time counted from ``responseStart`` (leaves out the server's and the connection's
share), per build, and their difference. Goal: the difference of the first below 5 ms.
Standard library only; run with Debian's /usr/bin/python3 (see bench/run-page-scripts.sh).
"""

import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import startup
from startup import BenchError, Desktop, kill_tree, spawn

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
HOST, PORT = "127.0.0.1", 18438
GOAL_MS = 5.0
BUILDS = ("vesk-bench-scripts", "vesk-bench-noscripts")

GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
       b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")

WORDS = ("the of and to in is was for on that with as by at from his her which an are were this be "
         "city river system station valley history early century public music language railway "
         "northern council museum period village design network bridge harbour market theatre "
         "library season journal mountain province archive garden festival island").split()

# Reports the navigation timing right after the DOMContentLoaded handlers have run (those of the
# page scripts were registered before this one); the answer names the next address. The next
# load does not wait for the images.
REPORTER = """<script>
addEventListener("DOMContentLoaded", () => setTimeout(() => {
  const n = performance.getEntriesByType("navigation")[0];
  fetch("/result", {method: "POST", body: JSON.stringify({
    dcl: n.domContentLoadedEventEnd, fromResponse: n.domContentLoadedEventEnd - n.responseStart})})
    .then(r => r.text()).then(next => { if (next) location.replace(next); });
}));
</script>"""


def article(size_bytes, seed=7):
    """A long encyclopedia-like article: headings, paragraphs dense with links, images."""
    rng = random.Random(seed)
    parts = ["<!doctype html><html lang='en'><head><meta charset='utf-8'><title>Article</title>",
             "<style>body{font:16px/1.5 serif;max-width:60em;margin:auto} img{float:right;margin:4px}</style>",
             "</head><body><header><nav>", "".join(f"<a href='/portal/{i}'>Portal {i}</a> " for i in range(40)),
             "</nav></header><main><h1>Article</h1>"]
    size = sum(map(len, parts))
    section = image = 0
    while size < size_bytes:
        section += 1
        chunk = [f"<h2 id='s{section}'>Section {section}</h2>"]
        for _ in range(rng.randint(3, 6)):
            sentence = []
            for _ in range(rng.randint(40, 90)):
                word = rng.choice(WORDS)
                if rng.random() < 0.12:
                    word = f"<a href='/wiki/{word}_{rng.randint(1, 5000)}' title='{word}'>{word}</a>"
                sentence.append(word)
            if rng.random() < 0.5:
                image += 1
                sentence.insert(0, f"<img src='/img/{image}.gif' width='120' height='80' alt='figure {image}'>")
            chunk.append("<p>" + " ".join(sentence) + ".</p>")
        text = "".join(chunk)
        parts.append(text)
        size += len(text)
    parts.append("</main><footer><a href='/about'>About</a></footer>" + REPORTER + "</body></html>")
    return "".join(parts).encode()


class Server:
    """Serves the article and collects the timings; each start of a program asks for
    ``loads`` loads, then the page is left alone."""

    def __init__(self, page):
        self.page = page
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.first = threading.Event()
        self.results = []
        self.wanted = 0
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/article.html":
                    self._reply(200, outer.page, "text/html; charset=utf-8")
                elif path.startswith("/img/"):
                    self._reply(200, GIF, "image/gif")
                else:
                    self._reply(404, b"", "text/plain")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                next_address = b""
                if self.path == "/result":
                    with outer.lock:
                        outer.results.append(json.loads(body))
                        outer.first.set()
                        if len(outer.results) < outer.wanted:
                            next_address = f"/article.html?load={len(outer.results)}".encode()
                        else:
                            outer.done.set()
                self._reply(200, next_address, "text/plain")

            def _reply(self, code, body, ctype):
                self.send_response(code)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Quiet(ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # image requests cut short by the next load

        try:
            self.httpd = Quiet((HOST, PORT), Handler)
        except OSError as e:
            raise BenchError(f"cannot listen on {HOST}:{PORT}: {e} (another benchmark running?)") from None
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def expect(self, loads):
        with self.lock:
            self.results = []
            self.wanted = loads
            self.done.clear()
            self.first.clear()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class NoStart(BenchError):
    """The program never loaded the page at all."""


def run_once(binary, desktop, server, base_env, tmp, loads, timeout, first_timeout=60):
    run_dir = tempfile.mkdtemp(dir=tmp)
    env = dict(base_env)
    for name, var in (("home", "HOME"), ("config", "XDG_CONFIG_HOME"), ("data", "XDG_DATA_HOME"),
                      ("cache", "XDG_CACHE_HOME"), ("runtime", "XDG_RUNTIME_DIR")):
        path = os.path.join(run_dir, name)
        os.makedirs(path, mode=0o700)
        env[var] = path
    server.expect(loads)
    with open(os.path.join(run_dir, "output.log"), "wb") as out:
        proc = spawn([binary], env=env, cwd=run_dir, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        if not server.first.wait(first_timeout):
            raise NoStart(f"{os.path.basename(binary)}: no load in {first_timeout:g} s")
        if not server.done.wait(timeout):
            raise BenchError(f"{os.path.basename(binary)}: {len(server.results)} of {loads} loads in {timeout:g} s:\n"
                             + startup._tail(os.path.join(run_dir, "output.log")))
        with server.lock:
            return list(server.results)
    finally:
        kill_tree(proc)
        shutil.rmtree(run_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="rounds; each starts every build once (default 5)")
    parser.add_argument("--loads", type=int, default=10, help="measured loads per start (default 10)")
    parser.add_argument("--size-mb", type=float, default=2.0, help="size of the article (default 2)")
    parser.add_argument("--apps", default=os.path.join(REPO, "build-bench", "bench"),
                        help="folder of the two builds (default: %(default)s)")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds for one start's loads")
    parser.add_argument("--json", metavar="FILE", help="write the medians to FILE")
    args = parser.parse_args()
    binaries = {name: os.path.abspath(os.path.join(args.apps, name)) for name in BUILDS}
    for path in binaries.values():
        if not os.access(path, os.X_OK):
            parser.error(f"not found or not executable: {path}")

    page = article(int(args.size_mb * 1024 * 1024))
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    # Orphaned WebKit helpers become our children, so that they can be waited for.
    startup._libc.prctl(startup.PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    tmp = tempfile.mkdtemp(prefix="vesk-bench-scripts-")
    desktop = Desktop(tmp)
    server = None
    samples = {name: [] for name in BUILDS}
    status = 0
    try:
        locpath = startup._locale_path()
        desktop.start()
        server = Server(page)
        base_env = {k: os.environ[k] for k in ("PATH", "TZ") if k in os.environ}
        base_env.update(DISPLAY=desktop.display, DBUS_SESSION_BUS_ADDRESS=desktop.bus, GDK_BACKEND="x11",
                        NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", LANG=startup.LANG)
        if locpath:
            base_env["LOCPATH"] = locpath
        print(f"article {len(page) / 2**20:.2f} MiB, {page.count(b'<a ')} links, {page.count(b'<img ')} images; "
              f"{args.runs} rounds x {args.loads} loads per build")
        for rnd in range(args.runs):
            order = BUILDS if rnd % 2 == 0 else BUILDS[::-1]
            cells = []
            for name in order:
                for attempt in range(3):
                    try:
                        results = run_once(binaries[name], desktop, server, base_env, tmp, args.loads + 1,
                                           args.timeout)[1:]
                        break
                    except NoStart as e:
                        # Seen now and then on a loaded machine: the program stays without a
                        # window or a web process. Say so and start it again.
                        print(f"  {e}; started again", flush=True)
                else:
                    raise BenchError(f"{name} did not load the page in three starts")
                samples[name].extend(results)
                cells.append(f"{name} {statistics.median(r['dcl'] for r in results):7.1f} ms")
            print(f"round {rnd + 1}/{args.runs}: " + " | ".join(cells), flush=True)
        print(f"\n{'build':<22} {'DCL ms':>9} {'DCL from response ms':>21}")
        med = {}
        for name in BUILDS:
            med[name] = (statistics.median(r["dcl"] for r in samples[name]),
                         statistics.median(r["fromResponse"] for r in samples[name]))
            print(f"{name:<22} {med[name][0]:9.1f} {med[name][1]:21.1f}")
        added = [med[BUILDS[0]][i] - med[BUILDS[1]][i] for i in range(2)]
        print(f"{'added by the scripts':<22} {added[0]:9.1f} {added[1]:21.1f}")
        print(f"Goal: under {GOAL_MS:g} ms added to DOMContentLoaded: "
              f"{'PASS' if added[0] < GOAL_MS else 'MISS'} ({added[0]:.1f} ms); load average {os.getloadavg()[0]:.1f}")
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"builds": {n: {"dcl_ms": m[0], "from_response_ms": m[1]} for n, m in med.items()},
                           "added_ms": added[0], "added_from_response_ms": added[1]}, f, indent=1)
    except BenchError as e:
        print(f"error: {e}", file=sys.stderr)
        status = 1
    except KeyboardInterrupt:
        print("\ninterrupted", file=sys.stderr)
        status = 130
    finally:
        if server is not None:
            server.close()
        desktop.close()
        shutil.rmtree(tmp, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
