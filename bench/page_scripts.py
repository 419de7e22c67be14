#!/usr/bin/python3
"""What the nine bundled page scripts add to DOMContentLoaded of a large page.

Two builds of the app open the same generated article (about 2 MB of HTML with many links and
images) from a loopback server: ``vesk-bench-scripts`` with the real page scripts, and
``vesk-bench-noscripts`` with the bundled scripts empty (the configuration object and the
shell's bridge scripts stay in both). Both stamp the moment the first bundled script starts.
The page reports its own timing after each load and, once that load has finished, is loaded
again, ``--loads`` times per start of a program; the first load of every start is discarded.
The programs alternate, the order flipping every round. The article is served cross-origin
isolated, which gives the page's clock a resolution finer than a millisecond.

Each load splits into three phases: document start (from the stamp to the first script of the
page's head: the page scripts' compiling and top level), parsing (from there to
DOMContentLoaded) and the DOMContentLoaded handlers. The engine decides per load whether it
lays out and paints the half-parsed article during parsing, which costs it up to a second and
happens as often with the scripts as without (a page script adds no style before
DOMContentLoaded); that makes the end-to-end figure too noisy to tell milliseconds apart. The
overhead is therefore the sum of the per-phase differences of the medians for the two phases
that hold the scripts' work (document start and the handlers) and the scripts' own callbacks
during parsing as the probe build times them. The end-to-end difference is printed beside it,
with a 95 % interval.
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
HOST, PORT = "127.0.0.1", 18530
GOAL_MS = 5.0
BUILDS = ("vesk-bench-scripts", "vesk-bench-noscripts")
PROBE_BUILD = "vesk-bench-probes"

GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
       b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")

WORDS = ("the of and to in is was for on that with as by at from his her which an are were this be "
         "city river system station valley history early century public music language railway "
         "northern council museum period village design network bridge harbour market theatre "
         "library season journal mountain province archive garden festival island").split()

# Reports the timing right after the DOMContentLoaded handlers have run (those of the page
# scripts were registered before this one): the stamp of the first bundled script, the time of
# the head's first script, the navigation timing, and the probe build's per-script times when
# there are any. The answer names the next address, loaded once this page has finished loading.
REPORTER = """<script>
addEventListener("DOMContentLoaded", () => setTimeout(() => {
  const n = performance.getEntriesByType("navigation")[0];
  fetch("/result", {method: "POST", body: JSON.stringify({
    dcl: n.domContentLoadedEventEnd, dclStart: n.domContentLoadedEventStart,
    docStart: window.__veskBenchDocStart ?? null, head: window.__veskBenchHead,
    probe: window.__veskProbe ? window.__veskProbe.report() : null})})
    .then(r => r.text()).then(next => {
      // The next load starts once this one has finished, images and all: image requests
      // left in flight pile up from load to load and slow the parsing of the later ones.
      if (!next) return;
      const go = () => location.replace(next);
      if (document.readyState === "complete") go(); else addEventListener("load", go);
    });
}));
</script>"""


def article(size_bytes, seed=7):
    """A long encyclopedia-like article: headings, paragraphs dense with links, images."""
    rng = random.Random(seed)
    parts = ["<!doctype html><html lang='en'><head><meta charset='utf-8'>",
             "<script>window.__veskBenchHead = performance.now();</script><title>Article</title>",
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
                    # Cached after the first load, as a browser keeps a site's images: the
                    # loads that are measured compete with no image traffic.
                    self._reply(200, GIF, "image/gif", "max-age=86400")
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

            def _reply(self, code, body, ctype, cache="no-store"):
                self.send_response(code)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", cache)
                # Cross-origin isolated: the page's clock then counts in tens of microseconds.
                self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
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


def quartiles(values):
    """(first quartile, median, third quartile)."""
    if len(values) < 2:
        return (values[0],) * 3
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[1], q[2]


def start(binary, desktop, server, base_env, tmp, loads, timeout):
    """One start of a program: its measured loads (the first load is left out)."""
    for _ in range(3):
        try:
            return run_once(binary, desktop, server, base_env, tmp, loads + 1, timeout)[1:]
        except NoStart as e:
            # Seen now and then on a loaded machine: the program stays without a window or a
            # web process. Say so and start it again.
            print(f"  {e}; started again", flush=True)
    raise BenchError(f"{os.path.basename(binary)} did not load the page in three starts")


PROBE_FIELDS = (("run", "top level"), ("gap", "before (parse)"), ("dcl", "DOMContentLoaded"),
                ("observers", "observers"), ("events", "other events"))


def print_probes(results):
    """Per script, the medians over the loads of the probe build's times."""
    names = list(results[0]["probe"])
    print(f"\n{'script (probe build)':<22}" + "".join(f"{title:>18}" for _, title in PROBE_FIELDS)
          + f"{'listeners':>11}")
    totals = {field: [] for field, _ in PROBE_FIELDS}
    for r in results:
        for field, _ in PROBE_FIELDS:
            totals[field].append(sum(r["probe"][n][field] for n in names if n in r["probe"]))
    for name in names:
        cells = []
        for field, _ in PROBE_FIELDS:
            cells.append(statistics.median(r["probe"].get(name, {}).get(field, 0.0) for r in results))
        listeners = statistics.median(r["probe"].get(name, {}).get("listeners", 0) for r in results)
        print(f"{name:<22}" + "".join(f"{v:18.2f}" for v in cells) + f"{listeners:11.0f}")
    print(f"{'all (median of sums)':<22}" + "".join(f"{statistics.median(totals[f]):18.2f}" for f, _ in PROBE_FIELDS))
    both = [sum(totals[f][i] for f in ("run", "dcl")) for i in range(len(results))]
    per_script = sum(statistics.median(r["probe"].get(n, {}).get(f, 0.0) for r in results)
                     for n in names for f in ("run", "dcl"))
    print(f"Script time before DOMContentLoaded ends (top level + handlers), over {len(results)} loads: "
          f"sum of the per-script medians {per_script:.2f} ms; per load median {statistics.median(both):.2f} ms, "
          f"least {min(both):.2f} ms, quartiles {quartiles(both)[0]:.2f}-{quartiles(both)[2]:.2f} ms")
    # Observers and listeners other than DOMContentLoaded's run while the page is parsed (and a
    # little after: the report comes a task after the event); their time adds to parsing.
    during = statistics.median(totals["observers"][i] + totals["events"][i] for i in range(len(results)))
    print(f"Script callbacks up to the report other than DOMContentLoaded's (observers and other listeners): "
          f"median {during:.2f} ms per load")
    return during


