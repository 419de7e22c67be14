"""Downloads into the user's download folder: the download_file command, the web view's own
downloads and the toasts that report them, run against a real build with the real page scripts."""
import contextlib
import json
import os
import re
import select
import selectors
import signal
import socket
import threading
import unittest
from urllib.parse import quote

from fixtures import PORT, app_path, held_body
from rig import DBusPeer, Desktop, FixtureServer, wait_for

APP = "vesk-it-downloads"
UNREACHABLE_PORT = 18351  # nothing listens here

EN = {
    "start": "Start downloading~",
    "success": "Download successful, saved to download directory~",
    "failure": "Download failed, please check your network connection~",
}
ZH = {
    "start": "开始下载中~",
    "success": "下载成功，已保存到下载目录~",
    "failure": "下载失败，请检查你的网络连接~",
}

# Every byte value, in a body of several chunks.
REPORT = b"%PDF-1.4\n" + bytes(range(256)) * 2048

# The test page: it records every toast box that appears, runs the test's plan (plan.js) once
# loaded, and reports each download_file call with its outcome and the toasts shown up to the
# moment the promise settled (the native side shows a command's toasts before it answers).
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>downloads</title>
<script>
  const toasts = [];
  const post = (name, data) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(data)});
  const at = (path) => location.origin + path;
  function collect(records) {
    for (const record of records)
      for (const node of record.addedNodes)
        if (node.nodeType === 1 && node.classList.contains("vesk-toast")) toasts.push(node.textContent);
  }
  const observer = new MutationObserver(collect);
  observer.observe(document, {childList: true, subtree: true});

  async function download(tag, args) {
    const before = toasts.length;
    const outcome = {tag};
    try {
      outcome.value = await window.__VESK__.invoke("download_file", args);
      outcome.ok = true;
    } catch (error) {
      outcome.ok = false;
      outcome.error = error;
    }
    collect(observer.takeRecords());
    outcome.toasts = toasts.slice(before);
    await post("done", outcome);
    return outcome;
  }

  // Resolves once `n` toasts have appeared.
  function toastCount(n) {
    return new Promise((resolve) => {
      const check = () => {
        collect(observer.takeRecords());
        if (toasts.length >= n) resolve(); else setTimeout(check, 50);
      };
      check();
    });
  }

  // A download the web view makes itself: a link with a download attribute, clicked.
  function clickDownload(href, name) {
    const link = document.createElement("a");
    link.href = href;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }
</script>
<script src="/plan.js"></script>
</head><body><p>downloads</p>
<script>
  addEventListener("load", () => plan().then(() => post("plan-end", {ok: true, toasts}),
                                             (e) => post("plan-end", {ok: false, error: String(e), toasts})));
</script>
</body></html>"""


class ConnectionTally:
    """Connections open at once (accepted and not yet closed by the client), and the most seen.

    Servers run in threads of their own, so one server could see a new connection before
    another has read the end of the connection the client closed just before it. Each new
    connection therefore first looks at every connection counted as open and takes the ones the
    client has closed off the count: a client that closes one and opens the next is never
    counted with both open."""

    def __init__(self):
        self.open = 0
        self.most = 0
        self._live = set()
        self._lock = threading.Lock()

    @staticmethod
    def _ended(conn):
        # The peer's end is seen even while its request still waits unread.
        poll = select.poll()
        try:
            poll.register(conn, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        except (OSError, ValueError):
            return True
        return bool(poll.poll(0))

    def opened(self, conn):
        with self._lock:
            for old in [c for c in self._live if self._ended(c)]:
                self._live.discard(old)
                self.open -= 1
            self._live.add(conn)
            self.open += 1
            self.most = max(self.most, self.open)

    def closed(self, conn):
        with self._lock:
            if conn in self._live:
                self._live.discard(conn)
                self.open -= 1


class SilentServer:
    """A loopback server that accepts connections and never answers (nor closes them). It counts
    the connections open at once, itself and into a tally shared with other servers (`shared`)."""

    def __init__(self, port, shared=None):
        self.port = port
        self.accepted = 0
        self.tally = ConnectionTally()
        self._tallies = [self.tally] + ([shared] if shared else [])
        self._held = []
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", port))
        self._sock.listen(4096)
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._sock, selectors.EVENT_READ)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)


    def _serve(self):
        while not self._stop.is_set():
            # Closed connections first: a client that closes one and opens the next is never
            # counted with both open.
            ready = sorted(self._selector.select(0.2), key=lambda event: event[0].fileobj is self._sock)
            for key, _ in ready:
                if key.fileobj is self._sock:
                    try:
                        conn, _ = self._sock.accept()
                    except OSError:
                        continue
                    self._held.append(conn)
                    self.accepted += 1
                    for tally in self._tallies:
                        tally.opened(conn)
                    self._selector.register(conn, selectors.EVENT_READ)
                    continue
                try:
                    data = key.fileobj.recv(65536)
                except OSError:
                    data = b""
                if not data:  # the client closed it (the request itself is read and ignored)
                    self._selector.unregister(key.fileobj)
                    for tally in self._tallies:
                        tally.closed(key.fileobj)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(5)
        self._selector.close()
        self._sock.close()
        for conn in self._held:
            conn.close()


def with_limits(nofile=None, fsize=None):
    """A launcher that starts the app with lower resource limits (and SIGXFSZ ignored, as a full
    disk does not kill a program)."""
    code = ("import os, resource, signal, sys; signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
            "n, f = int(sys.argv[1]), int(sys.argv[2]); "
            "n > 0 and resource.setrlimit(resource.RLIMIT_NOFILE, (n, n)); "
            "f > 0 and resource.setrlimit(resource.RLIMIT_FSIZE, (f, f)); "
            "os.execv(sys.argv[3], sys.argv[3:])")
    return ["/usr/bin/python3", "-c", code, str(nofile or 0), str(fsize or 0)]


def partials(path):
    """This app's temporaries in the folder `path`, with their sizes."""
    return {name: os.path.getsize(os.path.join(path, name)) for name in os.listdir(path)
            if name.startswith(".") and (name.endswith(".vesk-part") or name.endswith(".vesk-part.wkdownload"))}


