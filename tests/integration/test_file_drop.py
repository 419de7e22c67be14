"""Files dragged from another program (a stand-in file manager) onto the page, with real X
input under Xvfb, for both values of enable_drag_drop.

With either value a drop goes to the page. A file input takes the dropped file from the engine.
The page's own drop handler gets the dropped files too (name, size, content, items of kind
"file"): WebKitGTK 2.50 with GTK 3 hands it the drag's types but no files, so the shell reads
the files of that drop (regular files only, 64 MiB at most together) and the page gets a drop
event whose DataTransfer holds them, in place of the engine's. A drop that carries no local
files (a link) reaches the page as before.
"""
import contextlib
import hashlib
import json
import os
import queue
import random
import subprocess
import threading
import unittest

from fixtures import REPORT_JS, app_path
from rig import Desktop, FixtureServer, wait_for

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_drop_source.py")
COPY = 2  # GdkDragAction.COPY


def drop_zone(prefix=""):
    """Script that makes the document, all but its file input, a drop zone. It reports
    "<prefix>ready" with what the page's own world sees of the shell's drop channel,
    "<prefix>dragover" at the first drag over the zone, and "<prefix>drop" with what each
    drop on the zone handed the page's drop handler."""
    return REPORT_JS + """
const PREFIX = """ + json.dumps(prefix) + """;
let over = false, overFile = false;
addEventListener("dragover", e => {
  if (e.target.id === "file") {
    if (!overFile) { overFile = true; report("over-file"); }
    return;
  }
  e.preventDefault();
  if (!over) { over = true; report(PREFIX + "dragover", [...e.dataTransfer.types]); }
});
addEventListener("drop", async e => {
  if (e.target.id === "file") return;
  e.preventDefault();
  const data = e.dataTransfer, files = [...data.files];
  const seen = {kinds: [...data.items].map(i => i.kind), uri: data.getData("text/uri-list")};
  seen.files = await Promise.all(files.map(async f =>
    ({name: f.name, size: f.size, text: new TextDecoder().decode(await f.arrayBuffer())})));
  report(PREFIX + "drop", seen);
});
addEventListener("load", () => {
  const input = document.getElementById("file");
  if (input) input.addEventListener("change", async e => {
    const file = e.target.files[0];
    report("file", {names: [...e.target.files].map(f => f.name), text: file ? await file.text() : null});
  });
  report(PREFIX + "ready", typeof (window.webkit && window.webkit.messageHandlers &&
                                  window.webkit.messageHandlers.veskDrop));
});
"""


def page(body, prefix=""):
    return ("""<!doctype html><html><head><meta charset="utf-8"><script>""" + drop_zone(prefix) +
            """</script></head><body style="margin:0;height:100vh">""" + body + "</body></html>")


PAGE = page("""<input id="file" type="file" style="position:absolute;left:100px;top:300px;width:300px;height:200px">""")


def framed_page(port):
    """The drop zone with a frame of another origin (localhost, not 127.0.0.1) that is one too."""
    return page(f"""<iframe src="http://localhost:{port}/frame.html"
  style="position:absolute;left:600px;top:100px;width:500px;height:400px;border:0"></iframe>""")


MIB = 1024 * 1024

def kept_page(watches_drops):
    """A page that takes drops only on its zone (#zone). It watches drags over the document
    without calling preventDefault (reporting the first as "dragover"), and with
    ``watches_drops`` it watches drops too, as a page that follows drags but does not take them.
    It reports "state" with a state made at load, "left" when it is about to be unloaded,
    "zone-over" at the first drag over the zone and "zone-drop" with its state and address for a
    drop on the zone."""
    watch = """
let over = false;
addEventListener("dragover", e => {
  if (!over && e.target.id !== "zone") { over = true; report("dragover", null); }
});
""" + ("""addEventListener("drop", e => { window.sawDrop = true; });
""" if watches_drops else "")
    return ("""<!doctype html><html><head><meta charset="utf-8"><script>""" + REPORT_JS + watch + """
const state = "kept-" + Math.random().toString(36).slice(2);
for (const kind of ["beforeunload", "pagehide"])
  addEventListener(kind, () => navigator.sendBeacon("/report/left", JSON.stringify(kind)));
addEventListener("load", () => {
  const zone = document.getElementById("zone");
  let zoneOver = false;
  zone.addEventListener("dragover", e => {
    e.preventDefault();
    if (!zoneOver) { zoneOver = true; report("zone-over", null); }
  });
  zone.addEventListener("drop", e => {
    e.preventDefault();
    report("zone-drop", {state, href: location.href, files: [...e.dataTransfer.files].map(f => f.name)});
  });
  report("state", state);
  report("ready", typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veskDrop));
});
</script></head><body style="margin:0;height:100vh">
<div id="zone" style="position:absolute;left:100px;top:300px;width:300px;height:200px;background:#eee"></div>
</body></html>""")


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def dropped(*files):
    """What the page's drop handler reports for these (name, text) files."""
    return {"kinds": ["file"] * len(files), "uri": "",
            "files": [{"name": n, "size": len(t.encode()), "text": t} for n, t in files]}


