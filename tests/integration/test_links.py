"""Link routing in a real build with the real page scripts: which clicks and window.open calls
stay in the app, which go to the system browser, which become downloads, and the sign-in
checks behind them."""
import json
import os
import unittest

from fixtures import REPORT_JS, app_path, register_url_handler
from rig import Desktop, FixtureServer, wait_for

PORT = 18410
HOME = f"https://127.0.0.1:{PORT}"
# Another site that the machine can reach: "localhost" is not the start page's domain.
OTHER = f"https://localhost:{PORT}"
EXT = "https://example.org"  # another site that is never loaded, only handed on

# What the page's own code sees of the app's doings: console lines, every bridge call
# (command and arguments) as it is sent, and toasts.
HELPERS = REPORT_JS + r"""
const consoleLines = [];
for (const level of ["log", "warn", "error"]) {
  const original = console[level].bind(console);
  console[level] = (...args) => {
    consoleLines.push(args.map(a => a instanceof Error ? a.name : String(a)).join(" "));
    original(...args);
  };
}
const bridgeCalls = [];
addEventListener("vesk-bridge-call", e => {
  const detail = String(e.detail);
  const first = detail.indexOf("\n"), second = detail.indexOf("\n", first + 1);
  const args = detail.slice(second + 1);
  bridgeCalls.push([detail.slice(first + 1, second), args === "" ? null : JSON.parse(args)]);
});
const toasts = [];
new MutationObserver(records => {
  for (const record of records)
    for (const node of record.addedNodes)
      if (node.nodeType === 1 && node.classList.contains("vesk-toast")) toasts.push(node.textContent);
}).observe(document, {childList: true, subtree: true});
function until(condition, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const check = () => {
      if (condition()) return resolve();
      if (Date.now() - started > 20000) return reject(new Error("timed out waiting for " + what));
      setTimeout(check, 20);
    };
    check();
  });
}
// A report that survives the page going away.
function beacon(name, data) {
  navigator.sendBeacon("/report/" + name, JSON.stringify(data === undefined ? null : data));
}
// Clicks `element` (a link or something inside one) and tells what the link's own handler saw:
// "stopped" (the click never reached it), "cancelled" or "untouched"; the bridge calls and
// console lines the click caused. Unless `letGo`, the page then keeps the click's default
// action from happening.
function clickCase(element, init, letGo) {
  const link = element.closest("a");
  const calls = bridgeCalls.length, lines = consoleLines.length;
  let seen = "stopped";
  const onLink = e => { seen = e.defaultPrevented ? "cancelled" : "untouched"; };
  const stay = e => e.preventDefault();
  link.addEventListener("click", onLink);
  if (!letGo) addEventListener("click", stay);
  element.dispatchEvent(new MouseEvent("click", Object.assign({bubbles: true, cancelable: true, view: window}, init)));
  link.removeEventListener("click", onLink);
  removeEventListener("click", stay);
  return {seen, calls: bridgeCalls.slice(calls), console: consoleLines.slice(lines)};
}
"""


