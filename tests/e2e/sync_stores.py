"""The two kinds of remote store of the sync-state tests behind one face, so that one scenario runs
against both: the fake GitHub, and Apache's mod_dav seen through a small recording proxy.

The proxy stands between vesk and Apache on 127.0.0.1 and forwards every request unchanged. It
keeps each request (method, note name, headers, the status Apache answered) before vesk has its
answer, so once vesk has exited the list is complete (Apache's own access log is written after
the answer, a moment later). Both stores can run an action just before they answer a chosen
request (to change the remote note between vesk's pull and its push), hold a chosen request
until the test lets it go (to kill vesk in the middle of a sync), and drop every connection (to
be out of reach while keeping the same settings).

    store.put("todo.md", "text\\n"); store.configure(home)
    store.when("PUT", "todo.md", lambda: store.put("todo.md", "theirs\\n"))
    gate = store.hold("GET", "n150.md"); ...; gate.reached.wait(60); ...; gate.open()
    store.requests(), store.fetched(), store.read("todo.md")
"""

import http.client
import itertools
import os
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Callable, Optional

import pytest

from conftest import write_config
from fake_github import TREES
from github_fixture import refused_api_url
from request_body import read_request_body
from request_recorder import is_condition_probe
from webdav_servers import configure, unreachable_url

LISTING = ""  # the note name recorded for a request on the notes folder itself
STORE_KEY = ".vesk-key.age"  # an encrypted store's wrapped key

# Hop-by-hop headers and the body's framing: the proxy sets these itself.
_NOT_FORWARDED = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade",
                  "proxy-connection", "proxy-authorization", "content-length"}


@dataclass
class Seen:
    """One request as the store received it."""
    method: str
    name: Optional[str]  # the note name; LISTING for the notes folder; None for other URLs
    headers: list  # (name, value) pairs as sent
    body: bytes = b""
    status: int = 0  # the store's answer; 0 when none was given
    answer_headers: list = field(default_factory=list)  # (name, value) pairs of the answer

    def header(self, wanted: str) -> Optional[str]:
        return next((v for k, v in self.headers if k.lower() == wanted.lower()), None)

    def answer_header(self, wanted: str) -> Optional[str]:
        return next((v for k, v in self.answer_headers if k.lower() == wanted.lower()), None)


@dataclass
class _Match:
    """The `nth` request `method` on the note `name` (None: on any note)."""
    method: str
    name: Optional[str]
    nth: int
    seen: int = 0

    def take(self, method: str, name: Optional[str]) -> bool:
        """Counts a request; whether it is the chosen one."""
        if method != self.method or name is None or name == LISTING:
            return False
        if self.name is not None and name != self.name:
            return False
        if self.name is None and name == STORE_KEY:  # the key's looks are chosen by name only
            return False
        self.seen += 1
        return self.seen == self.nth


@dataclass
class Gate(_Match):
    """Holds the chosen request until opened; `reached` is set when it arrives. A gate `midway`
    (WebDAV only) lets the answer's head and the first half of its body through before it
    holds."""
    midway: bool = False
    reached: threading.Event = field(default_factory=threading.Event)
    opened: threading.Event = field(default_factory=threading.Event)

    def open(self):
        self.opened.set()


@dataclass
class _Hook(_Match):
    action: Callable[[], None] = None