class DragSource:
    """The stand-in file manager, its window placed right of the app's."""

    def __init__(self, desk, *paths):
        self.desk = desk
        self.proc = desk._spawn_tool(["/usr/bin/python3", SOURCE, *paths], stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        self.wid = int(self.proc.stdout.readline())
        threading.Thread(target=self._read, daemon=True).start()
        desk.move_resize(self.wid, 1350, 100, 160, 160)

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            self.lines.put(raw.decode().strip())

    def wait_line(self, predicate, what, timeout=20):
        while True:
            try:
                line = self.lines.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError(f"the drag source never said {what}") from None
            if predicate(line):
                return line

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()

    def drag_to(self, wid, x, y, before_drop=None):
        """Presses on the source, moves the pointer in steps onto (x, y) of window ``wid``,
        waits until the target accepts a copy (and for ``before_drop``), and lets go."""
        run = self.desk._run
        run(["xdotool", "mousemove", "--window", str(self.wid), "80", "80", "mousedown", "1"])
        for step_x in range(1300, x, -40):
            run(["xdotool", "mousemove", "--window", str(wid), str(step_x), str(y)])
        run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y)])
        self.wait_line(lambda l: l == f"action {COPY}", "that the app accepts a copy")
        if before_drop:
            before_drop()
        run(["xdotool", "mouseup", "1"])
        self.wait_line(lambda l: l == "end", "that the drag ended")