def page(script, body=""):
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>links</title><script>{HELPERS}</script></head>
<body>{body}<script>{script}</script></body></html>"""


def open_call(address):
    return ["shell:open", {"path": address}]


def download_call(address, filename):
    return ["download_file", {"params": {"url": address, "filename": filename, "language": "en-US"}}]


def read_lines(path):
    try:
        with open(path) as f:
            return sorted(f.read().splitlines())
    except FileNotFoundError:
        return []


def wait_opened(path, expected):
    """Waits until the fake browser has received `expected` (a list); returns what it got."""
    wait_for(lambda: len(read_lines(path)) >= len(expected), timeout=20,
             what=f"the desktop to receive {expected}")
    return read_lines(path)


class LinkClicks(unittest.TestCase):
    APP = "vesk-it-links"

    # id, href ("BLOB" for an address the page makes), target, extra attributes, click options,
    # what the page's own handler sees, the bridge calls the click causes.
    CASES = [
        ("internal", "/other.html", "", "", {}, "untouched", []),
        # Root domains are the last two labels: two IPv4 addresses ending alike are one site.
        ("internal-root", "https://10.0.0.1/x", "", "", {}, "untouched", []),
        ("external", EXT + "/plain", "", "", {}, "stopped", [open_call(EXT + "/plain")]),
        ("external-self", EXT + "/self", "_self", "", {}, "stopped", [open_call(EXT + "/self")]),
        ("external-blank", EXT + "/blank", "_blank", "", {}, "stopped", [open_call(EXT + "/blank")]),
        # The page and the shell's fallback handle an internal "_blank" link: to the browser.
        ("internal-blank", "/inner-blank.html", "_blank", "", {}, "untouched",
         [open_call(HOME + "/inner-blank.html")]),
        # "_new" leaves the app whatever the address, and the page still sees the click.
        ("internal-new", "/inner-new.html", "_new", "", {}, "cancelled", [open_call(HOME + "/inner-new.html")]),
        ("external-new", EXT + "/new", "_new", "", {}, "cancelled", [open_call(EXT + "/new")]),
        ("sign-in", "https://accounts.google.com/o/oauth2/v2/auth?client_id=x", "", "", {}, "untouched", []),
        ("sign-in-in-query", EXT + "/page?next=/login", "", "", {}, "untouched", []),
        # Left alone for the page; the shell's fallback then hands it on.
        ("sign-in-blank", "https://github.com/login/oauth/authorize", "_blank", "", {}, "untouched",
         [open_call("https://github.com/login/oauth/authorize")]),
        ("mailto", "mailto:someone@example.org", "", "", {}, "stopped", [open_call("mailto:someone@example.org")]),
        ("tel", "tel:+15550100", "", "", {}, "stopped", [open_call("tel:+15550100")]),
        # Sent, and refused by the open service (logged once the answer is back).
        ("ftp", "ftp://example.org/pub/", "", "", {}, "stopped", [open_call("ftp://example.org/pub/")]),
        ("blob", "BLOB", "", "", {}, "stopped", []),
        ("data", "data:text/plain,hello", "", "", {}, "stopped", []),
        ("data-blank", "data:text/html,hello", "_blank", "", {}, "stopped", []),
        # The web view downloads these itself.
        ("blob-download", "BLOB", "", 'download="made.txt"', {}, "untouched", []),
        ("javascript", " JavaScript:void(0)", "", "", {}, "untouched", []),
        ("fragment", "#top", "", "", {}, "untouched", []),
        ("image", EXT + "/pic.png", "", "", {}, "untouched", []),
        ("image-download-query", EXT + "/pic.png?download=1", "", "", {}, "untouched", []),
        ("frame-target", EXT + "/framed", "content", "", {}, "untouched", []),
        ("top-target", EXT + "/top", "_top", "", {}, "untouched", []),
        ("pdf", "/docs/table.PDF", "", "", {}, "stopped", [download_call(HOME + "/docs/table.PDF", "table.PDF")]),
        ("ctrl-click", "/other.html", "", "", {"ctrlKey": True}, "stopped",
         [download_call(HOME + "/other.html", "other.html")]),
        ("named-download", "/other.html", "", 'download="named.txt"', {}, "stopped",
         [download_call(HOME + "/other.html", "named.txt")]),
    ]

    # call (JS), what it returns ("window", "null"; None: whatever the built-in gives), the
    # bridge calls it causes.
    WINDOW_OPEN = [
        (f'window.open("{EXT}/w")', "null", [open_call(EXT + "/w")]),
        ('window.open("mailto:x@example.org")', "null", [open_call("mailto:x@example.org")]),
        ('window.open("/w/../inner.html", "_blank")', None, []),
        ('window.open("#section")', "window", []),
        (f'window.open("{EXT}/anything", "oauth")', None, []),
        ('window.open("https://accounts.google.com/signin")', None, []),
        ('window.open("javascript:void 0")', None, []),
        ("window.open()", None, []),
        ('window.open("")', None, []),
    ]

    def links(self):
        html = []
        for name, href, target, attrs, _, _, _ in self.CASES:
            target_attr = f' target="{target}"' if target else ""
            html.append(f'<a id="{name}" href="{href}"{target_attr} {attrs}><span>{name}</span></a>')
        return "\n".join(html)

    def test_clicks_and_window_open_calls_end_where_they_belong(self):
        cases = {name: init for name, _, _, _, init, _, _ in self.CASES}
        script = f"""