class StoreSide:
    """What both stores share: actions run before an answer, and gates."""

    label = ""  # the engine's name in "Syncing paths... [LABEL]"
    listing = ("", LISTING)  # (method, name) of the listing request

    def __init__(self):
        self._hooks = []
        self._gates = []
        self._lock = threading.Lock()

    def when(self, method: str, name: str, action: Callable[[], None], nth: int = 1):
        """Runs `action` just before the store answers the `nth` request `method` on `name`."""
        with self._lock:
            self._hooks.append(_Hook(method, name, nth, action=action))

    def hold(self, method: str, name: Optional[str], nth: int = 1, midway=False) -> Gate:
        """Holds the `nth` request `method` on the note `name` (None: on any note) until the
        gate is opened; see Gate for `midway`."""
        if midway and not isinstance(self, DavSide):
            raise ValueError("only the WebDAV proxy holds an answer midway")
        gate = Gate(method, name, nth, midway=midway)
        with self._lock:
            self._gates.append(gate)
        return gate

    def open_gates(self):
        for gate in self._gates:
            gate.open()

    def _before_answer(self, method: str, name: Optional[str]) -> list:
        """Runs the actions and holds the gates chosen for this request; gives the gates that
        hold it midway through the answer."""
        with self._lock:
            actions = [hook.action for hook in self._hooks if hook.take(method, name)]
            gates = [gate for gate in self._gates if gate.take(method, name)]
        for action in actions:
            action()
        for gate in gates:
            if not gate.midway:
                gate.reached.set()
                gate.opened.wait(120)
        return [gate for gate in gates if gate.midway]

    # ---- what the tests read -------------------------------------------------------------------

    def requests(self) -> list:
        raise NotImplementedError

    def wire(self) -> list:
        """(method, name) of every request, in order."""
        return [(r.method, r.name) for r in self.requests()]

    def fetched(self) -> list:
        """The notes fetched (GET), in order."""
        return [r.name for r in self.requests() if r.method == "GET" and r.name != LISTING]

    def uploads(self) -> list:
        return [r for r in self.requests() if r.method == "PUT"]


def _github_name(request) -> Optional[str]:
    """The note name of a request to the fake GitHub; LISTING for the repository's tree."""
    if request.api == "trees" and request.path == TREES:
        return LISTING
    return request.path if request.api == "contents" else None


class GitHubSide(StoreSide):
    label = "GITHUB"
    listing = ("GET", LISTING)

    def __init__(self, fake):
        super().__init__()
        self.fake = fake
        self._offline = None
        fake.on_request = lambda request: self._before_answer(request.method,
                                                              _github_name(request))
        fake.on_key_request = lambda request: self._before_answer(request.method, STORE_KEY)

    def configure(self, home):
        write_config(home, self.fake.config_text())

    def configure_refused(self, home):
        write_config(home, self.fake.config_text(api_url=refused_api_url()))

    def go_offline(self):
        """Every request from now on is dropped without an answer."""
        self._offline = self.fake.fail(None, None, drop=True, times=None)

    def go_online(self):
        self._offline.times = 0

    def put(self, name: str, content):
        self.fake.seed(name, content)

    def remove(self, name: str):
        with self.fake._lock:
            del self.fake.files[name]

    def read(self, name: str) -> Optional[bytes]:
        return self.fake.read(name)

    def notes(self) -> dict:
        with self.fake._lock:
            return dict(self.fake.files)

    def requests(self) -> list:
        with self.fake._lock:
            return [Seen(r.method, _github_name(r), r.headers, r.body, r.status,
                         r.answer_headers) for r in self.fake.requests]

    def clear_log(self):
        self.fake.clear_log()


class DavSide(StoreSide):
    label = "KOOFR"
    listing = ("PROPFIND", LISTING)
    # Apache's ETag is made of the file's size and modification time, and is weak while the file
    # changed within the last second. Notes placed by the tests get distinct modification times
    # well in the past, so that their ETags are strong and tell versions apart.
    _stamps = itertools.count(int(time.time()) - 10 * 24 * 3600, 7)

    def __init__(self, apache, proxy):
        super().__init__()
        self.apache = apache
        self.proxy = proxy
        proxy.before_answer = self._before_answer

    def configure(self, home):
        configure(home, self.proxy.url)

    def configure_refused(self, home):
        configure(home, unreachable_url())

    def go_offline(self):
        self.proxy.offline = True

    def go_online(self):
        self.proxy.offline = False

    def put(self, name: str, content):
        path = self.apache.put(name, content)
        stamp = next(self._stamps)
        os.utime(path, (stamp, stamp))

    def remove(self, name: str):
        (self.apache.notes / name).unlink()

    def read(self, name: str) -> Optional[bytes]:
        path = self.apache.notes / name
        return path.read_bytes() if path.is_file() else None

    def notes(self) -> dict:
        return self.apache.files()

    def age(self, name: str):
        """Moves a note's modification time into the past (after vesk uploaded it), as time
        would: its ETag turns strong."""
        stamp = next(self._stamps)
        os.utime(self.apache.notes / name, (stamp, stamp))

    def requests(self) -> list:
        with self.proxy.lock:
            return list(self.proxy.seen)

    def clear_log(self):
        with self.proxy.lock:
            self.proxy.seen.clear()
            self.proxy.probe_seen.clear()


