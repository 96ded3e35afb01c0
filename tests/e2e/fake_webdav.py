"""An in-memory WebDAV server on 127.0.0.1 that answers as Apache's mod_dav_fs does, slowly on
request, and watches how a client uses it: for the tests of transfers that run side by side.

Unlike `webdav_servers.FakeDav` (canned replies from a table), it holds notes and folders and
serves GET, HEAD, PUT, MKCOL, DELETE, MOVE and PROPFIND (Depth 0, 1, infinity) from them, with
basic auth, strong quoted ETags on GET, HEAD and PROPFIND (none on a PUT's answer, as Apache),
If-Match and If-None-Match: * on PUT, If-Match on DELETE and MOVE, and Overwrite: F on MOVE. It
keeps HTTP/1.1 connections open, and records:

- every request (method, target, headers, connection, time started and ended, status);
- the number of requests in flight at once, and the highest number seen;
- the number of TCP connections opened.

It can wait a fixed time before each answer, answer the nth request of a method once with 429 and
Retry-After (or with any answer, once or from then on), and hold the nth request of a method until
the test lets it go. Made with `refuse_conditions=405`, it refuses any PUT, DELETE or MOVE that
carries If-Match or If-None-Match with that status, as Koofr answers 405 to a PUT with
If-None-Match and Tomcat 400, and does the same request without them as usual. Made with
`ignore_conditions=True`, it does every change whatever its If-Match and If-None-Match say (as
nginx and `rclone serve webdav` do; Overwrite: F still holds). With `second_tags=True`, a note's
ETag is made of the second of its last change and its size, as nginx's is, so that two versions of
one size written within a second share it:

    with MemoryDav(delay=0.05) as dav:
        dav.put("a.md", "text\\n"); configure(home, dav.url)
        gate = dav.hold("GET", 5); dav.throttle("GET", 10)
        ...; gate.reached.wait(30); proc.send_signal(signal.SIGINT); gate.release()
        dav.max_in_flight, dav.connections, dav.requests, dav.files()

Paths given to put/mkdir/read/files are below the notes folder, as in webdav_servers.DiskStore.
"""

import contextlib
import hashlib
import re
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from html import escape
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Optional

import pytest

from request_body import read_request_body
from request_recorder import log_for
from webdav_servers import PASSWORD, USER, basic_auth

NOTES = "/notes"
HOLD_TIMEOUT = 60.0  # a held request goes on by itself after this long, so no test hangs


@dataclass
class Exchange:
    """One request and the answer it got."""
    method: str
    target: str  # the request target exactly as sent
    headers: list  # (name, value) pairs in the order sent
    connection: int  # which TCP connection carried it, counted from 1
    started: float  # time.monotonic() when its head had arrived
    ended: Optional[float] = None  # when the answer was written; None while in flight
    status: int = 0
    body: bytes = b""

    def header(self, name: str) -> Optional[str]:
        return next((v for k, v in self.headers if k.lower() == name.lower()), None)


class _Without:
    """Request headers as the handlers read them (get), some of them left out."""

    def __init__(self, headers, names):
        self.headers, self.names = headers, names

    def get(self, name, default=None):
        return default if name.lower() in self.names else self.headers.get(name, default)


@dataclass
class _Nth:
    """The nth request of a method (counted over all paths), taken once."""
    method: str
    nth: int
    seen: int = 0

    def take(self, method: str) -> bool:
        if method != self.method:
            return False
        self.seen += 1
        return self.seen == self.nth


@dataclass
class Gate(_Nth):
    """Holds the chosen request before its answer; `reached` is set when it arrives."""
    reached: threading.Event = field(default_factory=threading.Event)
    released: threading.Event = field(default_factory=threading.Event)

    def release(self):
        self.released.set()


@dataclass
class _Canned(_Nth):
    """An answer given in place of the store's to the nth request of a method and to the
    `times` - 1 after it (None: every one from the nth on)."""
    status: int = 429
    headers: dict = field(default_factory=dict)
    body: bytes = b""
    times: Optional[int] = 1

    def take(self, method: str) -> bool:
        if method != self.method:
            return False
        self.seen += 1
        return self.seen >= self.nth and (self.times is None or self.seen < self.nth + self.times)


def _etag(content: bytes, version: int) -> str:
    return '"%s-%x"' % (hashlib.sha1(content).hexdigest()[:12], version)


def _href(path: str) -> str:
    """A path as Apache writes it in an href: escaped with lower-case hex, "&" left for XML."""
    quoted = urllib.parse.quote(path, safe="/&+:=@$!*'(),;~")
    return re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), quoted)


