#!/usr/bin/python3
"""Memory over time: the UI process's RSS while a heavy page is reloaded and windows come and go.

The soak build of the app (``vesk-bench-soak``: the shipped configuration with additional
windows on and the start address on loopback, real page scripts) runs on a private headless
desktop with a window manager. Its start page is ~0.8 MB of HTML with 12,000 links, 120 distinct
images (~14 MB a load in all) and a script that allocates (objects, strings, DOM nodes, a canvas).

1. After the first load: RSS of the UI process (start).
2. The page is reloaded ``--reloads`` times through the app's own "reload" action (the
   application's org.gtk.Actions interface on the session bus, as the menu triggers it); each
   load is awaited (the page reports it). RSS (after reloads).
3. ``--windows`` additional windows are opened one by one through the "new_window" action, each
   awaited until its page has loaded, and closed through the window manager as a user closes
   it; each is awaited until the app has dropped it. RSS (end).

Live windows at the end: the windows the application still holds, as it exports them on the bus
(``<app object path>/window/N``, one per GtkApplicationWindow), and the viewable top-level X
windows of the UI process; the number of WebKit web processes is printed beside them.
Goal: RSS at the end within 10 % of the start, and one live window (the main one).

Standard library only; run with Debian's /usr/bin/python3 (see bench/run-soak.sh).
"""

import argparse
import json
import os
import re
import struct
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from rig import Desktop, FixtureServer, wait_for  # noqa: E402

PORT = 18540  # the start page of the soak build: http://127.0.0.1:18540/soak.html
APP_ID = "com.vesk.benchsoak"
DEFAULT_APP = os.path.join(REPO, "build-bench", "bench", "vesk-bench-soak")
GOAL_PCT = 10.0
IMAGES = 120
IMAGE_SIDE = 192
LINK_SECTIONS = 400

WORDS = ("the of and to in is was for on that with as by at from which an are were this be city river "
         "system station valley history early century public music language railway northern council "
         "museum period village design network bridge harbour market theatre library season").split()

# Allocates on every load: objects and strings on the script heap, DOM nodes, a canvas. The
# load handler (after every image) reports the load with the id the server wrote into it.
PAGE_SCRIPT = """<script>
const LOAD_ID = %d;
window.soakData = [];
for (let i = 0; i < 60000; i++)
  window.soakData.push({i, text: "entry " + i + " " + "x".repeat(i %% 64), list: [i, i * 2, i * 3]});
addEventListener("DOMContentLoaded", () => {
  const box = document.createElement("div");
  for (let i = 0; i < 3000; i++) {
    const p = document.createElement("p");
    p.textContent = "generated paragraph " + i;
    box.appendChild(p);
  }
  document.body.appendChild(box);
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1024;
  const g = canvas.getContext("2d");
  for (let i = 0; i < 200; i++) { g.fillStyle = `hsl(${i * 7}, 60%%, 50%%)`; g.fillRect(i * 5, i * 5, 200, 200); }
  document.body.appendChild(canvas);
});
addEventListener("load", () => fetch("/report/loaded", {method: "POST", body: JSON.stringify({
  id: LOAD_ID, images: [...document.images].filter(i => i.complete && i.naturalWidth > 0).length})}));
</script>"""


def png(side, seed):
    """An RGB PNG of ``side`` x ``side`` pixels of a pattern that compresses poorly."""
    rows = []
    x = seed * 2654435761 & 0xFFFFFFFF
    for _ in range(side):
        row = bytearray(b"\0")
        for _ in range(side):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            row += bytes(((x >> 8) & 255, (x >> 16) & 255, (x >> 24) & 255))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) \
        + chunk(b"IEND", b"")


