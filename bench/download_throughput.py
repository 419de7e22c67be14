#!/usr/bin/python3
"""Throughput and memory of one large download_file download, next to `curl -o`.

A file (1 GiB by default, sparse, so it costs no disk) is served on loopback with os.sendfile.
Each round downloads it once with `curl -o` and once through the bench build of the app (the
page calls download_file); the order flips every round and a warm-up round is discarded.

* Time: from the moment the server receives the GET until curl exits / the page reports the
  settled promise (the file is closed by then). Throughput = size / time.
* Memory: the app's UI process (the one that runs the download), VmRSS sampled every 20 ms
  during the download, against VmRSS just before it. VmHWM is shown as well.

Goals: app throughput >= 0.9 x curl's; UI peak RSS growth < 16 MiB.
Run: /usr/bin/python3 bench/download_throughput.py [--size-mib N] [--rounds N] [--app PATH] [--json FILE]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

from download_common import BenchApp, default_app, mib, now, proc_status, sendfile_route

GOAL_RATIO = 0.9
GOAL_RSS_MIB = 16


class Sampler(threading.Thread):
    """Highest VmRSS of a process while it runs, sampled every 20 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = proc_status(pid, "VmRSS")
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(0.02):
            self.peak = max(self.peak, proc_status(self.pid, "VmRSS"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--app", default=default_app())
    parser.add_argument("--json", metavar="FILE", help="write the figures to FILE")
    args = parser.parse_args()
    if not shutil.which("curl"):
        sys.exit("curl not found")

    work = tempfile.mkdtemp(prefix="vesk-dl-bench-")
    try:
        source = os.path.join(work, "big.bin")
        size = args.size_mib << 20
        with open(source, "wb") as f:
            f.truncate(size)
        started = {}

        def mark(handler):
            started["t"] = now()

        routes = {"/big.bin": sendfile_route(source, on_start=mark)}
        curl_out = os.path.join(work, "curl.bin")
        rows = []
        with BenchApp(args.app, routes) as bench:
            url = f"http://127.0.0.1:{bench.server.port}/big.bin"

            def with_curl():
                subprocess.run(["curl", "-sS", "--fail", "-o", curl_out, url], check=True)
                elapsed = now() - started["t"]
                got = os.path.getsize(curl_out)
                os.remove(curl_out)
                if got != size:
                    raise RuntimeError(f"curl saved {got} bytes of {size}")
                return elapsed, None

            def with_app():
                rss_before = proc_status(bench.pid, "VmRSS")
                hwm_before = proc_status(bench.pid, "VmHWM")
                sampler = Sampler(bench.pid)
                sampler.start()
                results, reported = bench.run_job([{"url": url, "filename": "big.bin"}])
                sampler.stop.set()
                sampler.join()
                hwm_after = proc_status(bench.pid, "VmHWM")
                if not results[0]["ok"]:
                    raise RuntimeError(f"download_file failed: {results[0]['error']}")
                saved = os.path.join(bench.downloads, "big.bin")
                got = os.path.getsize(saved)
                os.remove(saved)
                if got != size:
                    raise RuntimeError(f"the app saved {got} bytes of {size}")
                return reported - started["t"], {
                    "rss_before": rss_before, "rss_peak": sampler.peak,
                    "hwm_before": hwm_before, "hwm_after": hwm_after}

            for round_no in range(args.rounds + 1):
                order = [("curl", with_curl), ("app", with_app)]
                if round_no % 2:
                    order.reverse()
                for name, fn in order:
                    elapsed, memory = fn()
                    if round_no > 0:  # round 0 warms the page cache and the app
                        rows.append((name, elapsed, memory))

        curl_times = [t for n, t, _ in rows if n == "curl"]
        app_times = [t for n, t, _ in rows if n == "app"]
        curl_rate = size / statistics.median(curl_times) / (1 << 20)
        app_rate = size / statistics.median(app_times) / (1 << 20)
        growth = max(m["rss_peak"] - m["rss_before"] for n, _, m in rows if n == "app")
        hwm_growth = max(m["hwm_after"] - m["hwm_before"] for n, _, m in rows if n == "app")

        print(f"download of {args.size_mib} MiB on loopback, {args.rounds} rounds (medians)")
        print(f"{'client':<14}{'time s':>10}{'MiB/s':>10}")
        print(f"{'curl -o':<14}{statistics.median(curl_times):>10.2f}{curl_rate:>10.0f}")
        print(f"{'download_file':<14}{statistics.median(app_times):>10.2f}{app_rate:>10.0f}")
        ratio = app_rate / curl_rate
        print(f"ratio app/curl: {ratio:.2f} (goal >= {GOAL_RATIO}) {'ok' if ratio >= GOAL_RATIO else 'MISSED'}")
        print(f"UI process RSS growth during the download (max over rounds): {mib(growth):.1f} MiB "
              f"(goal < {GOAL_RSS_MIB}) {'ok' if mib(growth) < GOAL_RSS_MIB else 'MISSED'}; "
              f"VmHWM growth {mib(hwm_growth):.1f} MiB")
        for n, t, m in rows:
            if n == "app":
                print(f"  round: {t:.2f} s, VmRSS {mib(m['rss_before']):.1f} -> peak {mib(m['rss_peak']):.1f} MiB, "
                      f"VmHWM {mib(m['hwm_before']):.1f} -> {mib(m['hwm_after']):.1f} MiB")
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"size_mib": args.size_mib, "rounds": args.rounds,
                           "curl_s": statistics.median(curl_times), "app_s": statistics.median(app_times),
                           "curl_mib_s": curl_rate, "app_mib_s": app_rate, "ratio": ratio,
                           "rss_growth_mib": mib(growth), "hwm_growth_mib": mib(hwm_growth)}, f, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