def _error_page(status: int, reason: str, text: str) -> bytes:
    return (f'<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML 2.0//EN">\n<html><head>\n'
            f"<title>{status} {reason}</title>\n</head><body>\n<h1>{reason}</h1>\n"
            f"<p>{text}</p>\n</body></html>\n").encode()


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Apache/2.4 (MemoryDav)"
    disable_nagle_algorithm = True  # head and body go out in separate writes

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection_number = self.server.dav._connection_opened()

    def _serve(self):
        dav = self.server.dav
        body, _ = read_request_body(self)
        exchange = Exchange(self.command, self.path, list(self.headers.items()),
                            self.connection_number, time.monotonic(), body=body or b"")
        dav._begin(exchange)
        try:
            if dav.delay:
                time.sleep(dav.delay)
            # Gates and canned answers count the notes' requests; the key is answered as stored.
            apart = log_for(dav, self.path) is not dav.requests
            gate, canned = (None, None) if apart else dav._chosen(self.command)
            if gate is not None:
                gate.reached.set()
                gate.released.wait(HOLD_TIMEOUT)
            if canned is not None:
                status, headers, answer = canned.status, canned.headers, canned.body
            else:
                status, headers, answer = dav._answer(self.command, self.path, self.headers,
                                                      exchange.body)
            exchange.status = status
            self.send_response(status)
            for key, value in headers.items():
                self.send_header(key, value)
            self.send_header("Content-Length", str(len(answer)))
            # Apache closes the connection after refusing a PUT whose body it did not read.
            if status == 412 and self.command == "PUT":
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(answer)
            self.wfile.flush()
        finally:
            dav._end(exchange)

    do_GET = do_HEAD = do_PUT = do_MKCOL = do_DELETE = do_MOVE = do_PROPFIND = _serve
    do_COPY = do_POST = do_OPTIONS = do_LOCK = do_UNLOCK = do_PROPPATCH = _serve


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client killed in the middle of an answer is what some tests do



