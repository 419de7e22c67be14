"""Shared pieces of the integration tests: where the test builds are and the fixture pages."""
import os
import unittest

APPS = os.environ.get("VESK_TEST_APPS") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build-tests", "tests", "integration", "apps")

PORT = 18301  # the start URL of the test builds: http://127.0.0.1:18301/index.html


def app_path(name):
    path = os.path.join(APPS, name)
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"test build {name} not found in {APPS}")
    return path


def probe_page(report, next_page=None):
    """A page whose first inline script reports what the injected scripts left behind."""
    go_on = f'location.href = "{next_page}";' if next_page else ""
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>
  const seen = {{
    config: typeof window.veskConfig,
    url: window.veskConfig && window.veskConfig.url,
    order: window.__veskOrder || [],
    css: window.__veskCustomCss,
    ua: navigator.userAgent,
    href: location.href,
  }};
  fetch("/report/{report}", {{method: "POST", body: JSON.stringify(seen)}}).then(() => {{ {go_on} }});
</script></head><body><p>probe</p></body></html>"""


def pages(**extra):
    routes = {
        "/index.html": ("text/html", probe_page("first", "/second.html")),
        "/second.html": ("text/html", probe_page("second")),
    }
    routes.update(extra)
    return routes