const blob = URL.createObjectURL(new Blob(["made"], {{type: "text/plain"}}));
for (const link of document.querySelectorAll('a[href="BLOB"]')) link.href = blob;
addEventListener("load", async () => {{
  const results = {{}};
  for (const [id, init] of Object.entries({json.dumps(cases)})) {{
    // The click lands on the text inside the link.
    if (id !== "blob-download") results[id] = clickCase(document.getElementById(id).firstChild, init);
  }}
  const opened = [];
  for (const call of {json.dumps([c[0] for c in self.WINDOW_OPEN])}) {{
    const calls = bridgeCalls.length;
    const result = eval(call);
    opened.push({{returned: result === window ? "window" : result === null ? "null" : "other",
                  calls: bridgeCalls.slice(calls)}});
  }}
  await until(() => consoleLines.some(l => l.startsWith("Failed to open URL with shell:")), "the refusal");
  // The web view's own download goes last: a navigation in the page (even to a fragment)
  // would cancel it before it starts.
  results["blob-download"] = clickCase(document.getElementById("blob-download").firstChild, {{}}, true);
  report("clicked", {{results, opened, blob, hash: location.hash, console: consoleLines}});
}});
"""
        routes = {
            "/index.html": ("text/html", page(script, self.links())),
            "/docs/table.PDF": ("application/pdf", b"%PDF-1.4 table"),
            "/other.html": ("text/html", "<p>other</p>"),
        }
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop() as desk:
            opened_file = register_url_handler(desk, schemes=("http", "https", "mailto", "tel"))
            with desk.launch(app_path(self.APP)) as app:
                clicked = srv.wait_report("clicked")
                blob = clicked["blob"]
                for name, href, _, _, _, seen, calls in self.CASES:
                    with self.subTest(name):
                        result = clicked["results"][name]
                        self.assertEqual((result["seen"], result["calls"]), (seen, calls), result)
                for (call, returned, calls), result in zip(self.WINDOW_OPEN, clicked["opened"], strict=True):
                    with self.subTest(call):
                        self.assertEqual(result["calls"], calls)
                        if returned is not None:
                            self.assertEqual(result["returned"], returned)
                self.assertEqual(clicked["hash"], "#section")

                # The messages that explain the decisions.
                console = clicked["results"]
                self.assertEqual(console["blob"]["console"], ["Cannot open special URL with shell: " + blob])
                self.assertEqual(console["data-blank"]["console"],
                                 ["Cannot open special URL with shell: data:text/html,hello"])
                self.assertEqual(console["sign-in-blank"]["console"], [
                    "[Vesk] OAuth URL detected: https://github.com/login/oauth/authorize",
                    "[Vesk] Handling OAuth navigation in-app: https://github.com/login/oauth/authorize"])
                self.assertIn("Failed to open URL with shell: ftp://example.org/pub/ "
                              "Not allowed to open path ftp://example.org/pub/", clicked["console"])

                # Every address the service accepted reached the desktop's handler, once.
                expected = sorted(call[1]["path"] for _, _, _, _, _, _, calls in self.CASES
                                  for call in calls if call[0] == "shell:open" and not call[1]["path"].startswith("ftp:"))
                expected += [EXT + "/w", "mailto:x@example.org"]
                self.assertEqual(wait_opened(opened_file, expected), sorted(expected))

                # The download step's files arrive in the download folder.
                expected_files = ["made.txt", "named.txt", "other.html", "table.PDF"]
                try:
                    wait_for(lambda: sorted(os.listdir(desk.downloads)) == expected_files, timeout=20)
                except AssertionError:
                    self.fail(f"the download folder has {os.listdir(desk.downloads)}, not {expected_files}; "
                              f"stderr:\n{app.stderr_text()}")


class RegexLinks(unittest.TestCase):
    """With internal_url_regex, the pattern alone decides, also against the page's own host."""
    APP = "vesk-it-links-regex"

    def test_the_pattern_decides_what_is_internal(self):
        cases = [
            # id, href, what the page's own handler sees, the bridge calls
            ("own-host-outside-pattern", "/other.html", "stopped", [open_call(HOME + "/other.html")]),
            ("own-host-in-pattern", "/app/page.html", "untouched", []),
            ("other-site-in-pattern", EXT + "/app/page.html", "untouched", []),
            ("other-site-outside-pattern", EXT + "/page.html", "stopped", [open_call(EXT + "/page.html")]),
        ]
        body = "\n".join(f'<a id="{c[0]}" href="{c[1]}">{c[0]}</a>' for c in cases)
        script = f"""
addEventListener("load", () => {{
  const results = {{}};
  for (const id of {json.dumps([c[0] for c in cases])}) results[id] = clickCase(document.getElementById(id), {{}});
  const calls = bridgeCalls.length;
  const returned = window.open("/inner.html");
  results["window-open-outside-pattern"] = {{returned, calls: bridgeCalls.slice(calls)}};
  report("clicked", results);
}});
"""
        with FixtureServer(PORT, tls=True, routes={"/index.html": ("text/html", page(script, body))}) as srv, \
                Desktop() as desk:
            opened_file = register_url_handler(desk, schemes=("http", "https", "mailto", "tel"))
            with desk.launch(app_path(self.APP)):
                results = srv.wait_report("clicked")
                for name, _, seen, calls in cases:
                    with self.subTest(name):
                        self.assertEqual((results[name]["seen"], results[name]["calls"]), (seen, calls))
                self.assertEqual(results["window-open-outside-pattern"],
                                 {"returned": None, "calls": [open_call(HOME + "/inner.html")]})
                expected = [HOME + "/other.html", EXT + "/page.html", HOME + "/inner.html"]
                self.assertEqual(wait_opened(opened_file, expected), sorted(expected))