class FileDrop(unittest.TestCase):
    @contextlib.contextmanager
    def launched(self, name, port, routes=None):
        """The app on the drop page, its window at the top left; ``source(*paths)`` starts a
        drag source that ends with the launch."""
        with contextlib.ExitStack() as stack:
            srv = stack.enter_context(FixtureServer(port, routes=routes or {"/index.html": ("text/html", PAGE)}))
            desk = stack.enter_context(Desktop(window_manager=True))
            app = stack.enter_context(desk.launch(app_path(name)))
            # The page's own world has no way to ask the shell for files.
            self.assertEqual(srv.wait_report("ready"), "undefined")
            wid = desk.wait_for_window(app)
            desk.move_resize(wid, 0, 0, 1200, 800)

            def source(*paths):
                src = DragSource(desk, *paths)
                stack.callback(src.close)
                return src
            yield srv, desk, app, wid, source

    def test_a_dropped_file_reaches_the_page_with_either_setting(self):
        for name, port in (("vesk-it-filedrop", 18511), ("vesk-it-filedrop-on", 18512)):
            with self.subTest(name=name), self.launched(name, port) as (srv, desk, app, wid, source_of):
                path = write(os.path.join(desk.tmp, "notes.txt"), "dropped from a file manager")
                source = source_of(path)
                # Onto the page's own drop zone: its handler gets the file itself.
                # (One more motion after the wait: a drop after a pause with no motion was seen to open nothing.)
                def seen_then_move():
                    srv.wait_report("dragover")
                    desk._run(["xdotool", "mousemove", "--window", str(wid), "801", "400"])
                source.drag_to(wid, 800, 400, before_drop=seen_then_move)
                self.assertEqual(srv.wait_report("drop"), dropped(("notes.txt", "dropped from a file manager")))
                # Onto the file input: the page gets the file from the engine.
                # (The drop lands where the page last saw the pointer: wait until that is the input.)
                source.drag_to(wid, 250, 400, before_drop=lambda: srv.wait_report("over-file"))
                self.assertEqual(srv.wait_report("file"),
                                 {"names": ["notes.txt"], "text": "dropped from a file manager"})
                self.assertTrue(app.running())

    def test_an_upload_zone_that_waits_for_files_lights_up_and_takes_them(self):
        # As chat sites do: the zone takes a drag only when its types list "Files", and shows
        # its overlay on the first dragenter.
        upload = ("text/html", """<!doctype html><html><head><meta charset="utf-8"><script>""" + REPORT_JS + """
let entered = false;
document.addEventListener("dragenter", e => {
  if (entered) return;
  entered = true;
  const items = [...e.dataTransfer.items];
  report("enter", {files: e.dataTransfer.types.includes("Files"), items: items.filter(i => i.kind === "file").length,
                   length: e.dataTransfer.items.length});
});
document.addEventListener("dragover", e => { if (e.dataTransfer.types.includes("Files")) e.preventDefault(); });
document.addEventListener("drop", e => {
  e.preventDefault();
  report("drop", [...e.dataTransfer.files].map(f => f.name));
});
addEventListener("load", () => report("ready", typeof (window.webkit && window.webkit.messageHandlers &&
                                                        window.webkit.messageHandlers.veskDrop)));
</script></head><body style="margin:0;height:100vh">upload</body></html>""")
        with self.launched("vesk-it-filedrop", 18511, {"/index.html": upload}) as (srv, desk, app, wid, source_of):
            first = write(os.path.join(desk.tmp, "a.txt"), "a")
            second = write(os.path.join(desk.tmp, "b.txt"), "b")
            source_of(first, second).drag_to(wid, 800, 400)
            enter = srv.wait_report("enter")
            self.assertTrue(enter["files"], enter)
            self.assertGreaterEqual(enter["items"], 1, enter)
            self.assertEqual(srv.wait_report("drop"), ["a.txt", "b.txt"])
            self.assertEqual(srv.reports("page-error"), [])

    def test_several_files_at_once_and_only_regular_ones(self):
        with self.launched("vesk-it-filedrop", 18511) as (srv, desk, app, wid, source_of):
            first = write(os.path.join(desk.tmp, "first.txt"), "one")
            second = write(os.path.join(desk.tmp, "second été.txt"), "deux, zwei")
            folder = os.path.join(desk.tmp, "folder")
            os.mkdir(folder)
            fifo = os.path.join(desk.tmp, "pipe")
            os.mkfifo(fifo)  # with no writer: opening it must not wait
            source = source_of(first, folder, fifo, second)
            source.drag_to(wid, 800, 400, before_drop=lambda: srv.wait_report("dragover"))
            self.assertEqual(srv.wait_report("drop"), dropped(("first.txt", "one"), ("second été.txt", "deux, zwei")))
            for path in (folder, fifo):
                self.assertIn(f"[Vesk] Dropped file not handed to the page: {path}: not a regular file\n",
                              app.stderr_text())
            self.assertTrue(app.running())

    def test_the_frame_under_the_pointer_gets_the_drop_and_no_other(self):
        port = 18511
        routes = {"/index.html": ("text/html", framed_page(port)),
                  "/frame.html": ("text/html", page("", prefix="frame-"))}
        with self.launched("vesk-it-filedrop", port, routes) as (srv, desk, app, wid, source_of):
            self.assertEqual(srv.wait_report("frame-ready"), "undefined")
            into_frame = source_of(write(os.path.join(desk.tmp, "framed.txt"), "for the frame"))
            into_frame.drag_to(wid, 800, 300, before_drop=lambda: srv.wait_report("frame-dragover"))
            self.assertEqual(srv.wait_report("frame-drop"), dropped(("framed.txt", "for the frame")))
            into_frame.close()
            # The top document's first drop is the next one: the frame's drop was not its.
            source_of(write(os.path.join(desk.tmp, "top.txt"), "for the top")).drag_to(wid, 300, 650)
            self.assertEqual(srv.wait_report("drop"), dropped(("top.txt", "for the top")))

    def test_a_drop_over_the_limit_gives_nothing_and_a_link_drops_as_before(self):
        with self.launched("vesk-it-filedrop", 18511) as (srv, desk, app, wid, source_of):
            small = write(os.path.join(desk.tmp, "small.txt"), "fits")
            big = os.path.join(desk.tmp, "big.bin")
            with open(big, "wb") as f:
                f.truncate(64 * MIB - 3)  # with small.txt one byte over the limit
            files = source_of(small, big)
            files.drag_to(wid, 800, 400, before_drop=lambda: srv.wait_report("dragover"))
            wait_for(lambda: "[Vesk] Dropped files not handed to the page: more than 64 MiB together\n"
                     in app.stderr_text(), what="the line about the limit")
            files.close()
            # A link from another program: the engine's own drop, untouched (the page reports it
            # next, so the drop over the limit gave the page no drop at all).
            source_of("https://example.com/page").drag_to(wid, 700, 400)
            link = srv.wait_report("drop")
            self.assertEqual((link["uri"].strip(), link["files"]), ("https://example.com/page", []))
            self.assertNotIn("file", link["kinds"])
            self.assertTrue(app.running())

    def test_256_files_arrive_and_257_give_nothing(self):
        with self.launched("vesk-it-filedrop", 18511) as (srv, desk, app, wid, source_of):
            names = [f"f{n:03}.txt" for n in range(257)]
            paths = [write(os.path.join(desk.tmp, name), name) for name in names]
            most = source_of(*paths[:256])
            most.drag_to(wid, 800, 400, before_drop=lambda: srv.wait_report("dragover"))
            self.assertEqual(srv.wait_report("drop", timeout=60), dropped(*((n, n) for n in names[:256])))
            most.close()
            source_of(*paths).drag_to(wid, 700, 400)
            wait_for(lambda: "[Vesk] Dropped files not handed to the page: more than 256 files\n"
                     in app.stderr_text(), what="the line about the limit")
            # The next drop the page sees is a link's: the 257 files gave it none.
            source_of("https://example.com/page").drag_to(wid, 750, 400)
            link = srv.wait_report("drop")
            self.assertEqual((link["uri"].strip(), link["files"]), ("https://example.com/page", []))
            self.assertTrue(app.running())

    def test_a_file_dropped_where_the_page_takes_no_drop_leaves_the_page_in_place(self):
        # The engine's own answer to such a drop is to open the file in the window, in place of
        # the site (asking "leave this page?" first when the site asks for that).
        for watches in (False, True):
            routes = {"/index.html": ("text/html", kept_page(watches))}
            with self.subTest(watches_drops=watches), \
                    self.launched("vesk-it-filedrop", 18511, routes) as (srv, desk, app, wid, source_of):
                state = srv.wait_report("state")
                path = write(os.path.join(desk.tmp, "report.txt"), "a local file")
                source = source_of(path)
                # (Dropped once the page has seen the drag, so the engine has its data.)
                # (One more motion after the wait: a drop after a pause with no motion was seen to open nothing.)
                def seen_then_move():
                    srv.wait_report("dragover")
                    desk._run(["xdotool", "mousemove", "--window", str(wid), "801", "400"])
                source.drag_to(wid, 800, 400, before_drop=seen_then_move)
                # The engine answers such a drop by opening the file in the window, most times;
                # when it does, the app refuses and says so. Either way the page stays: the next
                # drop, after the engine has long handled this one, reaches the same document.
                # The same page, with its state, still takes drops on its zone.
                source.drag_to(wid, 250, 400, before_drop=lambda: srv.wait_report("zone-over"))
                self.assertEqual(srv.wait_report("zone-drop"),
                                 {"state": state, "href": "http://127.0.0.1:18511/index.html",
                                  "files": ["report.txt"]})
                self.assertEqual(srv.reports("left"), [])
                self.assertEqual(srv.reports("state"), [state])
                self.assertTrue(app.running())
                lines = app.stderr_text().splitlines()
                self.assertLessEqual(set(lines), {f"[Vesk] Local file not opened in the window: file://{path}"})

    def test_a_large_file_arrives_byte_for_byte_with_the_files_after_it(self):
        # Large enough to pass to the page in several pieces, not a whole number of them, and
        # followed by an empty file and a small one, so the pieces of one file never reach another.
        hashing = REPORT_JS + """
addEventListener("dragover", e => e.preventDefault());
addEventListener("drop", async e => {
  e.preventDefault();
  const hex = b => [...new Uint8Array(b)].map(x => x.toString(16).padStart(2, "0")).join("");
  report("drop", await Promise.all([...e.dataTransfer.files].map(async f => ({name: f.name, type: f.type,
    size: f.size, sha256: hex(await crypto.subtle.digest("SHA-256", await f.arrayBuffer()))}))));
});
addEventListener("load", () => report("ready", typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veskDrop)));
"""
        routes = {"/index.html": ("text/html", "<!doctype html><html><head><script>" + hashing +
                                  "</script></head><body style='margin:0;height:100vh'></body></html>")}
        with self.launched("vesk-it-filedrop", 18511, routes) as (srv, desk, app, wid, source_of):
            content = random.Random(7).randbytes(8 * MIB + 12345)
            files = [("big.bin", content), ("empty.txt", b""), ("after.txt", b"after the big one")]
            paths = []
            for name, data in files:
                paths.append(os.path.join(desk.tmp, name))
                with open(paths[-1], "wb") as f:
                    f.write(data)
            source_of(*paths).drag_to(wid, 800, 400)
            self.assertEqual(srv.wait_report("drop", timeout=60),
                             [{"name": "big.bin", "type": "", "size": len(content),
                               "sha256": hashlib.sha256(content).hexdigest()},
                              {"name": "empty.txt", "type": "text/plain", "size": 0,
                               "sha256": hashlib.sha256(b"").hexdigest()},
                              {"name": "after.txt", "type": "text/plain", "size": 17,
                               "sha256": hashlib.sha256(b"after the big one").hexdigest()}])
            self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
