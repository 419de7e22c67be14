"""What a page draws with WebGL and what a video plays reach the screen with the rendering
policy the app picks for the machine (on the test machines: no GPU, so no compositing)."""
import os
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from fixtures import REPORT_JS, app_id, app_path, register_url_handler  # noqa: E402
from rig import Desktop, FixtureServer, wait_for  # noqa: E402
from test_sandbox import environment_of, web_processes  # noqa: E402

NAME = "vesk-it-engine"
PORT = 18520
WASM_PORT = 18521  # the build with enable_wasm
HERE = os.path.dirname(os.path.abspath(__file__))

PAGE = ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + """
const box = el => { const r = el.getBoundingClientRect();
                    return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)]; };
addEventListener("load", async () => {
  const out = {};
  for (const kind of ["webgl", "webgl2"]) {
    const canvas = document.getElementById(kind);
    const gl = canvas.getContext(kind, {preserveDrawingBuffer: true});
    if (!gl) { out[kind] = null; continue; }
    gl.clearColor(0, 1, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const pixel = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    out[kind] = {pixel: Array.from(pixel), box: box(canvas)};
  }
  const video = document.getElementById("video");
  try {
    await video.play();
    await new Promise(r => video.currentTime > 0.3 ? r() : video.addEventListener("timeupdate", function f() {
      if (video.currentTime > 0.3) { video.removeEventListener("timeupdate", f); r(); } }));
    video.pause();
    const c = document.createElement("canvas");
    c.width = 64; c.height = 48;
    const x = c.getContext("2d");
    x.drawImage(video, 0, 0);
    out.video = {pixel: Array.from(x.getImageData(32, 24, 1, 1).data), box: box(video)};
  } catch (e) {
    out.video = {error: String(e)};
  }
  report("drawn", out);
});
</script></head><body style="margin: 0; background: white">
<canvas id="webgl" width="120" height="90" style="position: absolute; left: 20px; top: 20px"></canvas>
<canvas id="webgl2" width="120" height="90" style="position: absolute; left: 160px; top: 20px"></canvas>
<video id="video" src="green.webm" muted width="160" height="120"
       style="position: absolute; left: 300px; top: 20px"></video>
</body></html>""")


def has_gpu_render_node():
    try:
        return any(name.startswith("renderD") for name in os.listdir("/dev/dri"))
    except OSError:
        return False


def maps_egl_vendor(pid):
    """Whether the process has loaded an EGL driver (Mesa's, through libglvnd)."""
    with open(f"/proc/{pid}/maps") as f:
        return "libEGL_mesa" in f.read()