PHASES = (("DCL end (end to end)", "dcl"), ("document start", "docPhase"), ("parsing", "parse"),
          ("DCL handlers", "handlers"))


def with_phases(result, name):
    """The load's phases, in ms: from the first bundled script's stamp to the head's first
    script, from there to DOMContentLoaded, and the DOMContentLoaded handlers."""
    if result.get("docStart") is None:
        raise BenchError(f"{name}: the page found no document-start stamp (an old build? run bench/run-page-scripts.sh)")
    r = dict(result)
    r["docPhase"] = r["head"] - r["docStart"]
    r["parse"] = r["dclStart"] - r["head"]
    r["handlers"] = r["dcl"] - r["dclStart"]
    return r


def median_difference_interval(a, b, rounds=4000, seed=1):
    """A 95 % bootstrap interval of median(a) - median(b)."""
    rng = random.Random(seed)
    diffs = sorted(statistics.median(rng.choices(a, k=len(a))) - statistics.median(rng.choices(b, k=len(b)))
                   for _ in range(rounds))
    return diffs[int(0.025 * rounds)], diffs[int(0.975 * rounds) - 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="rounds; each starts every build once (default 5)")
    parser.add_argument("--loads", type=int, default=10, help="measured loads per start (default 10)")
    parser.add_argument("--size-mb", type=float, default=2.0, help="size of the article (default 2)")
    parser.add_argument("--apps", default=os.path.join(REPO, "build-bench", "bench"),
                        help="folder of the builds (default: %(default)s)")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds for one start's loads")
    parser.add_argument("--probe-loads", type=int, default=10,
                        help="measured loads of the probe build, one start after the rounds; 0 leaves it out "
                             "(default 10)")
    parser.add_argument("--json", metavar="FILE", help="also write the medians to FILE as JSON")
    args = parser.parse_args()
    if args.runs < 1 or args.loads < 1 or args.probe_loads < 0:
        parser.error("--runs and --loads must be at least 1, --probe-loads at least 0")
    names = BUILDS + ((PROBE_BUILD,) if args.probe_loads else ())
    binaries = {name: os.path.abspath(os.path.join(args.apps, name)) for name in names}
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
    round_overheads = []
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
            medians = {}
            for name in order:
                results = [with_phases(r, name) for r in
                           start(binaries[name], desktop, server, base_env, tmp, args.loads, args.timeout)]
                samples[name].extend(results)
                medians[name] = {key: statistics.median(r[key] for r in results) for _, key in PHASES}
            added = {key: medians[BUILDS[0]][key] - medians[BUILDS[1]][key] for _, key in PHASES}
            round_overheads.append(added)
            print(f"round {rnd + 1}/{args.runs}: " + " | ".join(f"{n} {medians[n]['dcl']:7.1f} ms" for n in order)
                  + f" | added end to end {added['dcl']:+7.1f} ms, at document start {added['docPhase']:+5.2f} ms, "
                  f"in the handlers {added['handlers']:+5.2f} ms; load average {os.getloadavg()[0]:.1f}", flush=True)

        print(f"\n{'ms (median, quartiles)':<24}" + "".join(f"{title:>28}" for title, _ in PHASES))
        stats = {}
        for name in BUILDS:
            stats[name] = {key: quartiles([r[key] for r in samples[name]]) for _, key in PHASES}
            print(f"{name:<24}" + "".join(f"{stats[name][key][1]:10.2f} ({stats[name][key][0]:7.1f}-"
                                           f"{stats[name][key][2]:7.1f})" for _, key in PHASES))
        added = {key: stats[BUILDS[0]][key][1] - stats[BUILDS[1]][key][1] for _, key in PHASES}
        print(f"{'added by the scripts':<24}" + "".join(f"{added[key]:10.2f}{'':18}" for _, key in PHASES))
        low, high = median_difference_interval([r["dcl"] for r in samples[BUILDS[0]]],
                                               [r["dcl"] for r in samples[BUILDS[1]]])
        print(f"end to end: {added['dcl']:+.1f} ms, 95 % interval {low:+.1f} to {high:+.1f} ms; the rounds read "
              f"{min(o['dcl'] for o in round_overheads):+.1f} to {max(o['dcl'] for o in round_overheads):+.1f} ms")

        during_parse = None
        if args.probe_loads:
            probe = start(binaries[PROBE_BUILD], desktop, server, base_env, tmp, args.probe_loads, args.timeout)
            if not probe or not probe[0].get("probe"):
                raise BenchError(f"{PROBE_BUILD}: the page found no probe")
            during_parse = print_probes(probe)

        overhead = added["docPhase"] + added["handlers"] + (during_parse or 0.0)
        parts = (f"document start {added['docPhase']:+.2f} ms + handlers {added['handlers']:+.2f} ms"
                 + (f" + callbacks while parsing {during_parse:.2f} ms (probe build)" if during_parse is not None
                    else " (callbacks while parsing not measured: --probe-loads 0)"))
        print(f"\nAdded to DOMContentLoaded: {overhead:.2f} ms = {parts}")
        print(f"Goal: under {GOAL_MS:g} ms added to DOMContentLoaded: "
              f"{'PASS' if overhead < GOAL_MS else 'MISS'} ({overhead:.2f} ms); load average {os.getloadavg()[0]:.1f}")

        if args.json:
            with open(args.json, "w") as f:
                json.dump({"overhead_ms": round(overhead, 2),
                           "document_start_ms": round(added["docPhase"], 2),
                           "handlers_ms": round(added["handlers"], 2),
                           "while_parsing_ms": None if during_parse is None else round(during_parse, 2),
                           "with_ms": round(stats[BUILDS[0]]["dcl"][1], 2),
                           "without_ms": round(stats[BUILDS[1]]["dcl"][1], 2),
                           "end_to_end_ms": round(added["dcl"], 2),
                           "end_to_end_interval_ms": [round(low, 1), round(high, 1)],
                           "runs": args.runs, "loads": args.loads}, f)
                f.write("\n")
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