def tree_usage(app):
    """(threads, open descriptors of the fullest process) over the app's process tree."""
    threads, fds = 0, 0
    for pid in app.processes():
        try:
            threads += len(os.listdir(f"/proc/{pid}/task"))
            fds = max(fds, len(os.listdir(f"/proc/{pid}/fd")))
        except FileNotFoundError:
            pass
    return threads, fds


def redirect(target):
    return lambda handler: (302, "text/plain", "", {"Location": target})


def redirect_chain(hops):
    """Routes /hop/N (N = 1..hops), each a redirect to /hop/N-1, and /hop/0 the report."""
    routes = {f"/hop/{n}": redirect(f"/hop/{n - 1}") for n in range(1, hops + 1)}
    routes["/hop/0"] = ("application/pdf", REPORT)
    return routes


def cut_off(sent, announced, headers=None):
    """A response that announces `announced` bytes and breaks the connection after `sent`."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(announced))
        for key, value in (headers or {}).items():
            handler.send_header(key, value)
        handler.end_headers()
        handler.wfile.write(b"x" * sent)
        handler.wfile.flush()
        handler.close_connection = True
    return route


def attachment(body, filename):
    return lambda handler: (200, "text/csv", body,
                            {"Content-Disposition": f'attachment; filename="{filename}"'})


def folder(path):
    """{name: bytes} of the files in `path`."""
    result = {}
    for name in os.listdir(path):
        with open(os.path.join(path, name), "rb") as f:
            result[name] = f.read()
    return result


def js(value):
    return json.dumps(value, ensure_ascii=False)


class DownloadSession:
    """The test page served on the start address, with `plan` as plan.js."""

    def __init__(self, plan, routes=None):
        self.routes = {"/index.html": ("text/html", PAGE),
                       "/plan.js": ("application/javascript", f"async function plan() {{\n{plan}\n}}")}
        self.routes.update(routes or {})

    @contextlib.contextmanager
    def run(self, desk_args=None, extra_env=None, before_launch=None, launcher=None, app_name=APP, port=PORT):
        with FixtureServer(port, routes=self.routes) as srv, Desktop(**(desk_args or {})) as desk:
            if before_launch:
                before_launch(desk)
            if launcher:
                app = desk.launch(launcher[0], [*launcher[1:], app_path(app_name)], extra_env=extra_env)
            else:
                app = desk.launch(app_path(app_name), extra_env=extra_env)
            with app:
                yield srv, desk, app

    @staticmethod
    def outcomes(srv, count):
        return {d["tag"]: d for d in (srv.wait_report("done", timeout=30) for _ in range(count))}


class CommandDownloads(unittest.TestCase):
    # tag, address path, filename asked for, name saved under, expected body
    SAVED = [
        ("first", "/f/report.pdf", "report.pdf", "report.pdf", REPORT),
        ("again-via-redirect", "/go/report.pdf", "report.pdf", "report-1.pdf", REPORT),
        ("directory-part-dropped", "/f/report.pdf", "sub/dir/report.pdf", "report-2.pdf", REPORT),
        ("absolute-path-dropped", "/f/notes.txt", "/tmp/elsewhere/notes.txt", "notes.txt", b"notes\n"),
        ("empty-body", "/f/empty.bin", "empty.bin", "empty.bin", b""),
        ("ten-redirects", "/hop/10", "hops.pdf", "hops.pdf", REPORT),
    ]

    def test_files_are_saved_under_free_names_with_their_bytes(self):
        plan = "\n".join(
            f"await download({js(tag)}, {{params: {{url: at({js(path)}), filename: {js(filename)}}}}});"
            for tag, path, filename, _, _ in self.SAVED)
        session = DownloadSession(plan, {
            "/f/report.pdf": ("application/pdf", REPORT),
            "/go/report.pdf": redirect("/f/report.pdf"),
            "/f/notes.txt": ("text/plain", "notes\n"),
            "/f/empty.bin": ("application/octet-stream", b""),
            **redirect_chain(10),
        })
        with session.run() as (srv, desk, app):
            outcomes = session.outcomes(srv, len(self.SAVED))
            for tag, _, _, _, _ in self.SAVED:
                with self.subTest(tag):
                    self.assertEqual(outcomes[tag]["ok"], True, outcomes[tag])
                    self.assertIsNone(outcomes[tag]["value"])
                    self.assertEqual(outcomes[tag]["toasts"], [EN["start"], EN["success"]])
            self.assertEqual(folder(desk.downloads), {saved: body for _, _, _, saved, body in self.SAVED})
            self.assertFalse(os.path.exists("/tmp/elsewhere/notes.txt"))
            self.assertEqual(app.stderr_text(), "")

    # tag, params (None: the key is left out), the error as a regular expression, toasts
    FAILED = [
        ("not-found", {"url": "/missing.pdf", "filename": "missing.pdf"},
         re.escape("HTTP status 404"), ["start", "failure"]),
        ("redirect-to-missing", {"url": "/go/missing.pdf", "filename": "missing.pdf"},
         re.escape("HTTP status 404"), ["start", "failure"]),
        ("redirect-loop", {"url": "/loop", "filename": "loop.pdf"},
         re.escape("Too many redirects"), ["start", "failure"]),
        ("eleven-redirects", {"url": "/hop/11", "filename": "hops.pdf"},
         re.escape("Too many redirects"), ["start", "failure"]),
        ("unreachable", {"url": f"http://127.0.0.1:{UNREACHABLE_PORT}/report.pdf", "filename": "report.pdf"},
         r"Failed to connect to 127\.0\.0\.1 port \d+ after \d+ ms: Couldn't connect to server", ["start", "failure"]),
        ("cut-off-mid-body", {"url": "/cut.bin", "filename": "cut.bin"},
         r"Failed to get chunk: .+", ["start", "failure"]),
        ("local-file", {"url": "file:///etc/hostname", "filename": "hostname"},
         r".*\bfile\b.*not supported.*", ["start", "failure"]),
        ("not-a-url", {"url": "not a url", "filename": "a.pdf"}, r"Invalid URL: .+", ["start"]),
        ("relative-url", {"url": "relative/report.pdf", "filename": "report.pdf"}, r"Invalid URL: .+", ["start"]),
        ("empty-name", {"url": "/never/1.pdf", "filename": ""}, "Invalid output path", ["start"]),
        ("dot-dot", {"url": "/never/2.pdf", "filename": "a/.."}, "Invalid output path", ["start"]),
        ("directory-only", {"url": "/never/3.pdf", "filename": "dir/"}, "Invalid output path", ["start"]),
        ("nul-in-name", {"url": "/never/4.pdf", "filename": "a\u0000b.pdf"}, "Invalid output path", ["start"]),
        ("no-filename", {"url": "/never/5.pdf"},
         re.escape("invalid args `params` for command `download_file`: missing field `filename`"), []),
        ("no-params", None,
         re.escape("invalid args `params` for command `download_file`: missing required key `params`"), []),
    ]

    def test_failures_answer_with_their_error_and_leave_no_file(self):
        lines = []
        for tag, params, _, _ in self.FAILED:
            if params is None:
                lines.append(f"await download({js(tag)}, {{}});")
                continue
            url = params["url"]
            url_js = f"at({js(url)})" if url.startswith("/") else js(url)
            fields = f"url: {url_js}" + (f", filename: {js(params['filename'])}" if "filename" in params else "")
            lines.append(f"await download({js(tag)}, {{params: {{{fields}}}}});")
        session = DownloadSession("\n".join(lines), {"/cut.bin": cut_off(100_000, 1_000_000),
                                                     "/go/missing.pdf": redirect("/missing.pdf"),
                                                     "/loop": redirect("/loop"), **redirect_chain(11)})
        with session.run() as (srv, desk, app):
            outcomes = session.outcomes(srv, len(self.FAILED))
            for tag, _, error, toasts in self.FAILED:
                with self.subTest(tag):
                    self.assertEqual(outcomes[tag]["ok"], False, outcomes[tag])
                    self.assertRegex(outcomes[tag]["error"], f"^(?:{error})$")
                    self.assertEqual(outcomes[tag]["toasts"], [EN[t] for t in toasts])
            self.assertEqual(folder(desk.downloads), {})
            self.assertFalse([p for p in srv.requests if p.startswith("/never/")],
                             "nothing may be fetched for a name that cannot be saved")
            self.assertEqual(app.stderr_text(), "")

    def test_simultaneous_downloads_of_one_name_never_share_a_file(self):
        count = 6
        # The server holds every answer until all requests are in, so all of them pick their
        # name at about the same moment. (Whether creating the name is atomic is checked where
        # the reservation is made; a race is too narrow to show up reliably from out here.)
        barrier = threading.Barrier(count, timeout=20)

        def body(n):
            return (f"download {n}\n" * (5000 + n)).encode()

        def held(handler):
            barrier.wait()
            return ("application/octet-stream", body(int(handler.route.rsplit("/", 1)[1])))

        plan = f"""await Promise.all(Array.from({{length: {count}}}, (_, n) =>
            download("c" + n, {{params: {{url: at("/same/" + n), filename: "same.bin"}}}})));"""
        session = DownloadSession(plan, {f"/same/{n}": held for n in range(count)})
        with session.run() as (srv, desk, app):
            outcomes = session.outcomes(srv, count)
            self.assertTrue(all(o["ok"] for o in outcomes.values()), outcomes)
            saved = folder(desk.downloads)
            self.assertEqual(set(saved), {"same.bin"} | {f"same-{n}.bin" for n in range(1, count)})
            self.assertEqual(sorted(saved.values()), sorted(body(n) for n in range(count)))
            end = srv.wait_report("plan-end")
            self.assertEqual(sorted(end["toasts"]), sorted([EN["start"]] * count + [EN["success"]] * count))

    def test_a_full_disk_leaves_no_partial_file_and_the_next_download_works(self):
        # The app runs with a file size limit (and SIGXFSZ ignored, as a full disk does not kill a
        # program): writes beyond the limit fail with EFBIG, like ENOSPC on a full disk.
        limit = 4 << 20
        wrapper = ("import os, resource, signal, sys; signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
                   "limit = int(sys.argv[1]); resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)); "
                   "os.execv(sys.argv[2], sys.argv[2:])")
        big = b"b" * (3 * limit)
        plan = """await download("too-big", {params: {url: at("/big.bin"), filename: "big.bin"}});
                  await download("small", {params: {url: at("/small.txt"), filename: "small.txt"}});"""
        session = DownloadSession(plan, {"/big.bin": ("application/octet-stream", big),
                                         "/small.txt": ("text/plain", "small\n")})
        with session.run(launcher=["/usr/bin/python3", "-c", wrapper, str(limit)]) as (srv, desk, app):
            outcomes = session.outcomes(srv, 2)
            self.assertEqual(outcomes["too-big"]["ok"], False)
            self.assertEqual(outcomes["too-big"]["error"], "Failed to write chunk: File too large")
            self.assertEqual(outcomes["too-big"]["toasts"], [EN["start"], EN["failure"]])
            self.assertEqual(outcomes["small"]["ok"], True, outcomes["small"])
            self.assertEqual(folder(desk.downloads), {"small.txt": b"small\n"})

    def test_launcher_shows_the_progress_while_a_download_runs(self):
        total = 4 << 20
        # The rest of the body only once the launcher has shown a value between the ends.
        halfway = threading.Event()
        session = DownloadSession('await download("slow", {params: {url: at("/slow.bin"), filename: "slow.bin"}});',
                                  {"/slow.bin": held_body(total, total // 2, halfway, 20)})
        updates = []
        lock = threading.Condition()
        with session.run() as (srv, desk, app), DBusPeer(desk.bus_address) as launcher:
            def on_update(_bus, _sender, _path, _iface, _signal, params):
                props = params.unpack()[1]
                with lock:
                    updates.append((props.get("progress-visible"), props.get("progress")))
                    lock.notify_all()
                if props.get("progress-visible") and 0 < props.get("progress", 0) < 1:
                    halfway.set()

            launcher.subscribe("com.canonical.Unity.LauncherEntry", "Update", on_update)
            outcome = session.outcomes(srv, 1)["slow"]
            self.assertTrue(outcome["ok"], outcome)
            with lock:
                self.assertTrue(lock.wait_for(lambda: updates and updates[-1][0] is False, 20),
                                f"the progress must be hidden at the end: {updates}")
                shown = [p for visible, p in updates if visible]
            self.assertTrue(halfway.is_set())
            self.assertEqual(shown, sorted(shown), "progress only grows")
            self.assertTrue(all(0 <= p <= 1 for p in shown), shown)
            self.assertEqual(os.path.getsize(os.path.join(desk.downloads, "slow.bin")), total)


class DownloadFolder(unittest.TestCase):
    BLOB = 'clickDownload(URL.createObjectURL(new Blob(["blob body"])), "note.txt");'

    def test_without_a_configured_folder_downloads_go_to_a_new_home_downloads(self):
        session = DownloadSession('await download("one", {params: {url: at("/a.txt"), filename: "a.txt"}});',
                                  {"/a.txt": ("text/plain", "a\n")})

        def unconfigure(desk):
            os.remove(os.path.join(desk.config_home, "user-dirs.dirs"))
            os.rmdir(desk.downloads)

        with session.run(before_launch=unconfigure) as (srv, desk, app):
            self.assertTrue(session.outcomes(srv, 1)["one"]["ok"])
            self.assertEqual(folder(os.path.join(desk.home, "Downloads")), {"a.txt": b"a\n"})

    def test_a_folder_that_cannot_take_files_fails_both_kinds_of_download(self):
        # Root writes into any directory whatever its mode, so the "folder" is a plain file:
        # nothing can be created inside it, for root either.
        plan = ('await download("cmd", {params: {url: at("/a.txt"), filename: "a.txt"}});\n'
                + self.BLOB + "\nawait toastCount(2);")
        session = DownloadSession(plan, {"/a.txt": ("text/plain", "a\n")})

        def point_at_a_file(desk):
            blocked = os.path.join(desk.home, "not-a-folder")
            with open(blocked, "w") as f:
                f.write("keep me\n")
            with open(os.path.join(desk.config_home, "user-dirs.dirs"), "w") as f:
                f.write(f'XDG_DOWNLOAD_DIR="{blocked}"\n')

        with session.run(before_launch=point_at_a_file) as (srv, desk, app):
            outcome = session.outcomes(srv, 1)["cmd"]
            self.assertEqual(outcome["error"], "Failed to create file: Not a directory")
            self.assertEqual(outcome["toasts"], [EN["start"]])
            # The web view's download of the blob fails too, and says so.
            self.assertEqual(srv.wait_report("plan-end", timeout=30)["toasts"], [EN["start"], EN["failure"]])
            with open(os.path.join(desk.home, "not-a-folder")) as f:
                self.assertEqual(f.read(), "keep me\n")

    def test_no_folder_at_all(self):
        plan = 'await download("cmd", {params: {url: at("/a.txt"), filename: "a.txt"}});\n' + self.BLOB
        session = DownloadSession(plan, {"/a.txt": ("text/plain", "a\n")})

        def no_folder(desk):
            os.remove(os.path.join(desk.config_home, "user-dirs.dirs"))

        # No configured folder, and a home where ~/Downloads cannot be made.
        home = "/proc/vesk-no-home"
        with session.run(before_launch=no_folder, extra_env={"HOME": home}) as (srv, desk, app):
            outcome = session.outcomes(srv, 1)["cmd"]
            self.assertEqual(outcome["error"],
                             f"Failed to get download dir: {home}/Downloads: No such file or directory")
            self.assertEqual(outcome["toasts"], [EN["start"]])
            wait_for(lambda: "[Vesk] Failed to resolve download dir:" in app.stderr_text(),
                     what="the web view's download to report the missing folder")
            self.assertIn(f"[Vesk] Failed to resolve download dir: {home}/Downloads: No such file or directory\n",
                          app.stderr_text())
            self.assertFalse([p for p in srv.requests if p == "/a.txt"])


class WebViewDownloads(unittest.TestCase):
    def test_blob_data_and_attachment_downloads_are_saved_with_a_toast_each(self):
        plan = """
            clickDownload(URL.createObjectURL(new Blob(["blob body"], {type: "text/plain"})), "note.txt");
            await toastCount(1);
            clickDownload("data:text/plain,data%20body", "data.txt");
            await toastCount(2);
            location.href = at("/export");
            await toastCount(3);
            location.href = at("/export");  // table.csv exists now
            await toastCount(4);
            location.href = at("/broken");
            await toastCount(5);
        """
        session = DownloadSession(plan, {
            "/export": attachment("a,b\n1,2\n", "table.csv"),
            "/broken": cut_off(50_000, 500_000, {"Content-Disposition": 'attachment; filename="broken.bin"'}),
        })
        with session.run() as (srv, desk, app):
            end = srv.wait_report("plan-end", timeout=60)
            self.assertEqual(end["toasts"], [EN["success"]] * 4 + [EN["failure"]])
            self.assertEqual(folder(desk.downloads), {
                "note.txt": b"blob body", "data.txt": b"data body",
                "table.csv": b"a,b\n1,2\n", "table-1.csv": b"a,b\n1,2\n"})
            self.assertEqual(app.stderr_text(), "")


# The longest name a download is saved under, in bytes: the hidden temporary of a numbered one
# (".NAME-4294967295.vesk-part.wkdownload") must still fit the file system's 255.
MAX_NAME_BYTES = 222


def shortened(name):
    """`name` as the app shortens it: cut at a character to MAX_NAME_BYTES, the extension kept."""
    def cut(text, size):
        return text.encode()[:size].decode(errors="ignore")
    if len(name.encode()) <= MAX_NAME_BYTES:
        return name
    stem, dot, ext = name.rpartition(".")
    if stem and len(ext.encode()) + 1 <= 32:
        return cut(stem, MAX_NAME_BYTES - len(ext.encode()) - 1) + "." + ext
    return cut(name, MAX_NAME_BYTES)


class SavedNames(unittest.TestCase):
    # filename a page asks for, name saved under
    CLEANED = [
        ("../../.bashrc", "bashrc"),
        (".bash_login", "bash_login"),
        ("evil\n.desktop", "evil.desktop"),
        ("tab\tand\x7fdel.txt", "tabanddel.txt"),
        ("invoice\u202efdp.txt", "invoicefdp.txt"),
        ("C:\\Windows\\x.txt", "x.txt"),
        ("...", "download"),
    ]

    def test_page_names_make_no_hidden_or_misleading_files_in_a_home_download_folder(self):
        plan = "\n".join(
            f"await download({js(str(n))}, {{params: {{url: at('/f.txt'), filename: {js(name)}}}}});"
            for n, (name, _) in enumerate(self.CLEANED))
        # The web view's own download of a proposed name with an override character in it (the
        # engine already puts "_" in its place).
        plan += ('\nclickDownload(URL.createObjectURL(new Blob(["blob"])), "blob\\u202egnp.txt");'
                 f"\nawait toastCount({2 * len(self.CLEANED) + 1});")
        session = DownloadSession(plan, {"/f.txt": ("text/plain", "f\n")})

        def home_is_the_download_folder(desk):
            os.rmdir(desk.downloads)
            with open(os.path.join(desk.config_home, "user-dirs.dirs"), "w") as f:
                f.write(f'XDG_DOWNLOAD_DIR="{desk.home}"\n')

        with session.run(before_launch=home_is_the_download_folder) as (srv, desk, app):
            before = set(os.listdir(desk.home))
            outcomes = session.outcomes(srv, len(self.CLEANED))
            srv.wait_report("plan-end", timeout=30)
            for n, (name, _) in enumerate(self.CLEANED):
                with self.subTest(name):
                    self.assertEqual(outcomes[str(n)]["ok"], True, outcomes[str(n)])
            # Files only: the web engine may make folders of its own in the home folder.
            added = {n for n in set(os.listdir(desk.home)) - before if os.path.isfile(os.path.join(desk.home, n))}
            self.assertEqual(added, {saved for _, saved in self.CLEANED} | {"blob_gnp.txt"})
            self.assertFalse(os.path.exists(os.path.join(desk.home, ".bashrc")))

    def test_over_long_names_end_under_a_visible_shortened_name(self):
        long_ascii = "n" * 300 + ".txt"
        long_utf8 = "é" * 150 + ".csv"
        plan = f"""
            clickDownload(URL.createObjectURL(new Blob(["first"])), {js(long_ascii)});
            await toastCount(1);
            clickDownload(URL.createObjectURL(new Blob(["second"])), {js(long_ascii)});
            await toastCount(2);
            location.href = at("/export");
            await toastCount(3);
            await download("command", {{params: {{url: at("/f.pdf"), filename: {js("d" * 300 + ".pdf")}}}}});
        """
        session = DownloadSession(plan, {
            "/export": (lambda handler: (200, "text/csv", "a,b\n", {
                "Content-Disposition": "attachment; filename*=UTF-8''" + quote(long_utf8)})),
            "/f.pdf": ("application/pdf", "pdf"),
        })
        with session.run() as (srv, desk, app):
            outcome = session.outcomes(srv, 1)["command"]
            self.assertEqual(outcome["ok"], True, outcome)
            end = srv.wait_report("plan-end", timeout=30)
            self.assertEqual(end["toasts"], [EN["success"]] * 3 + [EN["start"], EN["success"]])
            numbered = shortened(long_ascii)[:-4] + "-1.txt"
            self.assertEqual(folder(desk.downloads), {
                shortened(long_ascii): b"first", numbered: b"second",
                shortened(long_utf8): b"a,b\n", shortened("d" * 300 + ".pdf"): b"pdf"})
            self.assertEqual(len(shortened(long_utf8).encode()), MAX_NAME_BYTES)
            self.assertEqual(app.stderr_text(), "")


class Language(unittest.TestCase):
    def test_page_language_first_then_the_environment(self):
        # LANG says Chinese. A page that gives its language overrides it; without one (absent or
        # null) the environment decides, and always for the web view's own downloads.
        cases = [("en-US", EN), ("pt-TW", ZH), (None, ZH), ("absent", ZH)]
        lines = []
        for n, (language, _) in enumerate(cases):
            fields = f'url: at("/l.txt"), filename: "l{n}.txt"'
            if language != "absent":
                fields += f", language: {js(language)}"
            lines.append(f'await download("l{n}", {{params: {{{fields}}}}});')
        lines.append('clickDownload("data:text/plain,zh", "zh.txt");')
        lines.append(f"await toastCount({2 * len(cases) + 1});")
        session = DownloadSession("\n".join(lines), {"/l.txt": ("text/plain", "l\n")})
        with session.run(desk_args={"lang": "zh_CN.UTF-8"}) as (srv, desk, app):
            outcomes = session.outcomes(srv, len(cases))
            for n, (language, texts) in enumerate(cases):
                with self.subTest(language=language):
                    self.assertEqual(outcomes[f"l{n}"]["toasts"], [texts["start"], texts["success"]])
            self.assertEqual(srv.wait_report("plan-end", timeout=30)["toasts"][-1], ZH["success"])


SILENT_PORT = 18352  # the silent server of the flood and time-limit tests
UA = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/147.0.0.0 Safari/537.36")  # the user agent of the test configuration


class UnderLoad(unittest.TestCase):
    def test_a_flood_against_a_silent_server_is_bounded_and_holds_up_no_other_download(self):
        # 3000 calls against a server that accepts and never answers, with 256 descriptors.
        count = 3000
        release = threading.Event()

        def hold(_handler):
            release.wait(60)
            return "text/plain", "done"

        plan = f"""
            for (let n = 0; n < {count}; n++)
              window.__VESK__.invoke("download_file",
                  {{params: {{url: "http://127.0.0.1:{SILENT_PORT}/f/" + n, filename: "silent.bin"}}}})
                .catch(() => {{}});
            await download("other", {{params: {{url: at("/f/report.pdf"), filename: "report.pdf"}}}});
            await window.__VESK__.invoke("clear_dock_badge");
            await post("answered", {{}});
            await fetch("/hold");  // the test measures while the flood still waits
        """
        session = DownloadSession(plan, {"/f/report.pdf": ("application/pdf", REPORT), "/hold": hold})
        try:
            with SilentServer(SILENT_PORT) as silent, \
                    session.run(launcher=with_limits(nofile=256)) as (srv, desk, app):
                outcome = session.outcomes(srv, 1)["other"]
                self.assertTrue(outcome["ok"], outcome)
                srv.wait_report("answered", timeout=60)
                threads, fds = tree_usage(app)
                # Idle, the app's three processes have about 50 threads: no thread per call.
                self.assertLess(threads, 150)
                self.assertLess(fds, 200)
                # Connections to one server are limited, as a browser limits them: the flood
                # holds exactly 6 open (the first "other" answer came after they were opened).
                wait_for(lambda: silent.tally.open >= 6, what="the flood's connections to the silent server")
                self.assertEqual(silent.tally.most, 6)
                self.assertEqual(folder(desk.downloads), {"report.pdf": REPORT})
        finally:
            release.set()


class ConnectionLimits(unittest.TestCase):
    # Ports of the silent servers of this test: SILENT_PORT and these.
    MORE_SILENT_PORTS = (18353, 18354, 18355, 18356, 18357)

    def test_at_most_6_connections_go_to_one_server_and_32_in_all(self):
        # 8 calls to each of 6 servers that never answer (48 transfers), with 2 s time limits:
        # every call ends in a time-out, and meanwhile the servers count the connections.
        ports = (SILENT_PORT, *self.MORE_SILENT_PORTS)
        plan = f"""
            const calls = [];
            for (const port of {json.dumps(ports)})
              for (let n = 0; n < 8; n++)
                calls.push(window.__VESK__.invoke("download_file",
                    {{params: {{url: `http://127.0.0.1:${{port}}/f/${{n}}`, filename: "silent.bin"}}}}));
            const outcomes = await Promise.allSettled(calls);
            await post("settled", outcomes.map((o) => o.status));
        """
        shared = ConnectionTally()
        with contextlib.ExitStack() as stack:
            servers = [stack.enter_context(SilentServer(port, shared)) for port in ports]
            srv, desk, app = stack.enter_context(DownloadSession(plan).run(app_name="vesk-it-dl-timeouts"))
            self.assertEqual(srv.wait_report("settled", timeout=60), ["rejected"] * 48)
            self.assertEqual(shared.most, 32)
            self.assertEqual(max(server.tally.most for server in servers), 6)
            self.assertEqual(folder(desk.downloads), {})


class TimeLimits(unittest.TestCase):
    def test_a_silent_or_stalled_server_ends_in_a_time_out_and_leaves_nothing(self):
        release = threading.Event()
        plan = f"""
            await download("silent", {{params: {{url: "http://127.0.0.1:{SILENT_PORT}/a.bin", filename: "a.bin"}}}});
            await download("stalled", {{params: {{url: at("/stall.bin"), filename: "stall.bin"}}}});
        """
        session = DownloadSession(plan, {"/stall.bin": held_body(1 << 20, 1000, release)})
        try:
            with SilentServer(SILENT_PORT), session.run(app_name="vesk-it-dl-timeouts") as (srv, desk, app):
                outcomes = session.outcomes(srv, 2)
                for tag, error in [("silent", "Timed out: no response from the server in 2 s"),
                                   ("stalled", "Timed out: no data received for 2 s")]:
                    with self.subTest(tag):
                        self.assertEqual((outcomes[tag]["ok"], outcomes[tag]["error"]), (False, error))
                        self.assertEqual(outcomes[tag]["toasts"], [EN["start"], EN["failure"]])
                # Neither the reservation nor the temporary of the stalled body is left.
                self.assertEqual(folder(desk.downloads), {})
                self.assertEqual(app.stderr_text(), "")
        finally:
            release.set()


class Interrupted(unittest.TestCase):
    """Whatever ends the app during a download, no truncated file carries the final name."""

    TOTAL = 4 << 20

    def slow_routes(self, release, plans):
        """The slow file, and plan.js giving plans[i] on the i-th visit (the last one after)."""
        visits = []

        def plan_js(_handler):
            visits.append(1)
            body = plans[min(len(visits), len(plans)) - 1]
            return "application/javascript", f"async function plan() {{\n{body}\n}}"

        return {"/plan.js": plan_js, "/slow.bin": held_body(self.TOTAL, self.TOTAL // 2, release)}

    START = 'download("slow", {params: {url: at("/slow.bin"), filename: "slow.bin"}});'

    def wait_mid_body(self, desk):
        wait_for(lambda: any(size > 0 for size in partials(desk.downloads).values()), timeout=30,
                 what="the body to reach the temporary")
        # Meanwhile the final name holds only the empty reservation.
        self.assertEqual(os.path.getsize(os.path.join(desk.downloads, "slow.bin")), 0)

    def test_a_quit_by_signal_cancels_and_removes_the_download(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                release = threading.Event()
                session = DownloadSession("", self.slow_routes(release, [self.START]))
                try:
                    with session.run() as (srv, desk, app):
                        self.wait_mid_body(desk)
                        os.kill(app.pid, sig)
                        self.assertEqual(app.wait_exit(20), 0)
                        self.assertEqual(folder(desk.downloads), {})
                finally:
                    release.set()

    def test_clear_cache_and_restart_cancels_and_removes_the_download(self):
        release, go = threading.Event(), threading.Event()

        def wait_for_go(_handler):
            go.wait(60)
            return "text/plain", "go"

        first = self.START + '\nawait fetch("/go");\nawait window.__VESK__.invoke("clear_cache_and_restart");'
        routes = self.slow_routes(release, [first, 'await post("restarted", {});'])
        routes["/go"] = wait_for_go
        session = DownloadSession("", routes)
        try:
            with session.run() as (srv, desk, app):
                self.wait_mid_body(desk)
                go.set()
                srv.wait_report("restarted", timeout=60)
                self.assertTrue(app.running())
                self.assertEqual(folder(desk.downloads), {})
        finally:
            release.set()
            go.set()

    # name: (content, kept at the next start)
    PLANTED = {
        ".report.pdf.vesk-part": (b"half a report", False),  # a temporary and its empty reservation
        "report.pdf": (b"", False),
        ".big.iso.vesk-part.wkdownload": (b"half", False),   # WebKit's intermediate of a temporary
        "big.iso": (b"", False),
        ".notes.txt.vesk-part": (b"half", False),             # the name holds a real file now: kept
        "notes.txt": (b"a finished file\n", True),
        "empty.txt": (b"", True),                             # empty, but no temporary names it
        ".hidden": (b"someone else's\n", True),
        "x.vesk-part": (b"not hidden\n", True),
        ".y.vesk-part.old": (b"another ending\n", True),
    }

    def test_a_killed_run_leaves_only_hidden_temporaries_that_the_next_start_removes(self):
        release = threading.Event()
        session = DownloadSession("", self.slow_routes(release, [self.START, 'await post("again", {});']))
        try:
            with session.run() as (srv, desk, app):
                self.wait_mid_body(desk)
                app.kill()
                saved = os.path.join(desk.downloads, "slow.bin")
                self.assertFalse(os.path.exists(saved) and os.path.getsize(saved) > 0, "a truncated slow.bin")
                for name, (content, _) in self.PLANTED.items():
                    with open(os.path.join(desk.downloads, name), "wb") as f:
                        f.write(content)
                with desk.launch(app_path(APP)):
                    srv.wait_report("again", timeout=30)
                    left = folder(desk.downloads)
                    # When the network process outlives the UI process by a moment, it deletes
                    # its own files itself and only the empty reservation stays, with no
                    # temporary naming it: then it cannot be told from a user's empty file.
                    self.assertIn(left.pop("slow.bin", b""), [b""])
                    self.assertEqual(left, {name: content for name, (content, kept) in self.PLANTED.items() if kept})
        finally:
            release.set()


class PageSession(unittest.TestCase):
    """download_file fetches as the page does: its cookies, proxy and user agent."""

    def test_the_http_only_cookie_a_page_got_goes_with_the_download_also_after_a_redirect(self):
        sign_in = "<!doctype html><title>Sign in</title><form method=post></form>"

        def private(handler):
            if "session=s3cret" in (handler.headers.get("Cookie") or ""):
                return "application/pdf", REPORT
            return "text/html", sign_in

        # localhost is the same server under another host name: the cookie of 127.0.0.1 must not
        # follow the redirect there.
        plan = """
            await fetch("/login");
            await post("visible", {cookie: document.cookie});
            await download("direct", {params: {url: at("/private/report.pdf"), filename: "report.pdf"}});
            await download("redirected", {params: {url: at("/go/private"), filename: "report.pdf"}});
            await download("other-host", {params: {url: at("/go/other-host"), filename: "other.html"}});
            await download("ticket", {params: {url: at("/sso"), filename: "ticket.txt"}});
            await post("after", {cookie: document.cookie});
        """
        session = DownloadSession(plan, {
            "/login": lambda h: (200, "text/plain", "ok", {"Set-Cookie": "session=s3cret; HttpOnly; Path=/"}),
            "/private/report.pdf": private,
            "/go/private": redirect("/private/report.pdf"),
            "/go/other-host": redirect(f"http://localhost:{PORT}/private/report.pdf"),
            # A cookie a download's redirect sets goes with the next hop and stays in the session.
            "/sso": lambda h: (302, "text/plain", "", {"Location": "/ticketed.txt", "Set-Cookie": "ticket=t1; Path=/"}),
            "/ticketed.txt": lambda h: ("text/plain", "ticket " + str("ticket=t1" in (h.headers.get("Cookie") or ""))),
        })
        with session.run() as (srv, desk, app):
            self.assertEqual(srv.wait_report("visible"), {"cookie": ""}, "the cookie is HttpOnly")
            outcomes = session.outcomes(srv, 4)
            self.assertTrue(all(o["ok"] for o in outcomes.values()), outcomes)
            self.assertEqual(folder(desk.downloads), {"report.pdf": REPORT, "report-1.pdf": REPORT,
                                                      "other.html": sign_in.encode(), "ticket.txt": b"ticket True"})
            self.assertEqual(srv.wait_report("after"), {"cookie": "ticket=t1"})
            fetched = [r for r in srv.request_records if r.path == "/private/report.pdf"]
            self.assertEqual([(r.headers.get("host").split(":")[0], r.headers.get("cookie"), r.headers.get("user-agent"))
                              for r in fetched],
                             [("127.0.0.1", "session=s3cret", UA)] * 2 + [("localhost", None, UA)])

    def test_downloads_go_through_the_configured_proxy(self):
        # vesk-files.test resolves nowhere: only the proxy (the fixture server) can answer it.
        plan = ('await download("proxied", '
                '{params: {url: "http://vesk-files.test/report.pdf", filename: "report.pdf"}});')
        session = DownloadSession(plan, {"/report.pdf": ("application/pdf", REPORT)})
        with session.run(app_name="vesk-it-dl-proxy", port=18303) as (proxy, desk, app):
            outcome = session.outcomes(proxy, 1)["proxied"]
            self.assertTrue(outcome["ok"], outcome)
            self.assertEqual(folder(desk.downloads), {"report.pdf": REPORT})
            request = proxy.wait_request(lambda r: r.path == "http://vesk-files.test/report.pdf")
            self.assertEqual(request.headers.get("user-agent"), UA)


class ToastScript(unittest.TestCase):
    PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>toast</title>
<script>
  const early = typeof window.veskToast;
  const post = (name, data) => fetch("/report/" + name, {method: "POST", body: JSON.stringify(data)});
  const times = new Map();
  new MutationObserver((records) => {
    const now = performance.now();
    for (const r of records) {
      if (r.type === "attributes" && r.target.style.opacity === "0" && !times.get(r.target).faded)
        times.get(r.target).faded = now;
      for (const node of r.addedNodes) if (node.classList && node.classList.contains("vesk-toast"))
        times.set(node, {});
      for (const node of r.removedNodes) if (times.has(node)) times.get(node).removed = now;
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ["style"]});
</script></head>
<body style="margin:0"><div style="position:fixed; inset:0; z-index:1000; background:#fff">cover</div>
<script>
  addEventListener("load", async () => {
    const calledAt = performance.now();
    veskToast("first <b>bold</b>");
    veskToast("second " + "very long text ".repeat(60));
    const boxes = [...document.querySelectorAll(".vesk-toast")];
    const style = getComputedStyle(boxes[0]);
    const names = ["position", "bottom", "right", "height", "line-height", "min-width", "max-width",
                   "padding-left", "padding-right", "padding-top", "color", "background-color",
                   "border-top-left-radius", "font-size", "text-align", "z-index"];
    const rects = boxes.map((b) => { const r = b.getBoundingClientRect();
      return {right: innerWidth - r.right, bottom: innerHeight - r.bottom, width: r.width, height: r.height}; });
    const top = document.elementFromPoint(innerWidth - 40, innerHeight - 30);
    await post("shown", {
      early, late: typeof window.veskToast, count: boxes.length,
      style: Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n)])),
      bold: boxes[0].querySelector("b") !== null, rects, viewport: innerWidth,
      onTop: top === boxes[1] || boxes[1].contains(top),
      lastChild: document.body.lastElementChild === boxes[1],
    });
    while (document.querySelector(".vesk-toast")) await new Promise((r) => setTimeout(r, 100));
    await post("gone", {calledAt, times: boxes.map((b) => times.get(b)), transition: boxes[0].style.transition});
  });
</script></body></html>"""

    def test_boxes_stack_in_the_corner_and_fade_out_on_their_own(self):
        with FixtureServer(PORT, routes={"/index.html": ("text/html", self.PAGE)}) as srv, \
                Desktop() as desk, desk.launch(app_path(APP)):
            shown = srv.wait_report("shown")
            self.assertEqual((shown["early"], shown["late"]), ("undefined", "function"))
            self.assertEqual(shown["count"], 2)
            self.assertEqual(shown["style"], {
                "position": "fixed", "bottom": "24px", "right": "28px", "height": "32px",
                "line-height": "32px", "min-width": "80px", "max-width": "60%",
                "padding-left": "12px", "padding-right": "12px", "padding-top": "0px",
                "color": "rgb(255, 255, 255)", "background-color": "rgba(0, 0, 0, 0.8)",
                "border-top-left-radius": "8px", "font-size": "13px", "text-align": "center",
                "z-index": "999999"})
            self.assertTrue(shown["bold"], "the message is markup")
            self.assertTrue(shown["onTop"], "the latest box covers the earlier one and the page")
            for rect in shown["rects"]:
                self.assertAlmostEqual(rect["right"], 28, delta=1)
                self.assertAlmostEqual(rect["bottom"], 24, delta=1)
                self.assertEqual(rect["height"], 32)
            # A long message wraps: its text stays within 60% of the viewport (plus the padding)
            # while the box keeps its height.
            self.assertLessEqual(shown["rects"][1]["width"], 0.6 * shown["viewport"] + 24 + 1)
            self.assertGreater(shown["rects"][1]["width"], 0.6 * shown["viewport"] - 1)

            gone = srv.wait_report("gone", timeout=30)
            self.assertIn("opacity 0.5s ease-in", gone["transition"])
            self.assertIn("transform 0.5s ease-in", gone["transition"])
            for t in gone["times"]:
                # Timers do not fire early: at least 3 s shown, then 0.5 s of fading (a few ms
                # of slack for the clocks' rounding).
                self.assertGreaterEqual(t["faded"] - gone["calledAt"], 2990)
                self.assertGreaterEqual(t["removed"] - t["faded"], 490)


if __name__ == "__main__":
    unittest.main()
