"""A loopback HTTP(S) server for fixture pages, and a place for pages to report to.

    routes = {
        "/": ("text/html", "<script>fetch('/report/loaded', {method: 'POST',"
                           " body: JSON.stringify({title: document.title})})</script>"),
        "/slow": slow_handler,              # callable(handler)
    }
    with FixtureServer(8765, routes=routes) as srv:
        ...
        assert srv.wait_report("loaded")["title"] == ...

A route is either ``(content_type, body)`` with ``body`` bytes or str (str is
sent as UTF-8 and text types get "; charset=utf-8"), or a callable taking the
request handler.  The callable may answer by itself (``handler.send(...)`` or
the plain BaseHTTPRequestHandler methods) and return None, or return
``(content_type, body)``, ``(status, content_type, body)`` or
``(status, content_type, body, headers)``.  On the handler it finds
``handler.path`` (with query), ``handler.route`` (without), ``handler.query``
(dict of first values), ``handler.body`` (request body bytes) and
``handler.headers``.  Routes are matched on the path without the query
string, for every method; anything else is a 404.

Reports: ``POST /report/NAME`` (fetch, XHR or navigator.sendBeacon; a JSON
body is decoded, a form body becomes a dict, anything else is text) and
``GET /report/NAME?data=...`` (JSON if it parses, else text; without ``data``
the query as a dict) are recorded with the time they arrived
(``time.monotonic()``) and answered with 204 and permissive CORS headers.

Responses are HTTP/1.0 (one request per connection) and carry
``Cache-Control: no-store`` so a WebKit cache kept between launches never
hides a request.
"""

import errno
import json
import os
import shutil
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

__all__ = ["FixtureServer", "Report", "Request", "PortInUseError"]


class PortInUseError(RuntimeError):
    """The port asked for is already taken on the loopback address."""


@dataclass
class Request:
    method: str
    path: str          # as requested, query string included
    headers: dict      # header names lower-cased
    body: bytes
    time: float        # time.monotonic() when the request was read


@dataclass
class Report:
    name: str
    data: object       # decoded JSON, a dict for forms/queries, text otherwise
    raw: bytes
    method: str
    content_type: str
    time: float        # time.monotonic() when it arrived
    headers: dict = field(default_factory=dict)


def _first_values(qs):
    return {k: v[0] for k, v in parse_qs(qs, keep_blank_values=True).items()}


