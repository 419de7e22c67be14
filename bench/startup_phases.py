#!/usr/bin/python3
"""Where the start-up time goes, from the spawn until the page's load beacon: the start-up
benchmark's runs (bench/startup.py: same desktop, pages, programs and alternation), with every
moment of each start placed on one time line, in ms after the spawn.

* The UI process's own start, for the app and MiniBrowser: a library preloaded into the program
  (bench/startup_trace.c, built as build-bench/bench/libvesk-startup-trace.so) notes when the
  libraries are loaded, main() runs, GTK is initialised, the application object exists, the main
  loop starts, the startup and activate handlers are done, the window is shown and the first
  load_uri is made, and the view's load events. The program itself carries no trace.
* When the web and network processes were started (from /proc; 10 ms steps).
* What the server saw of the connection that carried the document: accepted, TLS ClientHello
  arrived, handshake done, GET came, document sent.
* The page's navigation timing, sent with the beacon (fetchStart, connectStart,
  secureConnectionStart, requestStart, responseEnd, DOMContentLoaded, load), placed on the time
  line through performance.timeOrigin.

Prints the medians per moment for each program and the step from the moment before (the median
of the per-run differences). The trace costs a few calls per start; take the start-up figures
themselves from bench/startup.py, not from here.
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import startup  # noqa: E402

DEFAULT_TRACE = os.path.join(startup.REPO, "build-bench", "bench", "libvesk-startup-trace.so")

# What each moment is, for the table.
TEXT = {
    "ui: libraries loaded": "UI: libraries loaded and relocated",
    "ui: main": "UI: main() entered",
    "ui: gtk_init begin": "UI: gtk_init starts",
    "ui: gtk_init end": "UI: gtk_init done (display open)",
    "ui: application created": "UI: application object created",
    "ui: main loop": "UI: main loop entered",
    "ui: startup done": "UI: startup handlers done",
    "ui: window shown": "UI: window built and shown",
    "ui: window presented": "UI: window presented",
    "ui: load_uri": "UI: first load_uri",
    "ui: activate done": "UI: activate handlers done",
    "ui: load started": "UI: load started (provisional)",
    "ui: load redirected": "UI: load redirected",
    "ui: load committed": "UI: load committed",
    "ui: load finished": "UI: load finished",
    "process: network": "network process started",
    "process: web": "web process started (first)",
    "process: gpu": "GPU process started",
    "server: connection accepted": "server: connection accepted",
    "server: TLS ClientHello": "server: TLS ClientHello arrived",
    "server: TLS handshake done": "server: TLS handshake done",
    "server: GET document": "server: GET of the document",
    "server: document sent": "server: document sent",
    "server: last sub-resource sent": "server: last sub-resource sent",
    "page: navigation start": "page: navigation start (timeOrigin)",
    "page: fetchStart": "page: fetchStart",
    "page: domainLookupStart": "page: domainLookupStart",
    "page: connectStart": "page: connectStart",
    "page: secureConnectionStart": "page: secureConnectionStart (TLS)",
    "page: connectEnd": "page: connectEnd",
    "page: requestStart": "page: requestStart",
    "page: responseStart": "page: responseStart",
    "page: responseEnd": "page: responseEnd",
    "page: domInteractive": "page: domInteractive",
    "page: domContentLoadedEventStart": "page: DOMContentLoaded starts",
    "page: domContentLoadedEventEnd": "page: DOMContentLoaded done",
    "page: loadEventStart": "page: load event",
    "beacon received": "beacon received (start-up ends)",
}

# Durations worth reading on their own (from, to, what), besides the time line.
SPANS = (
    (None, "ui: main", "UI: spawn until main() (exec, loading libraries)"),
    ("ui: main", "ui: gtk_init begin", "UI: main() until gtk_init (configuration)"),
    ("ui: gtk_init begin", "ui: gtk_init end", "UI: gtk_init"),
    ("ui: gtk_init end", "ui: main loop", "UI: services and application until the main loop"),
    ("ui: main loop", "ui: load_uri", "UI: main loop until the first load_uri (window)"),
    ("ui: load_uri", "server: connection accepted", "load_uri until the connection (processes, connect)"),
    ("server: connection accepted", "server: GET document", "connection until the GET of the document"),
    ("server: connection accepted", "server: TLS ClientHello", "  of it: until the ClientHello (client's TLS set-up)"),
    ("server: TLS ClientHello", "server: TLS handshake done", "  of it: the TLS handshake (server side)"),
    ("server: TLS handshake done", "server: GET document", "  of it: handshake until the GET"),
    ("page: secureConnectionStart", "page: connectEnd", "TLS handshake (page side; 0: opened before)"),
    ("server: GET document", "page: responseEnd", "GET until the document is received"),
    ("page: responseEnd", "page: domContentLoadedEventEnd", "document received until DOMContentLoaded done"),
    ("page: domContentLoadedEventEnd", "page: loadEventStart", "DOMContentLoaded until load"),
    ("page: loadEventStart", "beacon received", "load until the beacon arrives"),
)


def _median_of(values):
    return statistics.median(values) if values else None


def timeline(program):
    """{mark: median ms after the spawn} over the runs that have the mark."""
    marks = {}
    for m in program.runs:
        for k, v in m.marks.items():
            marks.setdefault(k, []).append(v * 1000)
    return {k: statistics.median(v) for k, v in marks.items()}


def span(program, start, end):
    """Median over the runs of end - start in ms (start None: the spawn), or None."""
    values = [(m.marks[end] - (m.marks[start] if start else 0.0)) * 1000 for m in program.runs
              if end in m.marks and (start is None or start in m.marks)]
    return _median_of(values)


def report(programs, args, load_at_start):
    lines = {p.name: timeline(p) for p in programs}
    ours = programs[0]
    # The app's order; marks only the peers have come after, at their own median.
    order = sorted(lines[ours.name], key=lambda k: lines[ours.name][k])
    for p in programs[1:]:
        for k in sorted(lines[p.name], key=lambda k: lines[p.name][k]):
            if k not in order:
                order.append(k)
    print()
    print(f"Start-up breakdown, {startup.page_url(args.page)}: medians of {args.runs} runs (after 1 warm-up "
          f"round), ms after the spawn; step = from the moment above (median of the per-run differences)")
    text_w = max(len(TEXT.get(k, k)) for k in order)
    head = f"{'moment':<{text_w}}" + "".join(f"  {p.name[:18]:>18} {'step':>7}" for p in programs)
    print(head)
    print("-" * len(head))
    for i, k in enumerate(order):
        cells = []
        for p in programs:
            at = lines[p.name].get(k)
            before = [j for j in order[:i] if j in lines[p.name]]
            step = span(p, before[-1], k) if before and at is not None else (at if at is not None else None)
            cells.append(f"  {'' if at is None else f'{at:.0f}':>18} {'' if step is None else f'{step:+.0f}':>7}")
        print(f"{TEXT.get(k, k):<{text_w}}" + "".join(cells))
    print()
    span_w = max(len(s[2]) for s in SPANS)
    head = f"{'span (ms, median)':<{span_w}}" + "".join(f"  {p.name[:18]:>18}" for p in programs)
    print(head)
    print("-" * len(head))
    spans = {}
    for start, end, what in SPANS:
        values = {p.name: span(p, start, end) for p in programs}
        spans[what] = values
        if all(v is None for v in values.values()):
            continue
        print(f"{what:<{span_w}}" + "".join(f"  {'' if values[p.name] is None else f'{values[p.name]:.0f}':>18}"
                                            for p in programs))
    print(f"{'start-up (spawn until the beacon)':<{span_w}}"
          + "".join(f"  {p.median(lambda m: m.seconds) * 1000:>18.0f}" for p in programs))
    print()
    if not any(k.startswith("ui: ") for k in lines[ours.name]):
        print(f"note: no trace of the UI process (is {args.trace_lib} built? cmake --build build-bench "
              "--target vesk-startup-trace)")
    print(f"Load average (1 min) at start {load_at_start:.2f}, at end {startup._load():.2f} on {os.cpu_count()} CPUs. "
          "Web and network process starts come from /proc in 10 ms steps; page moments are placed through "
          "performance.timeOrigin (wall clock).")
    return {"page": startup.page_url(args.page), "runs": args.runs, "load_start": load_at_start,
            "programs": {p.name: {"timeline_ms": lines[p.name],
                                  "runs": [{k: v * 1000 for k, v in m.marks.items()} for m in p.runs]}
                         for p in programs},
            "spans_ms": spans}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    startup.add_common_options(parser)
    parser.add_argument("--trace-lib", default=DEFAULT_TRACE,
                        help="the start-up trace library to preload into the app and MiniBrowser (default: %(default)s)")
    parser.set_defaults(page="https", runs=5)
    args = parser.parse_args()
    startup.check_common_options(parser, args)
    if not os.path.isfile(args.trace_lib):
        parser.error(f"no start-up trace library at {args.trace_lib} "
                     "(cmake --build build-bench --target vesk-startup-trace)")
    programs = startup.make_programs(args)
    return startup.run_and_report(
        args, lambda: report(programs, args, startup.measure(args, programs, trace_lib=os.path.abspath(args.trace_lib))))


if __name__ == "__main__":
    sys.exit(main())
