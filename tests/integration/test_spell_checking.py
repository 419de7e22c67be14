"""Spell-checking in text fields: words typed with real key presses are checked against the
dictionary of the user's locale, and WebKit underlines the misspelt ones (a red mark under the
word, found in a picture of the screen)."""
import os
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from fixtures import REPORT_JS, app_path  # noqa: E402
from rig import Desktop, FixtureServer  # noqa: E402

NAME = "vesk-it-perms"
PORT = 18470

PAGE = ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + """
addEventListener("load", () => {
  const box = id => { const r = document.getElementById(id).getBoundingClientRect();
                      return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)]; };
  report("boxes", {good: box("good"), bad: box("bad")});
});
</script><style>
  textarea { position: absolute; left: 40px; width: 500px; height: 60px; font: 24px sans-serif;
             color: black; background: white; border: 1px solid #888; outline: none; caret-color: transparent; }
  #good { top: 100px; } #bad { top: 250px; }
</style></head><body style="background: white">
<textarea id="good" spellcheck="true"></textarea><textarea id="bad" spellcheck="true"></textarea>
</body></html>""")


def red_pixels(path, box):
    """How many clearly red pixels the picture has inside box (x, y, width, height)."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    x0, y0, w, h = box
    count = 0
    for y in range(max(y0, 0), min(y0 + h, pixbuf.get_height())):
        row = y * stride
        for x in range(max(x0, 0), min(x0 + w, pixbuf.get_width())):
            r, g, b = data[row + x * channels: row + x * channels + 3]
            if r > 150 and g < 110 and b < 110:
                count += 1
    return count


class SpellChecking(unittest.TestCase):
    def test_misspelt_words_are_marked(self):
        with FixtureServer(PORT, routes={"/index.html": PAGE}) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(NAME)) as app:
            main = desk.wait_for_window(app)
            boxes = srv.wait_report("boxes")
            desk.activate_window(main)
            desk.wait_for(lambda: desk.active_window() == main, what="the main window to have the focus")
            cx, cy, _, _ = desk.client_geometry(main)

            def type_into(box, text):
                x, y, w, h = box
                desk.click(main, x + w // 2, y + h // 2)
                desk._run(["xdotool", "type", "--delay", "30", text])

            def on_screen(box):
                x, y, w, h = box
                return (cx + x, cy + y, w, h)

            shot = os.path.join(desk.tmp, "spelling.png")
            type_into(boxes["good"], "This sentence is correct. ")
            type_into(boxes["bad"], "Thiss sentense is wrogn. ")
            desk.wait_for(lambda: red_pixels(desk.screenshot(shot), on_screen(boxes["bad"])) > 20, 20,
                          what="the misspelt words to be underlined")
            self.assertEqual(red_pixels(shot, on_screen(boxes["good"])), 0)

    def test_dictionaries_load_with_the_first_key_press_and_check_it(self):
        # Until the user types, no spelling provider (and so no dictionary) is loaded; the key
        # press that loads them is itself part of a word that gets checked.
        with FixtureServer(PORT, routes={"/index.html": PAGE}) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(NAME)) as app:
            main = desk.wait_for_window(app)
            boxes = srv.wait_report("boxes")
            self.assertEqual(spelling_modules(app.pid), [])
            desk.activate_window(main)
            desk.wait_for(lambda: desk.active_window() == main, what="the main window to have the focus")
            cx, cy, _, _ = desk.client_geometry(main)
            x, y, w, h = boxes["bad"]
            desk.click(main, x + w // 2, y + h // 2)
            desk._run(["xdotool", "type", "--delay", "30", "Wrogn sentense. "])
            shot = os.path.join(desk.tmp, "first-keys.png")
            desk.wait_for(lambda: red_pixels(desk.screenshot(shot), (cx + x, cy + y, w, h)) > 20, 20,
                          what="the misspelt words typed first to be underlined")
            self.assertNotEqual(spelling_modules(app.pid), [])


def spelling_modules(pid):
    """The spelling providers (enchant modules) mapped into process pid."""
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f if "/enchant-2/" in line})


if __name__ == "__main__":
    unittest.main()