def _decode_json_or_text(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


_TEXT_TYPES = ("text/", "application/javascript", "application/json", "image/svg+xml",
               "application/xml", "application/manifest+json")


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    timeout = 30
    server_version = "VeskFixture/1"

    def log_message(self, format, *args):  # keep test output clean
        pass

    # -- helpers for route callables ---------------------------------------

    def send(self, status=200, content_type="text/plain", body=b"", headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
            if content_type.startswith(_TEXT_TYPES) and "charset" not in content_type:
                content_type += "; charset=utf-8"
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    # -- dispatch ------------------------------------------------------------

    def _handle(self):
        fixture = self.server.fixture
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(length) if length > 0 else b""
        parts = urlsplit(self.path)
        self.route = unquote(parts.path)
        self.query = _first_values(parts.query)
        fixture._record_request(Request(
            self.command, self.path, {k.lower(): v for k, v in self.headers.items()},
            self.body, time.monotonic()))

        if self.route.startswith("/report/") and len(self.route) > len("/report/"):
            if self.command == "OPTIONS":
                return self._send_cors(204)
            fixture._record_report(self._make_report(self.route[len("/report/"):]))
            return self._send_cors(204)

        target = fixture._route(self.route)
        if target is None:
            return self.send(404, "text/plain", f"no route for {self.route}\n")
        try:
            result = target(self) if callable(target) else target
            if result is None:
                return
            if len(result) == 2:
                self.send(200, *result)
            elif len(result) in (3, 4):
                self.send(*result)
            else:
                raise ValueError(f"bad route result for {self.route}: {result!r}")
        except (ConnectionError, TimeoutError, ssl.SSLEOFError, ssl.SSLZeroReturnError):
            pass  # the client went away or stopped reading: not the route's fault
        except Exception:
            text = traceback.format_exc()
            fixture._record_error(text, route=True)
            try:
                self.send(500, "text/plain", text)
            except OSError:
                pass

    def _send_cors(self, status):
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
        self.send_header("Access-Control-Allow-Credentials", "true")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
        self.send_header("Access-Control-Allow-Headers", "*")
        self.send_header("Content-Length", "0")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()

    def _make_report(self, name):
        ctype = self.headers.get("Content-Type", "")
        if self.command == "POST" or self.body:
            text = self.body.decode("utf-8", "replace")
            if ctype.startswith("application/x-www-form-urlencoded"):
                data = _first_values(text)
            else:
                data = _decode_json_or_text(text)
        elif "data" in self.query:
            data = _decode_json_or_text(self.query["data"])
        else:
            data = self.query or None
        return Report(name, data, self.body, self.command, ctype, time.monotonic(),
                      {k.lower(): v for k, v in self.headers.items()})

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _handle


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, address, fixture, ssl_context):
        self.fixture = fixture
        self.ssl_context = ssl_context
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake happens here, in the connection's own thread, so
        # a client that stalls or rejects the certificate holds up no other.
        if self.ssl_context is None:
            return super().finish_request(request, client_address)
        request.settimeout(_Handler.timeout)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.fixture._record_error(f"TLS handshake with {client_address}: {e}")
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        self.fixture._record_error(traceback.format_exc())


class FixtureServer:
    """Threaded HTTP (or HTTPS with ``tls=True``) server on 127.0.0.1:``port``.

    ``port=0`` picks a free port (see ``.port``).  Raises PortInUseError if
    the port is taken.  With TLS a self-signed certificate for 127.0.0.1 and
    localhost is made with openssl at start (``.cert_path``, ``.key_path``).
    """

    def __init__(self, port=0, tls=False, routes=None, host="127.0.0.1"):
        self.host = host
        self.port = port
        self.tls = tls
        self.routes = dict(routes or {})
        self.cert_path = self.key_path = None
        self.errors = []  # every failure the server saw: a route's exception, a failed TLS handshake
        self.route_errors = []  # the exceptions routes raised: they fail the test at the end
        self._lock = threading.Condition()
        self._requests = []
        self._reports = {}
        self._cursors = {}
        self._tmp = None
        self._server = None
        self._thread = None

    # -- life cycle --------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self.stop()
        # A route that raised answered 500 and the test went on: the test fails here, unless it
        # is failing already (then the route's error is printed beside its own).
        errors = self.take_route_errors()
        if errors and exc_type is None:
            raise AssertionError(f"a fixture route on port {self.port} raised:\n" + "\n".join(errors))
        for text in errors:
            sys.stderr.write(f"fixture route on port {self.port} raised:\n{text}\n")

    def start(self):
        context = None
        if self.tls:
            self._tmp = tempfile.mkdtemp(prefix="vesk-fixture-")
            self.cert_path, self.key_path = self._make_certificate(self._tmp)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.cert_path, self.key_path)
        try:
            self._server = _Server((self.host, self.port), self, context)
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                raise PortInUseError(
                    f"cannot serve fixtures: {self.host}:{self.port} is already in use") from None
            raise
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05},
                                        name=f"fixture-server-{self.port}", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(5)
            self._server = None
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None

    @staticmethod
    def _make_certificate(directory):
        cert = os.path.join(directory, "cert.pem")
        key = os.path.join(directory, "key.pem")
        res = subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "7", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
            capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
        if res.returncode != 0:
            raise RuntimeError("openssl could not make a certificate: "
                               + res.stderr.decode("utf-8", "replace"))
        return cert, key

    # -- addresses -----------------------------------------------------------

    @property
    def scheme(self):
        return "https" if self.tls else "http"

    @property
    def origin(self):
        return f"{self.scheme}://{self.host}:{self.port}"

    def url(self, path="/"):
        return self.origin + path

    # -- routes ----------------------------------------------------------------

    def set_route(self, path, target):
        """Add or replace a route while the server runs (None removes it)."""
        with self._lock:
            if target is None:
                self.routes.pop(path, None)
            else:
                self.routes[path] = target

    def _route(self, path):
        with self._lock:
            return self.routes.get(path)

    # -- records -----------------------------------------------------------------

    def _record_request(self, request):
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()

    def _record_report(self, report):
        with self._lock:
            self._reports.setdefault(report.name, []).append(report)
            self._lock.notify_all()

    def _record_error(self, text, route=False):
        with self._lock:
            self.errors.append(text)
            if route:
                self.route_errors.append(text)

    def take_route_errors(self):
        """The exceptions routes have raised so far, which then no longer fail the test (for a
        test of a route that raises on purpose)."""
        with self._lock:
            errors, self.route_errors = self.route_errors, []
            return errors

    @property
    def requests(self):
        """Paths (query included) requested so far, in order."""
        with self._lock:
            return [r.path for r in self._requests]

    @property
    def request_records(self):
        """:class:`Request` records (method, path, headers, body, time) so far."""
        with self._lock:
            return list(self._requests)

    def reports(self, name):
        """The data of every report called ``name`` so far, in arrival order."""
        return [r.data for r in self.report_records(name)]

    def report_records(self, name):
        with self._lock:
            return list(self._reports.get(name, ()))

    def wait_report_record(self, name, timeout=20):
        """The next :class:`Report` called ``name`` not yet returned by a wait.

        The first call returns the first report, the next call the second,
        and so on; each waits until that one has arrived.
        """
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                index = self._cursors.get(name, 0)
                got = self._reports.get(name, [])
                if index < len(got):
                    self._cursors[name] = index + 1
                    return got[index]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(
                        f"timed out after {timeout:g} s waiting for report {name!r} "
                        f"#{index + 1} on {self.origin} (received {len(got)}; "
                        f"requests so far: {[r.path for r in self._requests][-10:]})")
                self._lock.wait(remaining)

    def wait_report(self, name, timeout=20):
        """Data of the next unseen report called ``name`` (see wait_report_record)."""
        return self.wait_report_record(name, timeout).data

    def wait_request(self, path, timeout=20):
        """First :class:`Request` whose path (query excluded) is ``path``, or for
        which ``path(request)`` is true when it is callable."""
        if callable(path):
            match, what = path, "a matching request"
        else:
            match, what = (lambda r: urlsplit(r.path).path == path), f"a request for {path}"
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for r in self._requests:
                    if match(r):
                        return r
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"timed out after {timeout:g} s waiting for {what} "
                                         f"on {self.origin}")
                self._lock.wait(remaining)