def green_share(path, box):
    """The share of clearly green pixels in the picture inside box (x, y, width, height)."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    x0, y0, w, h = box
    green = total = 0
    for y in range(y0 + 4, y0 + h - 4):
        row = y * stride
        for x in range(x0 + 4, x0 + w - 4):
            r, g, b = data[row + x * channels: row + x * channels + 3]
            total += 1
            green += g > 200 and r < 80 and b < 80
    return green / total if total else 0


class WebGlAndVideo(unittest.TestCase):
    def test_drawn_and_played_on_screen(self):
        with open(os.path.join(HERE, "media", "green-64x48.webm"), "rb") as f:
            video = f.read()
        routes = {"/index.html": PAGE, "/green.webm": ("video/webm", video)}
        with FixtureServer(PORT, routes=routes) as srv, Desktop(window_manager=True) as desk, \
                desk.launch(app_path(NAME)) as app:
            main = desk.wait_for_window(app)
            drawn = srv.wait_report("drawn", 60)
            # In the page: the contexts exist and hold what was drawn; the video decoded a frame.
            for kind in ("webgl", "webgl2", "video"):
                self.assertIsNotNone(drawn[kind], kind)
                self.assertNotIn("error", drawn[kind], kind)
                r, g, b = drawn[kind]["pixel"][:3]
                self.assertTrue(g > 200 and r < 80 and b < 80, (kind, drawn[kind]["pixel"]))
            # On the screen.
            cx, cy, _, _ = desk.client_geometry(main)
            shot = os.path.join(desk.tmp, "drawn.png")
            for kind in ("webgl", "webgl2", "video"):
                x, y, w, h = drawn[kind]["box"]
                desk.wait_for(lambda: green_share(desk.screenshot(shot), (cx + x, cy + y, w, h)) > 0.9, 20,
                              what=f"the {kind} element to show green on the screen")
            # Without a GPU the page reaches the UI process in shared memory: only the web
            # process, where WebGL runs, has loaded an EGL driver, and it (like every program
            # the app starts) sees the system's EGL vendors, not the UI process's empty list.
            webs = web_processes(app)
            self.assertTrue(webs, "no WebKitWebProcess below the app")
            if not has_gpu_render_node():
                self.assertFalse(maps_egl_vendor(app.pid), "the UI process loaded an EGL driver")
            self.assertTrue(any(maps_egl_vendor(pid) for pid in webs), "no web process loaded an EGL driver")
            for pid in webs:
                self.assertNotIn("__EGL_VENDOR_LIBRARY_FILENAMES", environment_of(pid))


# What a page sees of the engine's features, served cross-origin isolated (COOP and COEP).
FEATURES_PAGE = ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + """
addEventListener("load", () => report("features", {
  webassembly: typeof WebAssembly === "object" && typeof WebAssembly.instantiate === "function",
  shared_array_buffer: typeof SharedArrayBuffer === "function",
  cross_origin_isolated: self.crossOriginIsolated === true,
  gpu: "gpu" in navigator,
}));
</script></head><body>features</body></html>""", {"Cross-Origin-Opener-Policy": "same-origin",
                                                  "Cross-Origin-Embedder-Policy": "require-corp"})


class WasmSetting(unittest.TestCase):
    # enable_wasm turns on the engine's WebGPU; WebAssembly is there either way, and the page
    # is cross-origin isolated by its headers either way.
    CASES = [
        (NAME, PORT, {"webassembly": True, "cross_origin_isolated": True, "gpu": False}),
        ("vesk-it-engine-wasm", WASM_PORT, {"webassembly": True, "cross_origin_isolated": True, "gpu": True}),
    ]

    @staticmethod
    def features(name, port):
        with FixtureServer(port, routes={"/index.html": (200, *FEATURES_PAGE)}) as srv, \
                Desktop() as desk, desk.launch(app_path(name)):
            return srv.wait_report("features", 60)

    def test_what_a_page_has_with_the_setting_off_and_on(self):
        for name, port, expected in self.CASES:
            with self.subTest(name=name):
                seen = self.features(name, port)
                self.assertEqual({key: seen[key] for key in expected}, expected, seen)

    # WebKitGTK 2.50 has no feature flag that names SharedArrayBuffer, so the setting turns
    # nothing on for it, and an isolated page still has none. When the setting does give it,
    # this test fails as an unexpected success: then move it into the table above.
    @unittest.expectedFailure
    def test_shared_array_buffer_with_the_setting_on(self):
        self.assertTrue(self.features("vesk-it-engine-wasm", WASM_PORT)["shared_array_buffer"])

# A chat site: it checks for calls while loading (no notice for that), and its "Call" button
# looks for RTCPeerConnection again when clicked.
CALL_PAGE = ("text/html", "<!doctype html><html><head><meta charset='utf-8'><script>" + REPORT_JS + """
const probe = typeof window.RTCPeerConnection;
addEventListener("click", () => {
  const Peer = window.RTCPeerConnection;
  report("call", typeof Peer);
});
addEventListener("load", () => report("loaded", probe));
</script></head><body style="margin:0;height:100vh">call</body></html>""")
NOTICE_LINE = "[Vesk] Calls are not available: this WebKitGTK was built without WebRTC.\n"


class CallsWithoutWebRtc(unittest.TestCase):
    """On an engine without WebRTC (this machine's), a call the user starts gets a notice in the
    window whose button opens the page in the browser; a check while loading gets none."""

    def test_a_started_call_gets_the_notice_and_its_button_opens_the_page(self):
        with FixtureServer(PORT, routes={"/index.html": CALL_PAGE}) as srv, Desktop(window_manager=True) as desk:
            opened = register_url_handler(desk)
            with desk.launch(app_path(NAME)) as app:
                if srv.wait_report("loaded") != "undefined":
                    self.skipTest("this WebKitGTK has WebRTC")
                wid = desk.wait_for_window(app)
                desk.sync_app(app_id(NAME))
                self.assertNotIn(NOTICE_LINE, app.stderr_text(), "a check while loading shows no notice")
                desk.activate_window(wid)
                wait_for(lambda: desk.active_window() == wid, what="the window to get the focus")
                desk.click(wid, 400, 300)
                self.assertEqual(srv.wait_report("call"), "undefined")
                wait_for(lambda: NOTICE_LINE in app.stderr_text(), what="the notice")
                # The notice's button, by its mnemonic.
                desk.key("alt+o", wid=wid)
                wait_for(lambda: os.path.exists(opened), what="the page to reach the default browser")
                with open(opened) as f:
                    self.assertEqual(f.read(), f"http://127.0.0.1:{PORT}/index.html\n")
                # A second call in the same page shows no second notice.
                desk.click(wid, 400, 300)
                srv.wait_report("call")
                desk.sync_app(app_id(NAME))
                self.assertEqual(app.stderr_text().count(NOTICE_LINE), 1)


if __name__ == "__main__":
    unittest.main()
