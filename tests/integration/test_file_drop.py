"""A file dragged from another program (a stand-in file manager) onto the page, with real X
input under Xvfb, for both values of enable_drag_drop.

The app has no drop handler of its own above the web view: with either value, a drop goes to
the page. A file input takes the dropped file (the page reads its name and content), and the
page's own drop handler gets the drag from the other program. (WebKitGTK 2.50 with GTK 3 hands
a page's own drop handler the drag's types but not its files, in the bare engine too; file
inputs get them.)
"""
import os
import queue
import subprocess
import threading
import unittest

from fixtures import REPORT_JS, app_path
from rig import Desktop, FixtureServer

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_drop_source.py")
COPY = 2  # GdkDragAction.COPY

PAGE = """<!doctype html><html><head><meta charset="utf-8"><script>""" + REPORT_JS + """
let over = false, overFile = false;
// The whole page but the file input is the page's own drop zone.
addEventListener("dragover", e => {
  if (e.target.id === "file") {
    if (!overFile) { overFile = true; report("over-file"); }
    return;
  }
  e.preventDefault();
  if (!over) { over = true; report("dragover", [...e.dataTransfer.types]); }
});
addEventListener("drop", e => {
  if (e.target.id === "file") return;
  e.preventDefault();
  report("drop", [...e.dataTransfer.types]);
});
addEventListener("load", () => {
  document.getElementById("file").addEventListener("change", async e => {
    const file = e.target.files[0];
    report("file", {names: [...e.target.files].map(f => f.name), text: file ? await file.text() : null});
  });
  report("ready");
});
</script></head><body style="margin:0;height:100vh">
<input id="file" type="file" style="position:absolute;left:100px;top:300px;width:300px;height:200px">
</body></html>"""


class DragSource:
    """The stand-in file manager, its window placed right of the app's."""

    def __init__(self, desk, path):
        self.desk = desk
        self.proc = desk._spawn_tool(["/usr/bin/python3", SOURCE, path], stdout=subprocess.PIPE)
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
    def test_a_dropped_file_reaches_the_page_with_either_setting(self):
        for name, port in (("vesk-it-filedrop", 18511), ("vesk-it-filedrop-on", 18512)):
            with self.subTest(name=name), \
                    FixtureServer(port, routes={"/index.html": ("text/html", PAGE)}) as srv, \
                    Desktop(window_manager=True) as desk, desk.launch(app_path(name)) as app:
                path = os.path.join(desk.tmp, "notes.txt")
                with open(path, "w", encoding="utf-8") as f:
                    f.write("dropped from a file manager")
                srv.wait_report("ready")
                wid = desk.wait_for_window(app)
                desk.move_resize(wid, 0, 0, 1200, 800)
                source = DragSource(desk, path)
                try:
                    # Onto the page's own drop zone: its handlers see the drag and the drop.
                    source.drag_to(wid, 800, 400, before_drop=lambda: srv.wait_report("dragover"))
                    self.assertIn("text/uri-list", srv.wait_report("drop"))
                    # Onto the file input: the page gets the file itself.
                    # (The drop lands where the page last saw the pointer: wait until that is the input.)
                    source.drag_to(wid, 250, 400, before_drop=lambda: srv.wait_report("over-file"))
                    self.assertEqual(srv.wait_report("file"),
                                     {"names": ["notes.txt"], "text": "dropped from a file manager"})
                finally:
                    source.close()
                self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