class DavProxy(ThreadingHTTPServer):
    """Forwards every request to the WebDAV server on `upstream_port` and records it. The notes
    folder is `folder_path` on the server (a URL path, decoded)."""

    daemon_threads = True
    block_on_close = False

    def __init__(self, upstream_port: int, root_path="/dav", folder_path="/dav/notes"):
        super().__init__(("127.0.0.1", 0), _ProxyHandler)
        self.upstream_port = upstream_port
        self.root_path = root_path
        self.folder_path = folder_path
        self.seen = []
        self.key_seen = []  # the GETs of an encrypted store's key
        self.probe_seen = []  # the requests that learn how the store meets conditions
        self.lock = threading.Lock()
        self.offline = False
        self.before_answer = None
        self._thread = threading.Thread(target=self.serve_forever, daemon=True)
        self._thread.start()

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.server_address[1]}{self.root_path}"

    def name_of(self, target: str) -> Optional[str]:
        path = urllib.parse.unquote(target.split("?", 1)[0], errors="surrogateescape")
        if path in (self.folder_path, self.folder_path + "/"):
            return LISTING
        if path.startswith(self.folder_path + "/"):
            return path[len(self.folder_path) + 1:]
        return None

    def stop(self):
        self.shutdown()
        self.server_close()


class _ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self.upstream = None

    def finish(self):
        super().finish()
        if self.upstream is not None:
            self.upstream.close()

    def log_message(self, *args):
        pass

    def _read_body(self) -> Optional[bytes]:
        """The request's body; None when it has none."""
        return read_request_body(self)[0]
    def _forward(self, body: Optional[bytes]):
        if self.upstream is None:
            self.upstream = http.client.HTTPConnection("127.0.0.1", self.server.upstream_port,
                                                       timeout=60)
        connection = self.upstream
        connection.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
        for name, value in self.headers.items():
            if name.lower() not in _NOT_FORWARDED:
                connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body or None)
        response = connection.getresponse()
        data = response.read()
        headers = [(k, v) for k, v in response.getheaders() if k.lower() not in _NOT_FORWARDED]
        if self.command == "HEAD":
            headers += [(k, v) for k, v in response.getheaders() if k.lower() == "content-length"]
        if response.will_close:
            connection.close()
            self.upstream = None
        return response.status, response.reason, headers, data

    def _relay(self):
        proxy = self.server
        body = self._read_body()
        seen = Seen(self.command, proxy.name_of(self.path), list(self.headers.items()), body or b"")
        # The look at an encrypted store's key and the requests that learn how the store meets
        # conditions are kept apart from the notes' requests.
        with proxy.lock:
            if seen.name == STORE_KEY:
                proxy.key_seen.append(seen)
            elif is_condition_probe(self.path):
                proxy.probe_seen.append(seen)
            else:
                proxy.seen.append(seen)
        if proxy.offline:
            self.close_connection = True
            return
        midway = (proxy.before_answer(seen.method, seen.name) if proxy.before_answer else [])
        try:
            answer = self._forward(body)
        except (OSError, http.client.HTTPException):
            # A kept-alive connection to the server may have been closed meanwhile: once more.
            if self.upstream is not None:
                self.upstream.close()
                self.upstream = None
            answer = self._forward(body)
        status, reason, headers, data = answer
        seen.status, seen.answer_headers = status, headers
        try:
            self.send_response_only(status, reason)
            for name, value in headers:
                self.send_header(name, value)
            if self.command != "HEAD" and status not in (204, 304) and status >= 200:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                if midway:
                    self.wfile.write(data[:len(data) // 2])
                    self.wfile.flush()
                    for gate in midway:
                        gate.reached.set()
                        gate.opened.wait(120)
                    data = data[len(data) // 2:]
                self.wfile.write(data)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_PUT = do_DELETE = do_MKCOL = do_MOVE = do_COPY = do_PROPFIND = do_HEAD = _relay
    do_OPTIONS = do_PROPPATCH = do_LOCK = do_UNLOCK = do_POST = _relay


def dav_proxy_fixture(server_fixture: str, **proxy_args):
    """A module-wide fixture: the recording proxy in front of the WebDAV server that the fixture
    `server_fixture` starts."""

    @pytest.fixture(scope="module")
    def proxy(request):
        made = DavProxy(request.getfixturevalue(server_fixture).port, **proxy_args)
        yield made
        made.stop()

    return proxy
