#!/usr/bin/python3
"""Find-in-page benchmark: the find panel script against WebKit's own find controller.

Generates a large page of ordinary text (several MB of HTML: sections, paragraphs, lists,
tables, a little script and style), then runs vesk-find-bench (bench/find_bench.c) on it in a
private Xvfb with a session bus: for a common word (it reaches the panel's 1000-match cap) and
a rare word (every text node of the page is searched), the time from veskFind.search(query)
until it returns with the counter updated, against webkit_find_controller_count_matches for
the same query on the same page, in the same run, the two alternating.

    bench/run-find.sh [--runs N] [--size-mb M] [--json FILE]

Goal: the script within 3x of the native count for the rare word (medians).
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402  (its headless desktop and process clean-up)

HERE = os.path.dirname(os.path.abspath(__file__))
FIND_SCRIPT = os.path.join(HERE, "..", "page-scripts", "find-panel.js")
COMMON = "the"
RARE = "zephyrine"
GOAL = 3.0

WORDS = """the of and to in is was for on that with as by at from his her it an are were be this which
or had not but have they you one all their there been has new more when who will would can also
after first two other into time only some over such years its most city people made world about
state between many during later under both three then part where since while known being water
house under river small large early world century found place north south east west number
public music group school family history system church general following before through around
government area several second own however united national became including same well called
work life team season film series game song village market garden window morning evening light
paper letter travel station summer winter forest mountain island harbour bridge castle library""".split()


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(8, 22))]
    words[0] = words[0].capitalize()
    return " ".join(words) + "."


def paragraph(rng):
    parts = []
    for _ in range(rng.randint(3, 7)):
        s = sentence(rng)
        roll = rng.random()
        if roll < 0.1:
            w = s.split()
            k = rng.randrange(len(w))
            w[k] = f"<a href='#s{rng.randint(1, 500)}'>{w[k]}</a>"
            s = " ".join(w)
        elif roll < 0.15:
            w = s.split()
            k = rng.randrange(len(w))
            w[k] = f"<em>{w[k]}</em>"
            s = " ".join(w)
        parts.append(s)
    return "<p>" + " ".join(parts) + "</p>"


def generate(path, size_mb, seed=1):
    """Writes the page; returns its size in bytes. RARE appears three times, one near the end."""
    rng = random.Random(seed)
    target = int(size_mb * 1024 * 1024)
    out = ["<!doctype html><html><head><meta charset='utf-8'><title>Large document</title>",
           "<style>body{font:15px/1.5 serif;margin:2em} table{border-collapse:collapse}</style>",
           "</head><body><h1>Large document</h1>"]
    size = sum(len(p) for p in out)
    section = 0
    rare_at = {target // 5, target // 2, target - 20000}
    while size < target:
        section += 1
        block = [f"<section id='s{section}'><h2>Section {section}: {sentence(rng)}</h2>"]
        for _ in range(rng.randint(3, 8)):
            block.append(paragraph(rng))
        if rng.random() < 0.3:
            block.append("<ul>" + "".join(f"<li>{sentence(rng)}</li>" for _ in range(rng.randint(3, 7))) + "</ul>")
        if rng.random() < 0.15:
            rows = "".join("<tr>" + "".join(f"<td>{rng.choice(WORDS)} {rng.randint(1, 999)}</td>" for _ in range(4))
                           + "</tr>" for _ in range(rng.randint(3, 8)))
            block.append(f"<table>{rows}</table>")
        if rng.random() < 0.05:
            block.append("<script>window.counter = (window.counter || 0) + 1;</script>")
        for mark in sorted(rare_at):
            if size <= mark < size + sum(len(b) for b in block):
                block.append(f"<p>A word seldom seen: {RARE}.</p>")
                rare_at.discard(mark)
        block.append("</section>")
        text = "".join(block)
        out.append(text)
        size += len(text)
    for _ in rare_at:
        out.append(f"<p>A word seldom seen: {RARE}.</p>")
    out.append("</body></html>")
    data = "".join(out).encode()
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default="build-bench/bench/vesk-find-bench", help="the vesk-find-bench program")
    parser.add_argument("--runs", type=int, default=7, help="measured rounds per query (after one warm-up)")
    parser.add_argument("--size-mb", type=float, default=6.0, help="size of the generated page in MiB")
    parser.add_argument("--keep-logs", action="store_true", help="keep the page and logs")
    parser.add_argument("--json", metavar="FILE", help="write the medians and ratios to FILE")
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="vesk-find-bench-")
    page = os.path.join(tmp, "large.html")
    size = generate(page, args.size_mb)
    desk = startup.Desktop(tmp)
    try:
        desk.start()
        home = os.path.join(tmp, "home")
        os.makedirs(home, exist_ok=True)
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, DISPLAY=desk.display, DBUS_SESSION_BUS_ADDRESS=desk.bus, GDK_BACKEND="x11",
                   NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   LANG=os.environ.get("LANG") or "C.UTF-8")
        proc = startup.spawn([args.bench, page, os.path.abspath(FIND_SCRIPT), str(args.runs), COMMON, RARE],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(timeout=600)
        finally:
            startup.kill_tree(proc)
        if proc.returncode != 0:
            raise SystemExit(f"vesk-find-bench failed ({proc.returncode}):\n{err.decode(errors='replace')}")
    finally:
        desk.close()
        if not args.keep_logs:
            subprocess.run(["rm", "-rf", tmp], check=False)

    samples = [json.loads(line) for line in out.decode().splitlines() if line.startswith("{")]
    measured = [s for s in samples if s["round"] > 0]
    print(f"page: {size / 1048576:.1f} MiB of HTML, {args.runs} rounds per query after a warm-up, "
          f"load average {os.getloadavg()[0]:.2f}")
    print(f"{'query':12} {'script in page ms':>18} {'script round trip ms':>21} {'native count ms':>16} "
          f"{'ratio':>7} {'script count':>13} {'native count':>13}")
    ok = True
    figures = {"size_mib": size / 1048576, "runs": args.runs, "common": COMMON, "rare": RARE, "queries": {}}
    for query in (COMMON, RARE):
        script = [s for s in measured if s["query"] == query and s["kind"] == "script"]
        native = [s for s in measured if s["query"] == query and s["kind"] == "native"]
        page_ms = statistics.median(s["page"]["ms"] for s in script)
        trip_ms = statistics.median(s["round_trip_ms"] for s in script)
        native_ms = statistics.median(s["round_trip_ms"] for s in native)
        ratio = trip_ms / native_ms
        counter = script[-1]["page"]["counter"]
        native_count = native[-1]["count"]
        native_text = "over 1000" if native_count > 1000 else str(native_count)
        print(f"{query:12} {page_ms:18.1f} {trip_ms:21.1f} {native_ms:16.1f} {ratio:6.2f}x "
              f"{counter:>13} {native_text:>13}")
        figures["queries"][query] = {"page_ms": page_ms, "round_trip_ms": trip_ms, "native_ms": native_ms,
                                     "ratio": ratio, "script_counter": counter, "native_count": native_count}
        if query == RARE:
            ok = ratio <= GOAL
            print(f"Goal: the script within {GOAL:g}x of the native count for the rare word: "
                  f"{'PASS' if ok else 'MISS'} ({ratio:.2f}x, round trips compared)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