class ForcedInternalNavigation(unittest.TestCase):
    """force_internal_navigation (with new_window): nothing goes to the system browser; links
    to other sites replace the page, and sign-in pages open in a pop-up when one may open."""
    APP = "vesk-it-links-force"

    # Each step's page clicks one link to another site; the page it lands on reports and goes
    # on to the next step.
    STEPS = [
        ("blank", "_blank"),
        ("new", "_new"),
        ("plain", ""),
    ]

    def test_links_to_other_sites_replace_the_page(self):
        routes = {}
        names = [name for name, _ in self.STEPS] + ["sign-in"]
        for name, target in self.STEPS:
            routes[f"/step-{name}.html"] = ("text/html", page(f"""
addEventListener("load", () => {{
  beacon("clicked-{name}", clickCase(document.getElementById("go"), {{}}, true));
}});""", f'<a id="go" href="{OTHER}/landed.html?from={name}"'
                   + (f' target="{target}"' if target else "") + ">go</a>"))
        # A sign-in link clicked by a script: the built-in window.open refuses a pop-up without
        # the user's gesture, so the page itself goes to the sign-in address.
        routes["/step-sign-in.html"] = ("text/html", page("""
addEventListener("load", () => {
  const calls = bridgeCalls.length;
  const returned = window.open("https://example.org/elsewhere");
  beacon("window-open", {returned, calls: bridgeCalls.slice(calls)});
  beacon("clicked-sign-in", clickCase(document.getElementById("go"), {}, true));
});""", f'<a id="go" href="{OTHER}/login/landed.html?from=sign-in">sign in</a>'))
        # Last: a sign-in link over the whole page, for a real click.
        routes["/index.html"] = ("text/html", page("""
addEventListener("load", () => {
  if (sessionStorage.getItem("started")) report("back", location.href);
  else { sessionStorage.setItem("started", "1"); location.href = "/step-blank.html"; }
});""", f'<a id="go" href="{OTHER}/login/landed.html?from=popup" style="display:block;position:fixed;inset:0">sign in</a>'))
        chain = json.dumps({name: (f"{HOME}/step-{after}.html" if after else f"{HOME}/index.html")
                            for name, after in zip(names + ["popup"], names[1:] + [None, None], strict=True)})
        landed = page(f"""
const from = new URLSearchParams(location.search).get("from");
beacon("landed", {{from, href: location.href, opener: window.opener !== null}});
const next = {chain}[from];
if (from !== "popup") location.href = next;
""")
        routes["/landed.html"] = routes["/login/landed.html"] = ("text/html", landed)

        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop() as desk:
            opened_file = register_url_handler(desk, schemes=("http", "https", "mailto", "tel"))
            with desk.launch(app_path(self.APP)) as app:
                for name in names:
                    with self.subTest(name):
                        clicked = srv.wait_report("clicked-" + name)
                        self.assertEqual((clicked["seen"], clicked["calls"]), ("stopped", []) if name != "plain"
                                         else ("untouched", []))
                        landed = srv.wait_report("landed")
                        path = "/login/landed.html" if name == "sign-in" else "/landed.html"
                        self.assertEqual(landed, {"from": name, "href": f"{OTHER}{path}?from={name}", "opener": False})
                # window.open to another site goes to the built-in (which refuses without a gesture).
                self.assertEqual(srv.wait_report("window-open"), {"returned": None, "calls": []})

                # A real click on the sign-in link opens it in a pop-up of the page.
                self.assertEqual(srv.wait_report("back"), HOME + "/index.html")
                desk.click(desk.wait_for_window(app), 300, 300)
                self.assertEqual(srv.wait_report("landed"), {
                    "from": "popup", "href": f"{OTHER}/login/landed.html?from=popup", "opener": True})
                self.assertEqual(read_lines(opened_file), [])