class MemoryDav:
    """See the module's description. `root_path` is the URL path of the WebDAV root (e.g.
    "/dav/Koofr" for hrefs like Koofr's); `delay` is in seconds."""

    def __init__(self, root_path="/dav", delay=0.0, user=USER, password=PASSWORD,
                 refuse_conditions: Optional[int] = None, ignore_conditions=False,
                 second_tags=False):
        self.root_path = root_path.rstrip("/")
        self.delay = delay
        self.refuse_conditions = refuse_conditions
        self.ignore_conditions = ignore_conditions
        self.second_tags = second_tags
        self.authorization = basic_auth(user, password)
        self.lock = threading.Lock()
        self.requests = []
        self.key_requests = []  # the looks at an encrypted store's key
        self.probe_requests = []  # the requests that learn how the store meets conditions
        self.in_flight = 0
        self.max_in_flight = 0
        self.connections = 0
        self._gates = []
        self._canned = []
        self._files = {}  # path below the root ("/notes/a.md") -> (content, etag)
        self._folders = {"/", NOTES}
        self._version = 0
        self.server = None

    # ---- running ----

    def start(self):
        self.server = _Server(("127.0.0.1", 0), _Handler)
        self.server.dav = self
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        for gate in self._gates:
            gate.release()
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    @property
    def url(self) -> str:
        """The WebDAV root URL, to go into vesk_URL."""
        return self.origin + self.root_path

    # ---- what a test sets up and looks at ----

    def put(self, relative: str, content: bytes | str):
        """Places a note below the notes folder, its folders made as needed."""
        if isinstance(content, str):
            content = content.encode()
        path = f"{NOTES}/{relative.strip('/')}"
        with self.lock:
            parent = path.rsplit("/", 1)[0]
            while parent and parent not in self._folders:
                self._folders.add(parent)
                parent = parent.rsplit("/", 1)[0]
            self._store(path, content)

    def mkdir(self, relative: str):
        path = NOTES
        with self.lock:
            for part in relative.strip("/").split("/"):
                path += "/" + part
                self._folders.add(path)

    def read(self, relative: str) -> Optional[bytes]:
        with self.lock:
            entry = self._files.get(f"{NOTES}/{relative.strip('/')}")
        return entry[0] if entry else None

    def etag(self, relative: str) -> Optional[str]:
        with self.lock:
            entry = self._files.get(f"{NOTES}/{relative.strip('/')}")
        return entry[1] if entry else None

    def files(self) -> dict:
        """Every note below the notes folder: relative name -> content."""
        with self.lock:
            return {path[len(NOTES) + 1:]: content
                    for path, (content, _) in sorted(self._files.items())
                    if path.startswith(NOTES + "/")}

    def hold(self, method: str, nth: int = 1) -> Gate:
        """Holds the nth request of `method` (after the delay) until gate.release()."""
        gate = Gate(method, nth)
        with self.lock:
            self._gates.append(gate)
        return gate

    def throttle(self, method: str, nth: int, status=429, retry_after="1"):
        """Answers the nth request of `method` once with `status` and Retry-After."""
        self.answer(method, status, _error_page(status, "Too Many Requests", "Slow down."),
                    {"Retry-After": retry_after, "Content-Type": "text/html; charset=iso-8859-1"},
                    nth=nth)

    def answer(self, method: str, status: int, body: bytes | str = b"", headers=None, nth=1,
               times: Optional[int] = 1):
        """Answers the nth request of `method` (and the `times` - 1 after it; None: all from the
        nth on) with this, whatever it asks for; nothing in the store changes."""
        if isinstance(body, str):
            body = body.encode()
        with self.lock:
            self._canned.append(_Canned(method, nth, status=status, headers=dict(headers or {}),
                                        body=body, times=times))

    def sent(self, method=None) -> list:
        """The requests (Exchange) so far, or those of one method."""
        with self.lock:
            return [r for r in self.requests if method is None or r.method == method]

    def calls(self, method=None) -> list:
        """(method, target) of every request so far, or the targets of one method."""
        with self.lock:
            return [(r.method, r.target) if method is None else r.target
                    for r in self.requests if method is None or r.method == method]

    # ---- bookkeeping, called by the handler ----

    def _connection_opened(self) -> int:
        with self.lock:
            self.connections += 1
            return self.connections

    def _begin(self, exchange: Exchange):
        with self.lock:
            log_for(self, exchange.target).append(exchange)
            self.in_flight += 1
            self.max_in_flight = max(self.max_in_flight, self.in_flight)

    def _end(self, exchange: Exchange):
        with self.lock:
            exchange.ended = time.monotonic()
            self.in_flight -= 1

    def _chosen(self, method: str):
        with self.lock:
            gate = next((g for g in self._gates if g.take(method)), None)
            canned = [c for c in self._canned if c.take(method)]
        return gate, (canned[0] if canned else None)

    def _store(self, path: str, content: bytes):
        self._version += 1
        etag = '"%x-%x"' % (int(time.time()), len(content)) if self.second_tags else \
            _etag(content, self._version)
        self._files[path] = (content, etag)

    # ---- answers ----

    def _path_of(self, target: str) -> Optional[str]:
        """The decoded path below the root of a request target or Destination URL; None when it is
        outside the root."""
        path = urllib.parse.urlsplit(target).path
        if path != self.root_path and not path.startswith(self.root_path + "/"):
            return None
        path = urllib.parse.unquote(path[len(self.root_path):], errors="strict") or "/"
        return path.rstrip("/") or "/"

    def _answer(self, method: str, target: str, headers, body: bytes):
        if headers.get("Authorization") != self.authorization:
            return 401, {"WWW-Authenticate": 'Basic realm="vesk tests"',
                         "Content-Type": "text/html; charset=iso-8859-1"}, _error_page(
                401, "Unauthorized", "This server could not verify that you are authorized.")
        try:
            path = self._path_of(target)
        except UnicodeDecodeError:
            path = None
        if path is None:
            return self._status(404)
        if self.refuse_conditions and method in ("PUT", "DELETE", "MOVE") and (
                headers.get("If-Match") is not None or headers.get("If-None-Match") is not None):
            return self._status(self.refuse_conditions)
        if self.ignore_conditions:
            headers = _Without(headers, ("if-match", "if-none-match"))
        with self.lock:
            handler = {"GET": self._get, "HEAD": self._get, "PUT": self._put,
                       "MKCOL": self._mkcol, "DELETE": self._delete, "MOVE": self._move,
                       "PROPFIND": self._propfind}.get(method)
            if handler is None:
                return self._status(405)
            return handler(path, headers, body)

    @staticmethod
    def _status(status: int, headers=None):
        reasons = {201: "Created", 204: "No Content", 400: "Bad Request", 404: "Not Found",
                   405: "Method Not Allowed", 409: "Conflict", 412: "Precondition Failed",
                   415: "Unsupported Media Type"}
        if status == 204:
            return 204, dict(headers or {}), b""
        reason = reasons.get(status, "Error")
        return status, {**(headers or {}), "Content-Type": "text/html; charset=iso-8859-1"}, \
            _error_page(status, reason, reason + ".")

    def _parent_exists(self, path: str) -> bool:
        return (path.rsplit("/", 1)[0] or "/") in self._folders

    def _get(self, path, headers, body):
        if path not in self._files:
            return self._status(404)
        content, etag = self._files[path]
        return 200, {"ETag": etag, "Accept-Ranges": "bytes",
                     "Content-Type": "text/markdown"}, content

    def _put(self, path, headers, body):
        if path in self._folders:
            return self._status(405)
        if not self._parent_exists(path):
            return self._status(409)
        existing = self._files.get(path)
        if_match = headers.get("If-Match")
        if headers.get("If-None-Match") == "*" and existing is not None:
            return self._status(412)
        if if_match is not None and (existing is None or (
                if_match.strip() != "*" and existing[1] not in
                [tag.strip() for tag in if_match.split(",")])):
            return self._status(412)
        self._store(path, body)
        if existing is not None:
            return 204, {}, b""
        return 201, {"Location": self.origin + self.root_path + _href(path),
                     "Content-Type": "text/html; charset=ISO-8859-1"}, _error_page(
            201, "Created", f"Resource {escape(self.root_path + path)} has been created.")

    def _mkcol(self, path, headers, body):
        if body:
            return self._status(415)
        if path in self._folders or path in self._files:
            return self._status(405)
        if not self._parent_exists(path):
            return self._status(409)
        self._folders.add(path)
        return 201, {"Location": self.origin + self.root_path + _href(path) + "/",
                     "Content-Type": "text/html; charset=ISO-8859-1"}, _error_page(
            201, "Created", f"Collection {escape(self.root_path + path)} has been created.")

    def _delete(self, path, headers, body):
        if path in self._files:
            if_match = headers.get("If-Match")
            if if_match is not None and self._files[path][1] not in \
                    [tag.strip() for tag in if_match.split(",")]:
                return self._status(412)
            del self._files[path]
            return self._status(204)
        if path in self._folders and path != "/":
            below = path + "/"
            self._folders = {f for f in self._folders if f != path and not f.startswith(below)}
            self._files = {p: e for p, e in self._files.items() if not p.startswith(below)}
            return self._status(204)
        return self._status(404)

    def _move(self, path, headers, body):
        if path not in self._files:
            return self._status(404)
        try:
            destination = self._path_of(headers.get("Destination") or "")
        except UnicodeDecodeError:
            destination = None
        if destination is None:
            return self._status(502)
        if_match = headers.get("If-Match")
        if if_match is not None and self._files[path][1] not in \
                [tag.strip() for tag in if_match.split(",")]:
            return self._status(412)
        exists = destination in self._files or destination in self._folders
        if exists and (headers.get("Overwrite") or "T").upper() == "F":
            return self._status(412)
        if not self._parent_exists(destination):
            return self._status(409)
        self._files[destination] = self._files.pop(path)
        if exists:
            return self._status(204)
        return 201, {"Location": self.origin + self.root_path + _href(destination),
                     "Content-Type": "text/html; charset=ISO-8859-1"}, _error_page(
            201, "Created", f"Destination {escape(self.root_path + destination)} has been created.")

    def _propfind(self, path, headers, body):
        if path not in self._files and path not in self._folders:
            return self._status(404)
        depth = (headers.get("Depth") or "infinity").strip().lower()
        responses = []
        self._describe(path, {"0": 0, "1": 1}.get(depth, -1), responses)
        document = ('<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">\n'
                    + "".join(responses) + "</D:multistatus>\n")
        return 207, {"Content-Type": 'text/xml; charset="utf-8"'}, document.encode()

    def _describe(self, path: str, depth: int, responses: list):
        """The responses for `path` and, `depth` levels down (-1: all), what is below it; each
        folder's members follow the folder, as Apache walks the tree."""
        href = _href(self.root_path + path)
        if path in self._files:
            content, etag = self._files[path]
            props = (f"<lp1:resourcetype/>\n<lp1:getcontentlength>{len(content)}"
                     f"</lp1:getcontentlength>\n<lp1:getetag>{escape(etag, quote=False)}"
                     f"</lp1:getetag>\n")
        else:
            href = href.rstrip("/") + "/"
            props = "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n"
        responses.append(
            f'<D:response xmlns:lp1="DAV:">\n<D:href>{escape(href, quote=False)}</D:href>\n'
            f"<D:propstat>\n<D:prop>\n{props}</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n"
            f"</D:propstat>\n</D:response>\n")
        if path in self._files or depth == 0:
            return
        below = "/" if path == "/" else path + "/"
        members = sorted({p for p in list(self._files) + list(self._folders)
                          if p.startswith(below) and p != path and "/" not in p[len(below):]})
        for member in members:
            self._describe(member, depth - 1 if depth > 0 else -1, responses)


@pytest.fixture
def memory_dav():
    """A MemoryDav with no delay; set `memory_dav.delay` (seconds) to slow its answers."""
    with MemoryDav() as dav:
        yield dav


if __name__ == "__main__":  # a server to try by hand: python3 fake_webdav.py [DELAY_MS]
    import sys
    with MemoryDav(delay=float(sys.argv[1]) / 1000 if len(sys.argv) > 1 else 0.0) as dav:
        dav.put("a.md", "# a\n")
        dav.put("sub/b.md", "# b\n")
        print(dav.url, USER, PASSWORD, flush=True)
        with contextlib.suppress(KeyboardInterrupt):
            threading.Event().wait()
