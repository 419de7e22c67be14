#!/usr/bin/python3
"""Many download_file calls for one file name at the same moment.

The page of the bench build calls download_file N times at once (20 by default), each for a
different loopback address serving its own random content, all to be saved as "same.bin". The
app opens at most PER_SERVER connections to one server (as browsers do) and queues the rest, so
the server holds the answers until that many requests are in (or all N, if fewer): those
downloads choose their names together, and the queued ones join while the first are running. Checked: N distinct files (same.bin, same-1.bin, ...), and each file's SHA-256 is
that of exactly one source, every source saved once.

Run: /usr/bin/python3 bench/download_concurrency.py [--count N] [--size-mib N] [--app PATH]
"""

import argparse
import hashlib
import os
import shutil
import sys
import tempfile
import threading

from download_common import BenchApp, default_app, now, sendfile_route

PER_SERVER = 6  # the app's limit of connections to one server


class Gate:
    """Holds callers until `parties` have arrived; later callers pass at once."""

    def __init__(self, parties, timeout):
        self.parties, self.timeout = parties, timeout
        self.arrived = 0
        self.lock = threading.Lock()
        self.open = threading.Event()

    def wait(self):
        with self.lock:
            self.arrived += 1
            if self.arrived >= self.parties:
                self.open.set()
        if not self.open.wait(self.timeout):
            raise TimeoutError("the gate did not open")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--size-mib", type=int, default=8)
    parser.add_argument("--app", default=default_app())
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vesk-dl-bench-")
    try:
        barrier = Gate(min(args.count, PER_SERVER), timeout=60)
        sources = {}
        routes = {}
        for n in range(args.count):
            path = os.path.join(work, f"source-{n}.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(args.size_mib << 20))
            sources[sha256(path)] = n
            routes[f"/file/{n}"] = sendfile_route(path, on_start=lambda handler: barrier.wait())

        with BenchApp(args.app, routes) as bench:
            base = f"http://127.0.0.1:{bench.server.port}"
            started = now()
            results, reported = bench.run_job(
                [{"url": f"{base}/file/{n}", "filename": "same.bin"} for n in range(args.count)])
            elapsed = reported - started
            failed = [r for r in results if not r["ok"]]
            names = sorted(os.listdir(bench.downloads))
            matched = {}
            for name in names:
                matched.setdefault(sources.get(sha256(os.path.join(bench.downloads, name))), []).append(name)

        expected = {"same.bin"} | {f"same-{n}.bin" for n in range(1, args.count)}
        every_source_once = (set(matched) == set(range(args.count))
                             and all(len(v) == 1 for v in matched.values()))
        print(f"{args.count} simultaneous download_file calls to 'same.bin', {args.size_mib} MiB each")
        print(f"{'check':<40}{'result':>10}")
        print(f"{'calls resolved':<40}{args.count - len(failed):>7}/{args.count}")
        print(f"{'files in the download folder':<40}{len(names):>10}")
        print(f"{'names same.bin, same-1.bin, ...':<40}{'ok' if set(names) == expected else 'WRONG':>10}")
        print(f"{'each SHA-256 = one source, all sources':<40}{'ok' if every_source_once else 'WRONG':>10}")
        total = args.count * args.size_mib
        print(f"{'time s (first call to last answer)':<40}{elapsed:>10.2f}")
        print(f"{'combined MiB/s':<40}{total / elapsed:>10.0f}")
        if failed:
            print("failures:", failed)
        if failed or set(names) != expected or not every_source_once:
            sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
