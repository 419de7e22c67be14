#!/usr/bin/python3
"""Memory of a large file drop: how far the UI process grows while a file dragged from another
program (a stand-in file manager) is handed to the page.

    bench/file_drop_memory.py                 # 64 MiB, 3 rounds, the bench build vesk-bench-drop
    bench/file_drop_memory.py --size-mib 16 --rounds 5
    bench/file_drop_memory.py --app build/tests/integration/apps/vesk-it-filedrop --port 18511

Each round starts the app afresh on a private headless desktop (Xvfb, a window manager, a session
bus), on a page whose whole document takes drops and reports the sizes of the files it got.
Just before the drag the UI process's peak RSS is reset (writing 5 to /proc/PID/clear_refs);
once the page reports the drop, VmHWM minus the VmRSS at the reset is the peak growth. The web
process's peak growth is measured the same way, for information. Goal: the UI process's peak
growth below 2x the dropped size. Prints a table with medians and PASS/MISS; --json FILE
writes the figures. Needs Debian's /usr/bin/python3 (python3-gi for the drag source).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from rig import Desktop, FixtureServer  # noqa: E402

PORT = 18560  # the start page of the vesk-bench-drop build: http://127.0.0.1:18560/index.html
SOURCE = os.path.join(REPO, "tests", "integration", "file_drop_source.py")
GOAL_FACTOR = 2.0  # peak growth of the UI process / dropped size
MIB = 1024 * 1024
COPY = 2  # GdkDragAction.COPY

PAGE = """<!doctype html><html><head><meta charset="utf-8"><script>
const report = (name, data) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(data)});
let over = false;
addEventListener("dragover", e => {
  e.preventDefault();
  if (!over) { over = true; report("dragover", null); }
});
addEventListener("drop", e => {
  e.preventDefault();
  over = false;
  report("drop", [...e.dataTransfer.files].map(f => ({name: f.name, size: f.size})));
});
addEventListener("load", () => report("ready", null));
</script></head><body style="margin:0;height:100vh">drop here</body></html>"""


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def reset_peak(pid):
    """Makes VmHWM the current VmRSS; returns that (KiB)."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    return status_kib(pid, "VmRSS")


def web_process(app):
    for pid in app.processes():
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            pass
    return None


def write_file(path, size):
    """A file of `size` bytes of a pattern that no compression or page sharing makes cheap."""
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, MIB)])
            left -= MIB


class Source:
    """The stand-in file manager offering `path`, placed right of the app's window."""

    def __init__(self, desk, path):
        self.desk = desk
        self.proc = desk._spawn_tool(["/usr/bin/python3", SOURCE, path], stdout=subprocess.PIPE)
        self.wid = int(self.proc.stdout.readline())
        desk.move_resize(self.wid, 1350, 100, 160, 160)

    def wait_line(self, wanted, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline().decode().strip()
            if line == wanted:
                return
            if not line and self.proc.poll() is not None:
                break
        raise RuntimeError(f"the drag source never said {wanted!r}")

    def drag_to(self, wid, x, y, before_drop):
        run = self.desk._run
        run(["xdotool", "mousemove", "--window", str(self.wid), "80", "80", "mousedown", "1"])
        for step_x in range(1300, x, -40):
            run(["xdotool", "mousemove", "--window", str(wid), str(step_x), str(y)])
        run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y)])
        self.wait_line(f"action {COPY}")
        before_drop()
        run(["xdotool", "mouseup", "1"])
        self.wait_line("end")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


def one_round(app_path, port, path, size):
    with FixtureServer(port, routes={"/index.html": ("text/html", PAGE)}) as srv, \
            Desktop(window_manager=True) as desk, desk.launch(app_path) as app:
        try:
            srv.wait_report("ready", timeout=60)
        except AssertionError:
            raise RuntimeError("the page never loaded; the app said:\n" + app.stderr_text()) from None
        wid = desk.wait_for_window(app)
        desk.move_resize(wid, 0, 0, 1200, 800)
        source = Source(desk, path)
        try:
            base = {}

            def arm():
                srv.wait_report("dragover", timeout=30)
                base["ui"] = reset_peak(app.pid)
                base["web_pid"] = web_process(app)
                if base["web_pid"]:
                    base["web"] = reset_peak(base["web_pid"])
                base["t"] = time.monotonic()

            source.drag_to(wid, 600, 400, before_drop=arm)
            files = srv.wait_report("drop", timeout=120)
            seconds = time.monotonic() - base["t"]
            if [f["size"] for f in files] != [size]:
                raise RuntimeError(f"the page got {files}, not one file of {size} bytes")
            ui_peak = status_kib(app.pid, "VmHWM")
            result = {"ui_before_mib": base["ui"] / 1024, "ui_peak_growth_mib": (ui_peak - base["ui"]) / 1024,
                      "ui_after_growth_mib": (status_kib(app.pid, "VmRSS") - base["ui"]) / 1024,
                      "seconds": seconds}
            if base.get("web_pid"):
                result["web_peak_growth_mib"] = (status_kib(base["web_pid"], "VmHWM") - base["web"]) / 1024
            return result
        finally:
            source.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", default=os.path.join(REPO, "build-bench", "bench", "vesk-bench-drop"),
                        help="the app build to run (its start page must be http://127.0.0.1:PORT/index.html)")
    parser.add_argument("--port", type=int, default=PORT)
    parser.add_argument("--size-mib", type=int, default=64, help="size of the dropped file (default 64, the limit)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--json", metavar="FILE")
    args = parser.parse_args()
    args.app = os.path.abspath(args.app)
    if not os.access(args.app, os.X_OK):
        sys.exit(f"app build not found: {args.app}")
    size = args.size_mib * MIB
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "dropped.bin")
        write_file(path, size)
        rounds = []
        for n in range(args.rounds):
            r = one_round(args.app, args.port, path, size)
            rounds.append(r)
            print(f"round {n + 1}: UI peak growth {r['ui_peak_growth_mib']:.1f} MiB "
                  f"(after {r['ui_after_growth_mib']:.1f}), web process peak growth "
                  f"{r.get('web_peak_growth_mib', float('nan')):.1f} MiB, drop to page {r['seconds']:.2f} s",
                  flush=True)
    median = {k: statistics.median(r[k] for r in rounds if k in r) for k in rounds[0]}
    goal = GOAL_FACTOR * args.size_mib
    verdict = "PASS" if median["ui_peak_growth_mib"] < goal else "MISS"
    print()
    print(f"file drop of {args.size_mib} MiB, median of {args.rounds} rounds")
    print(f"  UI process peak growth   {median['ui_peak_growth_mib']:8.1f} MiB  "
          f"({median['ui_peak_growth_mib'] / args.size_mib:.2f}x the size; goal < {GOAL_FACTOR:.0f}x = "
          f"{goal:.0f} MiB)  {verdict}")
    print(f"  UI process after the drop {median['ui_after_growth_mib']:7.1f} MiB above before")
    if "web_peak_growth_mib" in median:
        print(f"  web process peak growth  {median['web_peak_growth_mib']:8.1f} MiB  (informative)")
    print(f"  drop to page             {median['seconds']:8.2f} s    (informative)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"size_mib": args.size_mib, "rounds": rounds, "median": median, "goal_mib": goal,
                       "result": verdict}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