class DownloadStep(unittest.TestCase):
    """A click on a PDF link: saved into the download folder through the app's own client,
    which carries the session's cookies, with the toasts shown in the page."""
    APP = "vesk-it-links"

    def test_a_pdf_served_only_to_the_signed_in_session_is_saved(self):
        body = b"%PDF-1.4\n" + bytes(range(256)) * 64

        def report_pdf(handler):
            if "vesk_session=s3cret" not in (handler.headers.get("Cookie") or ""):
                return 403, "text/plain", "sign in first"
            return "application/pdf", body

        script = """
document.cookie = "vesk_session=s3cret; path=/";
addEventListener("load", async () => {
  const result = clickCase(document.getElementById("report"), {});
  await until(() => toasts.length >= 2, "two toasts");
  report("downloaded", {result, toasts});
});"""
        routes = {
            "/index.html": ("text/html", page(script, '<a id="report" href="/files/report.pdf">report</a>')),
            "/files/report.pdf": report_pdf,
        }
        with FixtureServer(PORT, tls=True, routes=routes) as srv, Desktop() as desk, \
                desk.launch(app_path(self.APP)):
            done = srv.wait_report("downloaded")
            self.assertEqual(done["result"]["seen"], "stopped")
            self.assertEqual(done["result"]["calls"], [download_call(HOME + "/files/report.pdf", "report.pdf")])
            self.assertEqual(done["toasts"], ["Start downloading~", "Download successful, saved to download directory~"])
            with open(os.path.join(desk.downloads, "report.pdf"), "rb") as f:
                self.assertEqual(f.read(), body)


