"""Shared pieces of the download benchmarks: the bench build of the app on a private headless
desktop, a loopback server that streams files with sendfile, and a page that runs download_file
calls on request.

The page (served as the app's start page) asks the server for its next job with a long poll on
/next, runs the job's download_file calls at once, and reports each job's outcomes to
/report/done. Uses the integration tests' rig (tests/integration/rig).
"""

import json
import os
import queue
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "integration"))

from rig import Desktop, FixtureServer  # noqa: E402

PORT = 18358  # the start page of the vesk-bench-dl build: http://127.0.0.1:18358/bench.html
APP_NAME = "vesk-bench-dl"

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>download bench</title></head><body>
<script>
  const post = (name, data) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(data)});
  async function run(job) {
    const results = await Promise.all(job.downloads.map((params) =>
      window.__VESK__.invoke("download_file", {params}).then(
        () => ({ok: true}), (error) => ({ok: false, error: String(error)}))));
    await post("done", {id: job.id, results});
  }
  addEventListener("load", async () => {
    await post("ready", null);
    for (;;) {
      const answer = await fetch("/next");
      if (answer.status !== 200) continue;
      await run(await answer.json());
    }
  });
</script></body></html>"""


def default_app():
    apps = os.environ.get("VESK_TEST_APPS") or os.path.join(REPO, "build-tests", "tests", "integration", "apps")
    return os.path.join(apps, APP_NAME)


def sendfile_route(path, on_start=None):
    """A route that answers with the file at `path`, sent by the kernel (os.sendfile)."""
    size = os.path.getsize(path)

    def route(handler):
        if on_start:
            on_start(handler)
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(size))
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        handler.wfile.flush()
        handler.connection.settimeout(None)  # blocking, so sendfile never stops at EAGAIN
        sock = handler.connection.fileno()
        with open(path, "rb") as f:
            offset = 0
            while offset < size:
                sent = os.sendfile(sock, f.fileno(), offset, min(size - offset, 1 << 30))
                if sent == 0:
                    break
                offset += sent
    return route


class BenchApp:
    """The bench build running on a private desktop, serving the job page on PORT."""

    def __init__(self, app_path, routes):
        if not os.access(app_path, os.X_OK):
            sys.exit(f"bench build not found: {app_path} (build the target {APP_NAME}, or set VESK_TEST_APPS)")
        self.app_path = app_path
        self.jobs = queue.Queue()
        self.next_id = 0
        routes = dict(routes)
        routes["/bench.html"] = ("text/html", PAGE)
        routes["/next"] = self._next
        self.server = FixtureServer(PORT, routes=routes)
        self.desk = None
        self.app = None

    def _next(self, handler):
        try:
            job = self.jobs.get(timeout=10)
        except queue.Empty:
            return (204, "text/plain", "")
        return ("application/json", json.dumps(job))

    def __enter__(self):
        self.server.start()
        self.desk = Desktop().__enter__()
        self.app = self.desk.launch(self.app_path)
        self.server.wait_report("ready", timeout=60)
        return self

    def __exit__(self, *exc):
        try:
            if self.app:
                self.app.terminate()
            if self.desk:
                self.desk.__exit__(*exc)
        finally:
            self.server.stop()

    @property
    def downloads(self):
        return self.desk.downloads

    @property
    def pid(self):
        return self.app.pid

    def run_job(self, downloads, timeout=600):
        """Runs the download_file calls (a list of params) together; returns the results."""
        self.next_id += 1
        self.jobs.put({"id": self.next_id, "downloads": downloads})
        record = self.server.wait_report_record("done", timeout=timeout)
        if record.data["id"] != self.next_id:
            raise RuntimeError(f"unexpected job report {record.data}")
        return record.data["results"], record.time


def proc_status(pid, key):
    """A field of /proc/PID/status in KiB (VmRSS, VmHWM, ...)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def mib(kib):
    return kib / 1024


def now():
    return time.monotonic()