def page_body():
    """The static part of the page: sections of text dense with links, and the images (each its
    own address, so each is fetched and decoded on its own)."""
    parts = []
    n = 0
    for s in range(LINK_SECTIONS):
        parts.append(f"<h2 id='s{s}'>Section {s}</h2><p>")
        for w in range(120):
            word = WORDS[(s * 31 + w * 7) % len(WORDS)]
            if w % 4 == 0:
                parts.append(f"<a href='/article/{s}/{w}.html'>{word} {n}</a> ")
                n += 1
            else:
                parts.append(word + " ")
        parts.append("</p>")
        if s % (LINK_SECTIONS // IMAGES or 1) == 0 and s // (LINK_SECTIONS // IMAGES or 1) < IMAGES:
            i = s // (LINK_SECTIONS // IMAGES or 1)
            parts.append(f"<img src='/img/{i}.png' width='{IMAGE_SIDE}' height='{IMAGE_SIDE}' alt='image {i}'>")
    return "".join(parts)


class SoakSite:
    """The loopback routes: the page (numbered per request) and the images."""

    def __init__(self):
        self.body = page_body()
        self.images = [png(IMAGE_SIDE, i) for i in range(4)]
        self.served = 0

    def page(self, handler):
        self.served += 1
        html = ("<!doctype html><html><head><meta charset='utf-8'><title>soak</title>"
                + PAGE_SCRIPT % self.served + "</head><body>" + self.body + "</body></html>")
        return ("text/html", html)

    def image(self, handler):
        m = re.fullmatch(r"/img/(\d+)\.png", handler.route)
        if not m:
            return (404, "text/plain", "no such image")
        return ("image/png", self.images[int(m.group(1)) % len(self.images)])

    def routes(self):
        routes = {"/soak.html": self.page, "/favicon.ico": (404, "text/plain", "")}
        for i in range(IMAGES):
            routes[f"/img/{i}.png"] = self.image
        return routes


def memory_kib(pid):
    """{VmRSS, RssAnon, RssFile, RssShmem} of a process, in KiB. RssAnon is the heaps and other
    private memory; RssShmem counts memory shared with the web process (frames, for one)."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                out[key] = int(value.split()[0])
    return out


def rss_kib(pid):
    return memory_kib(pid)["VmRSS"]


def web_processes(app):
    count = 0
    for pid in app.processes():
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    count += 1
        except OSError:
            pass
    return count


class Soak:
    def __init__(self, args):
        self.args = args
        self.site = SoakSite()
        self.server = FixtureServer(PORT, routes=self.site.routes())
        self.desk = None
        self.app = None
        self.app_path = Desktop.application_object_path(APP_ID)

    def action(self, name):
        self.desk.bus_call(APP_ID, self.app_path, "org.gtk.Actions.Activate", name, "[]", "{}",
                           timeout=30)

    def wait_loaded(self, load_id):
        """Waits for the report of the load numbered ``load_id`` (older ones are skipped)."""
        deadline = time.monotonic() + self.args.timeout
        while True:
            try:
                data = self.server.wait_report("loaded", timeout=1)
            except AssertionError:
                if not self.app.running():
                    raise RuntimeError(f"the app exited with {self.app.returncode}:\n"
                                       + self.app.stderr_text()[-3000:]) from None
                if time.monotonic() > deadline:
                    raise
                continue
            if data["id"] >= load_id:
                if data["images"] != IMAGES:
                    print(f"note: load {data['id']} showed {data['images']} of {IMAGES} images", file=sys.stderr)
                return data

    def app_windows(self):
        """The windows the application holds, as it exports them on the bus."""
        out = self.desk._run(["gdbus", "introspect", "--session", "--dest", APP_ID, "--object-path",
                              self.app_path + "/window"], check=False).stdout.decode()
        return len(re.findall(r"^\s*node \d+", out, re.M))

    def settle(self):
        # Lets the page's and the engine's deferred work (timers, image decoding, garbage
        # collection scheduled after a load) run before a reading.
        self.desk.sync_app(APP_ID)
        time.sleep(self.args.settle)
        self.desk.sync_app(APP_ID)

    def reading(self):
        self.settle()
        return memory_kib(self.app.pid)

    def run(self):
        a = self.args
        results = {}
        self.server.start()
        try:
            with Desktop(window_manager=True) as self.desk:
                self.app = self.desk.launch(a.app)
                self.wait_loaded(1)
                main = self.desk.wait_for_window(self.app, timeout=a.timeout)
                results["rss_start_kib"] = self.reading()
                progress(f"start: {results['rss_start_kib']['VmRSS'] / 1024:.1f} MiB")

                for n in range(a.reloads):
                    expected = self.site.served + 1
                    self.action("reload")
                    self.wait_loaded(expected)
                    if (n + 1) % 25 == 0:
                        progress(f"reload {n + 1}/{a.reloads}: {rss_kib(self.app.pid) / 1024:.1f} MiB")
                results["rss_after_reloads_kib"] = self.reading()

                for n in range(a.windows):
                    expected = self.site.served + 1
                    self.action("new_window")
                    self.wait_loaded(expected)
                    wid = wait_for(lambda: [w for w in self.desk.visible_windows(self.app) if w != main],
                                   a.timeout, what="the new window")[0]
                    self.desk.close_window(wid)
                    wait_for(lambda: self.app_windows() == 1 and wid not in self.desk.visible_windows(self.app),
                             a.timeout, what="the app to drop the closed window")
                    if (n + 1) % 10 == 0:
                        progress(f"window {n + 1}/{a.windows}: {rss_kib(self.app.pid) / 1024:.1f} MiB")
                results["rss_end_kib"] = self.reading()
                results["app_windows"] = self.app_windows()
                results["x_windows"] = len(self.desk.visible_windows(self.app))
                results["web_processes"] = web_processes(self.app)
                results["stderr"] = self.app.stderr_text()
                if not self.app.running():
                    raise RuntimeError(f"the app exited with {self.app.returncode}:\n{results['stderr'][-3000:]}")
        finally:
            self.server.stop()
        return results


def progress(text):
    print(f"  {text}", file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reloads", type=int, default=200, help="reloads of the page (default 200)")
    parser.add_argument("--windows", type=int, default=50, help="additional windows opened and closed (default 50)")
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE as JSON")
    parser.add_argument("--app", default=DEFAULT_APP, help="the soak build (default: build-bench/bench/vesk-bench-soak)")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds before each reading (default 2)")
    parser.add_argument("--timeout", type=float, default=120, help="seconds to wait for one load (default 120)")
    a = parser.parse_args()
    if not os.access(a.app, os.X_OK):
        sys.exit(f"soak build not found: {a.app} (see bench/run-soak.sh)")
    a.app = os.path.abspath(a.app)

    started = time.monotonic()
    r = Soak(a).run()
    mib = lambda kib: round(kib / 1024, 1)  # noqa: E731
    readings = [r[k] for k in ("rss_start_kib", "rss_after_reloads_kib", "rss_end_kib")]
    start, reloads, end = (mib(m["VmRSS"]) for m in readings)
    growth = round((readings[2]["VmRSS"] - readings[0]["VmRSS"]) / readings[0]["VmRSS"] * 100, 1)
    live = max(r["app_windows"], r["x_windows"])
    figures = {"rss_start_mib": start, "rss_after_reloads_mib": reloads, "rss_end_mib": end,
               "growth_pct": growth, "live_windows": live}

    print(f"{'UI process, MiB':<24}{'RSS':>9}{'anon':>9}{'file':>9}{'shmem':>9}")
    print("-" * 60)
    labels = ("after the first load", f"after {a.reloads} reloads", f"after {a.windows} windows")
    for label, m in zip(labels, readings):
        print(f"{label:<24}" + "".join(f"{mib(m.get(k, 0)):>9.1f}" for k in ("VmRSS", "RssAnon", "RssFile", "RssShmem")))
    print(f"{'growth of RSS':<24}{growth:>8.1f}%")
    print(f"live windows: {r['app_windows']} held by the app, {r['x_windows']} on screen; "
          f"web processes: {r['web_processes']}")
    ok = growth <= GOAL_PCT and live == 1
    print(f"Goal: RSS within {GOAL_PCT:g}% of the start and one live window: {'PASS' if ok else 'MISS'} "
          f"({time.monotonic() - started:.0f} s; load average {os.getloadavg()[0]:.1f})")
    lines = [line for line in r["stderr"].splitlines() if line.strip()]
    if lines:
        print(f"the app wrote {len(lines)} line(s) on stderr, the last: {lines[-1][:200]}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(figures, f)
            f.write("\n")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