class PageFunctions(unittest.TestCase):
    """The pure helpers of link routing and the sign-in checks, in the page."""
    APP = "vesk-it-links"

    # function, arguments, result
    TABLE = [
        # Same site: the same host, or the same last two labels of the host name.
        ("isSameDomain", ["https://b.example.com/x", "https://a.example.com/"], True),
        ("isSameDomain", ["https://example.com/", "https://www.example.com/"], True),
        ("isSameDomain", ["http://www.example.com:8080/", "https://www.example.com/"], True),
        ("isSameDomain", ["https://example.net/", "https://example.com/"], False),
        ("isSameDomain", ["https://shop.co.uk/", "https://bank.co.uk/"], True),
        ("isSameDomain", ["https://10.1.0.1/", "https://192.168.0.1/"], True),
        ("isSameDomain", ["https://10.1.0.2/", "https://192.168.0.1/"], False),
        ("isSameDomain", ["https://localhost/", "https://example.com/"], False),
        ("isSameDomain", ["mailto:a@example.com", "https://example.com/"], False),
        ("isSameDomain", ["/relative", "https://example.com/"], False),
        ("isSameDomain", ["https://example.com/", "not an address"], False),
        # Script and in-page links.
        ("shouldBypassVeskLinkHandling", ["  JavaScript:alert(1)"], True),
        ("shouldBypassVeskLinkHandling", ["#top"], True),
        ("shouldBypassVeskLinkHandling", ["/page#top"], False),
        ("shouldBypassVeskLinkHandling", [""], False),
        ("shouldBypassVeskLinkHandling", [None], False),
        ("normalizeAnchorHref", ["  /a b \n"], "/a b"),
        ("normalizeAnchorHref", [7], ""),
        # Each sign-in pattern, against host, path or whole address, case-insensitively.
        ("matchesAuthUrl", ["https://accounts.google.com/"], True),
        ("matchesAuthUrl", ["https://ACCOUNTS.GOOGLE.DE/x"], True),
        ("matchesAuthUrl", ["https://login.microsoftonline.com/common"], True),
        ("matchesAuthUrl", ["https://github.com/login"], True),
        ("matchesAuthUrl", ["https://www.facebook.com/v19.0/dialog/oauth"], True),
        ("matchesAuthUrl", ["https://api.twitter.com/oauth/authenticate"], True),
        ("matchesAuthUrl", ["https://appleid.apple.com/auth/authorize"], True),
        ("matchesAuthUrl", ["https://example.com/oauth/x"], True),
        ("matchesAuthUrl", ["https://example.com/auth/x"], True),
        ("matchesAuthUrl", ["https://example.com/authorize"], True),
        ("matchesAuthUrl", ["https://example.com/SignIn"], True),
        ("matchesAuthUrl", ["https://example.com/x?next=/login"], True),
        ("matchesAuthUrl", ["https://example.com/ServiceLogin"], True),
        ("matchesAuthUrl", ["https://example.com/o/oauth2/v2"], True),
        ("matchesAuthUrl", ["/login", "https://example.com/app"], True),
        ("matchesAuthUrl", ["https://github.com/explore"], False),
        ("matchesAuthUrl", ["https://www.facebook.com/dialogs"], False),
        ("matchesAuthUrl", ["https://example.com/authors/oauth"], False),
        ("matchesAuthUrl", ["https://accountsXgoogle.com/"], False),
        ("matchesAuthUrl", ["http://[oops/", "https://example.com/"], False),
        ("isAuthPopup", ["https://example.com/", "oauth"], True),
        ("isAuthPopup", ["https://example.com/", "AppleAuthentication"], True),
        ("isAuthPopup", ["https://example.com/", "OAuth"], False),
        ("isAuthPopup", ["https://example.com/", "login-window"], False),
        ("isAuthPopup", ["https://example.com/signin", "main"], True),
    ]

    def test_helpers(self):
        script = f"""
addEventListener("load", () => {{
  const results = {json.dumps(self.TABLE)}.map(([name, args]) => window[name](...args));
  // The configured pattern: compiled once, a bad one reported and dropped.
  const lines = consoleLines.length;
  const regex = {{
    good: String(compileInternalUrlRegex({{internal_url_regex: "^https://app\\\\."}})),
    empty: compileInternalUrlRegex({{internal_url_regex: ""}}),
    bad: compileInternalUrlRegex({{internal_url_regex: "("}}),
  }};
  // A pattern miss is final, even on the page's own host; a pattern that throws falls back to
  // the domain rule.
  const internal = [
    isInternalUrl(location.origin + "/x", /^https:\\/\\/app\\./),
    isInternalUrl("https://app.example.org/", /^https:\\/\\/app\\./),
    isInternalUrl(location.origin + "/x", {{test() {{ throw new TypeError("no"); }}}}),
    isInternalUrl("https://example.org/", null),
    isInternalUrl(location.origin + "/x", null),
  ];
  report("results", {{results, regex, internal, console: consoleLines.slice(lines)}});
}});
"""
        with FixtureServer(PORT, tls=True, routes={"/index.html": ("text/html", page(script))}) as srv, \
                Desktop() as desk, desk.launch(app_path(self.APP)):
            got = srv.wait_report("results")
        for (name, args, expected), result in zip(self.TABLE, got["results"], strict=True):
            with self.subTest(name=name, args=args):
                self.assertEqual(result, expected)
        self.assertEqual(got["regex"], {"good": "/^https:\\/\\/app\\./", "empty": None, "bad": None})
        self.assertEqual(got["internal"], [False, True, True, False, True])
        self.assertEqual(got["console"], ["[Vesk] Invalid internal_url_regex pattern: SyntaxError",
                                          "[Vesk] Error testing internal_url_regex: TypeError"])


if __name__ == "__main__":
    unittest.main()
