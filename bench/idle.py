#!/usr/bin/python3
"""What an app left open costs while nothing happens: CPU and memory of the bench build of the
app on a static page, with its window shown and then hidden, next to Chromium in app mode (shown).

An app like this is a program that runs all day, mostly unattended or hidden in the tray. On the
start-up benchmark's private headless desktop (bench/startup.py: Xvfb, a session bus, fresh HOME
and XDG folders per run) each round:

* starts the app on the start-up benchmark's small page (``page.html``, served over http on
  loopback; the same address the ``vesk-bench`` build opens), waits for its ``load`` beacon and
  ``--settle`` seconds more;
* **visible**: the CPU time the whole process tree (UI, web, network processes and their helpers)
  uses in the next ``--seconds`` seconds, from every thread's ``/proc/PID/task/TID/schedstat``
  (nanoseconds, not clock ticks), then the PSS of the tree (``smaps_rollup``);
* **hidden**: hides the window the way the user does when the app goes to the tray: ``vesk-bench
  --toggle`` (the activation shortcut's and the tray icon's own toggle, sent to the running
  instance); the page reports ``document.visibilityState`` to the server on every change, and the
  hidden figures count only once the page has said "hidden". After ``--settle`` seconds, the same
  CPU time and PSS again;
* Chromium ``--app`` (when given) opens the same page and is measured shown only.

CPU is printed as % of one core and as CPU-seconds per minute. The programs alternate round by
round; medians over ``--runs`` rounds (no warm-up round: every round is a fresh start). Standard
library only; run with Debian's /usr/bin/python3.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import startup  # noqa: E402  (the desktop, the server, the process helpers)

# Goals for a hidden window: CPU at most this share of one core on a static page, and PSS at
# least this fraction below the visible PSS.
GOAL_HIDDEN_CPU_PERCENT = 0.05
GOAL_HIDDEN_PSS_SAVING = 0.15

# Sent by the page on every visibility change, so that the hidden figures start only once the
# page itself has seen the window go.
VISIBILITY_JS = """<script>
  document.addEventListener("visibilitychange", function () {
    fetch("/visibility", { method: "POST", body: document.visibilityState, keepalive: true, cache: "no-store" });
  });
