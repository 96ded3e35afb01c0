"""A fake of GitHub's REST contents API, as far as vesk uses it, for the end-to-end tests and the
benchmarks. It runs on 127.0.0.1 in a thread of the calling process.

It answers like GitHub: HTTP/1.1 with keep-alive and a Content-Length on every answer, bearer-token
authentication, file objects with the base64 content wrapped every 60 characters and git blob shas,
the 1 MB inline limit ("encoding": "none"), 422 for a missing sha, 409 for a wrong one, gzip when the
client asks for it. It records every request with its raw bytes and the connection it came on, keeps a
commit log, and injects faults (an error status, a body cut short, malformed JSON, a delay, a dropped
connection) into chosen requests.

    fake = FakeGitHub(); fake.start()
    fake.seed("todo.md", b"# todo\\n")
    fake.fail("PUT", "todo.md", status=500)          # the next PUT of todo.md answers 500
    ... run vesk with GIT_API = fake.api_url ...
    fake.requests, fake.commits, fake.read("todo.md")
    fake.stop()
"""

import base64
import fnmatch
import gzip
import hashlib
import http.server
import itertools
import json
import socket
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, Optional

DOCS_URL = "https://docs.github.com/rest/repos/contents"
INLINE_LIMIT = 1024 * 1024  # GitHub inlines the content of files up to 1 MB only
LISTING = ""  # the decoded path of the listing request (GIT_API itself)
MALFORMED_JSON = b'{"content": "aGk=", '

DEFAULT_MESSAGES = {
    400: "Problems parsing JSON",
    401: "Bad credentials",
    403: "Resource not accessible by personal access token",
    404: "Not Found",
    409: "Conflict",
    422: "Invalid request.",
    500: "Server Error",
    502: "Bad Gateway",
    503: "Service Unavailable",
}


def blob_sha(data: bytes) -> str:
    """The git blob id of a file's content, which GitHub gives as the file's "sha"."""
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


def github_base64(data: bytes) -> str:
    """Base64 as GitHub's contents API writes it: a line feed after every 60 characters and after
    the last line."""
    text = base64.b64encode(data).decode("ascii")
    if not text:
        return ""
    return "".join(text[i:i + 60] + "\n" for i in range(0, len(text), 60))


def error_object(status: int, message: Optional[str] = None) -> dict:
    return {
        "message": message if message is not None else DEFAULT_MESSAGES.get(status, "Error"),
        "documentation_url": DOCS_URL,
        "status": str(status),
    }


@dataclass
class Request:
    """One request as the fake received it."""
    method: str
    raw_path: str  # the request target as sent, escapes included
    path: Optional[str]  # the decoded file path below .../contents; LISTING; None for other URLs
    headers: list  # (name, value) pairs in the order sent, duplicates kept
    body: bytes
    connection: int  # numbers the TCP connections in the order they were accepted
    status: int = 0  # the status answered; 0 when the fake sent no answer
    gzipped: bool = False  # whether the answer's body was gzip-compressed

    def header(self, name: str) -> list:
        """Every value sent for the header `name` (case-insensitive), in order."""
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def json(self):
        return json.loads(self.body)

    def __str__(self):
        return f"{self.method} {self.raw_path}"


@dataclass
class Commit:
    method: str  # PUT or DELETE
    path: str
    message: str
    sha: str  # the commit's id


@dataclass
class Fault:
    """What to do instead of (or before) the normal answer to matching requests."""
    method: Optional[str]  # None matches every method
    path: Optional[str]  # an fnmatch pattern on the decoded path; None matches every request
    status: Optional[int] = None  # answer this status ...
    body: object = None  # ... with this body: dict/list (JSON), str/bytes (raw); default an error object
    malformed: bool = False  # answer a body that is not valid JSON
    cut: bool = False  # declare the whole body's length, send half of it, close the connection
    delay: float = 0.0  # seconds to wait before answering
    drop: bool = False  # close the connection without any answer
    times: Optional[int] = 1  # how many matching requests it applies to; None: all
    after: int = 0  # let this many matching requests through first
    seen: int = field(default=0, repr=False)

    def matches(self, request: Request) -> bool:
        if self.method is not None and self.method != request.method:
            return False
        if self.path is None:
            return True
        return request.path is not None and fnmatch.fnmatchcase(request.path, self.path)

    def take(self, request: Request) -> bool:
        """Whether this fault applies to `request`; counts the match."""
        if not self.matches(request):
            return False
        self.seen += 1
        if self.seen <= self.after:
            return False
        return self.times is None or self.seen - self.after <= self.times


class FakeGitHub:
    def __init__(self, token="test-token-1234", owner="alice", repo="notes",
                 inline_limit=INLINE_LIMIT):
        self.token = token
        self.owner = owner
        self.repo = repo
        self.inline_limit = inline_limit
        self.files: dict = {}  # path -> bytes
        self.requests: list = []
        self.commits: list = []
        self.faults: list = []
        self.on_request: Optional[Callable[[Request], None]] = None  # called before answering
        self.connections_opened = 0
        self._lock = threading.RLock()
        self._sockets: list = []
        self._commit_counter = itertools.count(1)
        self._base64_cache: dict = {}  # sha -> wrapped base64, for the large notes of benchmarks
        self._gzip_cache: dict = {}  # sha1 of a body -> its gzip form, likewise
        self._server = None
        self._thread = None

    # ---- life cycle -------------------------------------------------------------------------

    def start(self):
        self._server = _Server(self)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is None:
            return
        self._server.shutdown()
        with self._lock:
            for sock in self._sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self._server.server_close()
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def base_path(self) -> str:
        return f"/repos/{self.owner}/{self.repo}/contents"

    @property
    def api_url(self) -> str:
        """The value for vesk's GIT_API setting."""
        return f"http://127.0.0.1:{self.port}{self.base_path}"

    def config_text(self, token=None, api_url=None) -> str:
        """A vesk.conf that points vesk at this fake."""
        return (f"GIT_TOKEN={self.token if token is None else token}\n"
                f"GIT_OWNER={self.owner}\nGIT_REPO={self.repo}\n"
                f"GIT_API={self.api_url if api_url is None else api_url}\n")

    def note_url_path(self, raw_segment: str) -> str:
        return f"{self.base_path}/{raw_segment}"

    # ---- repository state --------------------------------------------------------------------

    def seed(self, path: str, data) -> str:
        """Puts a file into the repository without a commit; gives its sha."""
        if isinstance(data, str):
            data = data.encode()
        with self._lock:
            self.files[path] = bytes(data)
        return blob_sha(data)

    def read(self, path: str) -> Optional[bytes]:
        with self._lock:
            return self.files.get(path)

    def sha(self, path: str) -> Optional[str]:
        data = self.read(path)
        return None if data is None else blob_sha(data)

    # ---- faults and records ------------------------------------------------------------------

    def fail(self, method=None, path=None, **how) -> Fault:
        """Adds a fault for the requests with this method (None: any) whose decoded path matches
        the fnmatch pattern `path` (None: any; LISTING, the empty string, for the listing)."""
        fault = Fault(method, path, **how)
        with self._lock:
            self.faults.append(fault)
        return fault

    def clear_log(self):
        with self._lock:
            self.requests.clear()
            self.commits.clear()
            self.connections_opened = 0

    def wire(self) -> list:
        """The requests as "METHOD raw-path" strings, in order."""
        return [str(r) for r in self.requests]

    def connection_ids(self) -> set:
        return {r.connection for r in self.requests}

    # ---- internals used by the handler -------------------------------------------------------

    def _connection_opened(self, sock) -> int:
        with self._lock:
            self.connections_opened += 1
            self._sockets.append(sock)
            return self.connections_opened

    def _fault_for(self, request: Request) -> Optional[Fault]:
        with self._lock:
            chosen = None
            for fault in self.faults:
                if fault.take(request) and chosen is None:
                    chosen = fault
            return chosen

    def _url_of(self, path: str) -> str:
        return f"http://127.0.0.1:{self.port}{self.base_path}/{urllib.parse.quote(path)}?ref=main"

    def _gzip(self, payload: bytes) -> bytes:
        if len(payload) <= INLINE_LIMIT:
            return gzip.compress(payload)
        # large notes (benchmarks) are answered several times: compress each body once
        key = hashlib.sha1(payload).digest()
        with self._lock:
            cached = self._gzip_cache.get(key)
        if cached is None:
            cached = gzip.compress(payload, compresslevel=1)
            with self._lock:
                self._gzip_cache = {key: cached}
        return cached

    def _file_entry(self, path: str, data: bytes) -> dict:
        sha = blob_sha(data)
        url = self._url_of(path)
        html = f"https://github.com/{self.owner}/{self.repo}/blob/main/{path}"
        git = f"http://127.0.0.1:{self.port}/repos/{self.owner}/{self.repo}/git/blobs/{sha}"
        return {
            "name": path.rsplit("/", 1)[-1], "path": path, "sha": sha, "size": len(data),
            "url": url, "html_url": html, "git_url": git,
            "download_url": f"https://raw.githubusercontent.com/{self.owner}/{self.repo}/main/{path}",
            "type": "file", "_links": {"self": url, "git": git, "html": html},
        }

    def _dir_entry(self, path: str) -> dict:
        children = sorted(p for p in self.files if p.startswith(path + "/"))
        sha = hashlib.sha1("\n".join(children).encode("utf-8", "surrogateescape")).hexdigest()
        url = self._url_of(path)
        html = f"https://github.com/{self.owner}/{self.repo}/tree/main/{path}"
        git = f"http://127.0.0.1:{self.port}/repos/{self.owner}/{self.repo}/git/trees/{sha}"
        return {
            "name": path.rsplit("/", 1)[-1], "path": path, "sha": sha, "size": 0, "url": url,
            "html_url": html, "git_url": git, "download_url": None, "type": "dir",
            "_links": {"self": url, "git": git, "html": html},
        }

    def _directory(self, prefix: str) -> list:
        """The entries of one directory ("" for the top level), in git's byte order."""
        names = {}
        start = prefix + "/" if prefix else ""
        for path in self.files:
            if not path.startswith(start):
                continue
            first, slash, _ = path[len(start):].partition("/")
            names[first] = names.get(first, False) or bool(slash)
        entries = []
        for name in sorted(names, key=lambda n: n.encode("utf-8", "surrogateescape")):
            full = start + name
            entries.append(self._dir_entry(full) if names[name] else
                           self._file_entry(full, self.files[full]))
        return entries

    def _file_object(self, path: str, data: bytes) -> dict:
        entry = self._file_entry(path, data)
        links = entry.pop("_links")
        if len(data) > self.inline_limit:
            entry.update(content="", encoding="none")
        else:
            sha = entry["sha"]
            content = self._base64_cache.get(sha)
            if content is None:
                content = github_base64(data)
                if len(data) > INLINE_LIMIT:
                    self._base64_cache = {sha: content}
            entry.update(content=content, encoding="base64")
        entry["_links"] = links
        return entry

    def _commit(self, method: str, path: str, message: str) -> dict:
        number = next(self._commit_counter)
        sha = hashlib.sha1(f"commit {number} {message}".encode("utf-8", "surrogateescape")).hexdigest()
        self.commits.append(Commit(method, path, message, sha))
        return {
            "sha": sha, "node_id": "C_" + sha[:20],
            "url": f"http://127.0.0.1:{self.port}/repos/{self.owner}/{self.repo}/git/commits/{sha}",
            "author": {"name": "vesk tester", "email": "tester@example.invalid",
                       "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())},
            "message": message, "parents": [], "verification": {"verified": False},
        }

    def answer(self, request: Request):
        """The normal answer to a request: (status, JSON value). Changes the repository state."""
        if request.header("Authorization") != [f"Bearer {self.token}"]:
            return 401, {"message": "Bad credentials",
                         "documentation_url": "https://docs.github.com/rest", "status": "401"}
        if request.path is None:
            return 404, error_object(404)
        with self._lock:
            if request.method == "GET":
                return self._get(request.path)
            if request.method == "PUT":
                return self._put(request.path, request.body)
            if request.method == "DELETE":
                return self._delete(request.path, request.body)
        return 404, error_object(404)

    def _get(self, path: str):
        if path == LISTING:
            if not self.files:
                return 404, error_object(404, "This repository is empty.")
            return 200, self._directory("")
        if path in self.files:
            return 200, self._file_object(path, self.files[path])
        if any(p.startswith(path + "/") for p in self.files):
            return 200, self._directory(path)
        return 404, error_object(404)

    @staticmethod
    def _json_body(body: bytes):
        try:
            value = json.loads(body)
        except ValueError:
            return None
        return value if isinstance(value, dict) else None

    def _put(self, path: str, body: bytes):
        doc = self._json_body(body)
        if doc is None:
            return 400, error_object(400)
        message, content, sha = doc.get("message"), doc.get("content"), doc.get("sha")
        if not isinstance(message, str) or not message:
            return 422, error_object(422, "Invalid request.\n\n\"message\" wasn't supplied.")
        if not isinstance(content, str):
            return 422, error_object(422, "Invalid request.\n\n\"content\" wasn't supplied.")
        try:
            data = base64.b64decode(content.replace("\n", ""), validate=True)
        except ValueError:
            return 422, error_object(422, "content is not valid Base64")
        if path == LISTING or any(p.startswith(path + "/") for p in self.files):
            return 422, error_object(422, "Invalid request.\n\nPath is a directory.")
        existing = self.files.get(path)
        if existing is not None:
            if not sha:
                return 422, error_object(422, "Invalid request.\n\n\"sha\" wasn't supplied.")
            if sha != blob_sha(existing):
                return 409, error_object(409, f"{path} does not match {sha}")
        self.files[path] = data
        commit = self._commit("PUT", path, message)
        return (200 if existing is not None else 201), {
            "content": self._file_entry(path, data), "commit": commit}

    def _delete(self, path: str, body: bytes):
        existing = self.files.get(path)
        if existing is None:
            return 404, error_object(404)
        doc = self._json_body(body)
        if doc is None:
            return 400, error_object(400)
        message, sha = doc.get("message"), doc.get("sha")
        if not isinstance(message, str) or not message:
            return 422, error_object(422, "Invalid request.\n\n\"message\" wasn't supplied.")
        if not sha:
            return 422, error_object(422, "Invalid request.\n\n\"sha\" wasn't supplied.")
        if sha != blob_sha(existing):
            return 409, error_object(409, f"{path} does not match {sha}")
        del self.files[path]
        return 200, {"content": None, "commit": self._commit("DELETE", path, message)}


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, fake: FakeGitHub):
        self.fake = fake
        super().__init__(("127.0.0.1", 0), _Handler)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # the status line and headers go out in a write of their own, before the body: without
    # TCP_NODELAY each answer would wait for the client's delayed acknowledgement
    disable_nagle_algorithm = True

    def version_string(self):
        return "GitHub.com"

    def setup(self):
        super().setup()
        self.fake: FakeGitHub = self.server.fake
        self.connection_id = self.fake._connection_opened(self.connection)

    def log_message(self, *args):
        pass

    def _read_body(self) -> bytes:
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _decoded_path(self, target: str) -> Optional[str]:
        path = target.split("?", 1)[0]
        base = self.fake.base_path
        if path in (base, base + "/"):
            return LISTING
        if path.startswith(base + "/"):
            return urllib.parse.unquote(path[len(base) + 1:], errors="surrogateescape")
        return None

    def _handle(self):
        body = self._read_body()
        request = Request(self.command, self.path, self._decoded_path(self.path),
                          list(self.headers.items()), body, self.connection_id)
        with self.fake._lock:
            self.fake.requests.append(request)
        if self.fake.on_request is not None:
            self.fake.on_request(request)

        fault = self.fake._fault_for(request)
        if fault is not None and fault.delay:
            time.sleep(fault.delay)
        if fault is not None and fault.drop:
            self.close_connection = True
            return
        if fault is not None and fault.malformed:
            status, payload = fault.status or 200, MALFORMED_JSON
        elif fault is not None and fault.status is not None:
            status = fault.status
            payload = fault.body if fault.body is not None else error_object(status)
        else:
            status, payload = self.fake.answer(request)
        if isinstance(payload, str):
            payload = payload.encode("utf-8", "surrogateescape")
        elif not isinstance(payload, (bytes, bytearray)):
            payload = json.dumps(payload, ensure_ascii=False, separators=(",", ":")).encode(
                "utf-8", "surrogateescape")
        self._send(request, status, bytes(payload), cut=fault is not None and fault.cut)

    def _send(self, request: Request, status: int, payload: bytes, cut: bool):
        accepted = [t.split(";")[0].strip().lower()
                    for v in request.header("Accept-Encoding") for t in v.split(",")]
        if "gzip" in accepted and payload:
            payload = self.fake._gzip(payload)
            request.gzipped = True
        request.status = status
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Vary", "Accept-Encoding")
            if request.gzipped:
                self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if cut:
                self.wfile.write(payload[:len(payload) // 2])
                self.close_connection = True
            else:
                self.wfile.write(payload)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_PUT = do_DELETE = do_POST = do_PATCH = _handle