</script>
</body>"""


def idle_routes():
    """The start-up benchmark's small page, with the visibility report added; nothing on it runs
    after the load."""
    routes = startup.page_routes("http")
    body, ctype = routes["/page.html"]
    text = body.decode("utf-8")
    if "</body>" not in text:
        raise startup.BenchError("page.html has no </body>")
    routes["/page.html"] = (text.replace("</body>", VISIBILITY_JS, 1).encode("utf-8"), ctype)
    return routes


class Visibility:
    """The visibility states the page has reported, in order."""

    def __init__(self):
        self._cond = threading.Condition()
        self._states = []

    def on_post(self, path, body):
        if path != "/visibility":
            return False
        with self._cond:
            self._states.append(body.decode("utf-8", "replace").strip())
            self._cond.notify_all()
        return True

    def reset(self):
        with self._cond:
            self._states = []

    def wait_for(self, state, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not self._states or self._states[-1] != state:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
        return True


def thread_cpu_ns(root):
    """{(pid, tid, thread start, "process/thread name"): CPU nanoseconds so far} for every thread
    of ``root`` and its descendants."""
    out = {}
    for pid in startup.descendants(root):
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    ns = int(f.read().split()[0])
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    stat = f.read()
                start = int(stat[stat.rindex(")") + 2:].split()[19])
                thread = stat[stat.index("(") + 1:stat.rindex(")")]
                with open(f"/proc/{pid}/comm") as f:
                    process = f.read().strip()
            except (OSError, ValueError, IndexError):
                continue
            out[(int(pid), int(tid), start, f"{process}/{thread}")] = ns
    return out


def cpu_over(root, seconds):
    """CPU seconds the tree used in the next ``seconds`` seconds: the growth of every thread seen
    at both ends, plus all of the time of threads started in between (threads that ended in
    between are missed; an idle program starts none); and the busiest threads, [(seconds,
    "process/thread name")]."""
    before = thread_cpu_ns(root)
    time.sleep(seconds)
    after = thread_cpu_ns(root)
    used = [((ns - before.get(key, 0)) / 1e9, key[3]) for key, ns in after.items()]
    busiest = sorted((u for u in used if u[0] > 0), reverse=True)[:8]
    return sum(u for u, _ in used), busiest


def tree_memory(root):
    """(PSS, private dirty, {process kind: (PSS, private dirty)}) of the tree in MiB."""
    pss = dirty = 0.0
    kinds = {}
    for pid in startup.descendants(root):
        kib = startup.memory_kib(pid)
        if kib is not None:
            pss += kib[0] / 1024
            dirty += kib[1] / 1024
            kind = startup.process_kind(pid, root)
            p, d = kinds.get(kind, (0.0, 0.0))
            kinds[kind] = (p + kib[0] / 1024, d + kib[1] / 1024)
    return pss, dirty, kinds


class Program:
    def __init__(self, name, argv, hides):
        self.name = name
        self.argv = argv
        self.hides = hides  # the app: also measured hidden
        self.rounds = []  # {"visible_cpu_s", "visible_pss_mib", ... } per round


def one_round(program, desktop, server, visibility, base_env, tmp, tag, args, live):
    run_dir, dirs, env = startup.fresh_profile(base_env, tmp, tag)
    log = os.path.join(run_dir, "output.log")
    argv = [a.replace("{run_dir}", run_dir) for a in program.argv]
    server.arm()
    visibility.reset()
    with open(log, "wb") as out:
        proc = startup.spawn(argv, env=env, cwd=dirs["home"], stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT)
    live.append(proc)
    known = {}
    try:
        if server.wait_beacon(args.timeout) is None:
            raise startup.BenchError(f"{program.name}: no beacon within {args.timeout:g} s:\n" + startup._tail(log))
        server.disarm()
        figures = {}
        phases = [("visible", None)] + ([("hidden", "hidden")] if program.hides else [])
        for phase, wait_state in phases:
            if wait_state is not None:
                toggle = subprocess.run([*argv, "--toggle"], env=env, cwd=dirs["home"], stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=60)
                if toggle.returncode != 0:
                    raise startup.BenchError(f"{program.name} --toggle failed ({toggle.returncode}): "
                                             + toggle.stderr.decode("utf-8", "replace").strip())
                if not visibility.wait_for(wait_state, args.timeout):
                    raise startup.BenchError(f"{program.name}: the page never reported '{wait_state}' after "
                                             "--toggle:\n" + startup._tail(log))
            time.sleep(args.settle)
            if proc.poll() is not None:
                raise startup.BenchError(f"{program.name} exited with {proc.returncode}:\n" + startup._tail(log))
            cpu, busiest = cpu_over(proc.pid, args.seconds)
            if args.verbose:
                print(f"    {program.name} {phase}: " + ", ".join(f"{name} {1000 * u:.1f} ms" for u, name in busiest))
            pss, dirty, kinds = tree_memory(proc.pid)
            if args.verbose:
                print(f"    {program.name} {phase}: PSS / private dirty MiB: "
                      + ", ".join(f"{k} {p:.1f} / {d:.1f}" for k, (p, d) in sorted(kinds.items())))
            figures["foreign_webkit"] = max(figures.get("foreign_webkit", 0),
                                            startup.foreign_webkit(set(startup.descendants(proc.pid))))
            figures.update({f"{phase}_cpu_percent": 100 * cpu / args.seconds,
                            f"{phase}_cpu_s_per_min": 60 * cpu / args.seconds,
                            f"{phase}_pss_mib": pss, f"{phase}_dirty_mib": dirty})
        known = startup.identify(startup.descendants(proc.pid))
        return figures
    finally:
        server.disarm()
        startup.kill_tree(proc, known)
        live.remove(proc)
        if args.keep_logs:
            print(f"    output kept in {log}")
        else:
            shutil.rmtree(run_dir, ignore_errors=True)


def measure(args, programs):
    def on_signal(signum, frame):
        raise startup.Interrupted(signal.Signals(signum).name)

    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    startup._libc.prctl(startup.PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    tmp = tempfile.mkdtemp(prefix="vesk-idle-")
    desktop = startup.Desktop(tmp)
    visibility = Visibility()
    server = None
    live = []
    try:
        locpath = startup._locale_path()
        desktop.start()
        server = startup.PageServer(idle_routes(), on_post=visibility.on_post)
        base_env = {k: os.environ[k] for k in startup.PASS_THROUGH if k in os.environ}
        base_env.update(DISPLAY=desktop.display, DBUS_SESSION_BUS_ADDRESS=desktop.bus, GDK_BACKEND="x11",
                        NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", LANG=startup.LANG)
        if locpath:
            base_env["LOCPATH"] = locpath
        for item in args.env:
            name, value = item.split("=", 1)
            base_env[name] = value
        print(f"display {desktop.display}, {args.runs} rounds, {args.seconds:g} s per figure after "
              f"{args.settle:g} s of settling, page {startup.page_url('http')}", flush=True)
        for rnd in range(args.runs):
            shift = rnd % len(programs)
            for p in programs[shift:] + programs[:shift]:
                f = one_round(p, desktop, server, visibility, base_env, tmp, f"r{rnd}-{p.name}", args, live)
                p.rounds.append(f)
                cells = [f"visible {f['visible_cpu_percent']:.3f}% {f['visible_pss_mib']:.1f} MiB"]
                if "hidden_cpu_percent" in f:
                    cells.append(f"hidden {f['hidden_cpu_percent']:.3f}% {f['hidden_pss_mib']:.1f} MiB")
                print(f"  round {rnd + 1}/{args.runs} {p.name}: " + ", ".join(cells), flush=True)
    finally:
        startup.clean_up(live, server, desktop, tmp, args.keep_logs)


KEYS = ("visible_cpu_percent", "visible_cpu_s_per_min", "visible_pss_mib", "visible_dirty_mib",
        "hidden_cpu_percent", "hidden_cpu_s_per_min", "hidden_pss_mib", "hidden_dirty_mib")


def report(programs, args, load_at_start):
    med = {}
    for p in programs:
        med[p.name] = {k: startup.median([r[k] for r in p.rounds if k in r]) for k in KEYS
                       if any(k in r for r in p.rounds)}
    print()
    print(f"Idle cost on a static page: medians of {args.runs} rounds, {args.seconds:g} s per figure")
    head = f"{'program':<16}  {'state':<8}  {'CPU % core':>10}  {'CPU s/min':>9}  {'PSS MiB':>8}  {'dirty MiB':>9}"
    print(head)
    print("-" * len(head))
    for p in programs:
        for state in ("visible", "hidden"):
            f = med[p.name]
            if f"{state}_cpu_percent" not in f:
                continue
            print(f"{p.name:<16}  {state:<8}  {f[state + '_cpu_percent']:>10.3f}  {f[state + '_cpu_s_per_min']:>9.4f}  "
                  f"{f[state + '_pss_mib']:>8.1f}  {f[state + '_dirty_mib']:>9.1f}")
    ours = med[programs[0].name]
    saving = 1 - ours["hidden_pss_mib"] / ours["visible_pss_mib"]
    foreign = max(r.get("foreign_webkit", 0) for p in programs for r in p.rounds)
    print()
    if foreign:
        print(f"Other WebKit web processes were running during measurements (up to {foreign}): they share "
              "library pages and lower PSS from one figure to the next; private dirty memory is not affected.")
    print(f"Load average (1 min) at start {load_at_start:.2f}, at end {startup._load():.2f} on {os.cpu_count()} CPUs")
    print(f"Goal hidden CPU <= {GOAL_HIDDEN_CPU_PERCENT:g}% of a core: "
          f"{'PASS' if ours['hidden_cpu_percent'] <= GOAL_HIDDEN_CPU_PERCENT else 'MISS'} "
          f"({ours['hidden_cpu_percent']:.3f}%)")
    print(f"Goal hidden PSS at least {GOAL_HIDDEN_PSS_SAVING:.0%} below visible: "
          f"{'PASS' if saving >= GOAL_HIDDEN_PSS_SAVING else 'MISS'} ({saving:.1%} below)")
    return {"ours": programs[0].name, "runs": args.runs, "seconds": args.seconds, "settle_s": args.settle,
            "programs": med, "hidden_pss_saving": saving, "foreign_webkit": foreign, "load_start": load_at_start, "load_end": startup._load(),
            "rounds": {p.name: p.rounds for p in programs}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", default=os.path.join(startup.REPO, "build-bench", "bench", "vesk-bench"),
                        help="the bench build of the app (default: build-bench/bench/vesk-bench)")
    parser.add_argument("--chromium", metavar="PATH", help="also Chromium in app mode, shown (e.g. /usr/bin/chromium)")
    parser.add_argument("--runs", type=int, default=3, help="rounds (default 3)")
    parser.add_argument("--seconds", type=float, default=30.0, help="seconds each CPU figure covers (default 30)")
    parser.add_argument("--settle", type=float, default=10.0,
                        help="seconds after the load (and after hiding) before measuring (default 10)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for the page's reports")
    parser.add_argument("--json", metavar="FILE", help="write the medians to FILE")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for every program (repeatable)")
    parser.add_argument("--verbose", action="store_true", help="the busiest threads of every figure")
    parser.add_argument("--keep-logs", action="store_true", help="keep each run's folder and output")
    args = parser.parse_args()
    if args.runs < 1 or args.seconds <= 0 or args.settle < 0:
        parser.error("--runs must be at least 1, --seconds above 0, --settle at least 0")
    for item in args.env:
        if "=" not in item or not item.split("=", 1)[0]:
            parser.error(f"--env wants NAME=VALUE, got {item!r}")
    for path, what in ((args.app, "app"), (args.chromium, "Chromium")):
        if path is not None and not os.access(path, os.X_OK):
            parser.error(f"{what} not found or not executable: {path}")
    url = startup.page_url("http")
    programs = [Program(os.path.basename(args.app), [os.path.abspath(args.app)], hides=True)]
    if args.chromium:
        programs.append(Program("Chromium", [args.chromium, f"--app={url}", *startup.CHROMIUM_FLAGS],
                                    hides=False))

    def run():
        load_at_start = startup._load()
        measure(args, programs)
        return report(programs, args, load_at_start)

    return startup.run_and_report(args, run)


if __name__ == "__main__":
    sys.exit(main())
