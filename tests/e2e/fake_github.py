"""A fake of GitHub's REST contents API and of its Git trees API, as far as vesk uses them, for the
end-to-end tests and the benchmarks. It runs on 127.0.0.1 in a thread of the calling process.

It answers like GitHub: HTTP/1.1 with keep-alive and a Content-Length on every answer, bearer-token
authentication, file objects with the base64 content wrapped every 60 characters and git blob shas,
the 1 MB inline limit ("encoding": "none"; the raw media type, Accept: application/vnd.github.raw or
.raw+json, gives the bytes of files up to 100 MB, and larger ones are refused with 403 "too_large"),
GET of the repository itself (404, like every other request for it, once `hidden`: a token that
cannot see it), directory listings cut to their first 1,000 entries, 422
for a missing sha, 409 for a wrong one, gzip when the client asks for it, and the x-ratelimit-*
headers on every answer. GET .../git/trees/HEAD (or a branch name or a tree sha; ?recursive=1 too)
answers the git tree with real git object ids. It records every request with its raw bytes and
the connection it came on, keeps a commit log, and injects faults (an error status, extra answer
headers, a body cut short, malformed JSON, a delay, a dropped connection) into chosen requests.
GitHub's rate limits come as faults (primary_limit(), secondary_limit()) or for real (limit_rate()).

Every JSON answer of the contents and trees APIs (a listing, a file object, a tree) carries a weak
ETag; a request whose If-None-Match names it is answered 304 without a body and, as GitHub does, not
counted against the rate limit.

An empty repository (`committed` false: never seeded nor written) answers as GitHub's does before
its first commit: every contents
GET 404 "This repository is empty.", the trees 409 "Git Repository is empty.", the tarball 404; a
PUT creates its first file.

GET .../tarball/HEAD (or .../tarball/main) answers 302 with a Location on a second server, standing
for codeload.github.com, whose URL carries a short-lived token of its own (?token=...); that host
refuses a request without a valid token (404) and serves the repository's archive as GitHub does: a
gzip'd pax tar, a pax global header whose comment is the commit's id, everything below one top
folder OWNER-REPO-<7 hex>/, directories as entries of their own, files 0644, streamed in chunks (or
with a Content-Length, archive_content_length). It records its requests in archive_requests; faults
on the path ARCHIVE apply there. Tests add hostile entries (archive_extra, ArchiveMember), leave
repository files out of the archive (archive_leave_out), and seed large files that are generated as
they are sent (seed_large), so an answer never holds them in memory.

    fake.seed_large("aaa.bin", 64 << 20)
    fake.archive_extra = [ArchiveMember("todo.md", type=tarfile.SYMTYPE, linkname="x.md")]
    fake.archive_leave_out = {"todo.md"}
    fake.fail("GET", ARCHIVE, cut=True)               # the archive breaks off halfway
    fake.fail("GET", TARBALL, status=500)             # the API does not redirect

    fake = FakeGitHub(); fake.start()
    fake.seed("todo.md", b"# todo\\n")
    fake.fail("PUT", "todo.md", status=500)          # the next PUT of todo.md answers 500
    fake.fail("GET", "todo.md", status=429, headers={"Retry-After": "1"})
    fake.fail("GET", TREES, **primary_limit(reset_in=2))
    ... run vesk with GIT_API = fake.api_url ...
    fake.requests, fake.sent("GET", TREES), fake.commits, fake.read("todo.md")
    fake.stop()
"""

import base64
import email.utils
import fnmatch
import gzip
import hashlib
import http.server
import itertools
import json
import math
import random
import secrets
import socket
import struct
import tarfile
import threading
import time
import urllib.parse
import uuid
import zlib
from dataclasses import dataclass, field
from typing import Callable, Optional

from request_body import read_request_body

DOCS_URL = "https://docs.github.com/rest/repos/contents"
TREES_DOCS_URL = "https://docs.github.com/rest/git/trees#get-a-tree"
RATE_DOCS_URL = "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api"
SECONDARY_DOCS_URL = RATE_DOCS_URL + "#about-secondary-rate-limits"
INLINE_LIMIT = 1024 * 1024  # GitHub inlines the content of files up to 1 MB only
LISTING_LIMIT = 1000  # the contents API lists the first 1,000 entries of a directory, no more
TREE_LIMIT = 100_000  # the entries of one trees answer; past it "truncated" is true
LISTING = ""  # the decoded path of the listing request (GIT_API itself)
STORE_KEY = ".vesk-key.age"  # an encrypted store's wrapped key
TREES = "git/trees/HEAD"  # the path recorded for GET /repos/OWNER/REPO/git/trees/HEAD
BRANCH = "main"
TARBALL = "tarball/HEAD"  # the path recorded for GET /repos/OWNER/REPO/tarball/HEAD
REPOSITORY = "<repository>"  # the path recorded for GET /repos/OWNER/REPO itself
REPO_DOCS_URL = "https://docs.github.com/rest/repos/repos#get-a-repository"
RAW_LIMIT = 100 * 1024 * 1024  # the contents API gives no file larger than 100 MB
# The media types that ask the contents API for a file's bytes as they are.
RAW_MEDIA_TYPES = ("application/vnd.github.raw", "application/vnd.github.raw+json",
                   "application/vnd.github.v3.raw")
ARCHIVE = "archive"  # the path recorded for every request to the archive host
ARCHIVE_TOKEN_LIFETIME = 300  # seconds an archive URL's token is valid, as GitHub's five minutes
MALFORMED_JSON = b'{"content": "aGk=", '
USER_ID = 1234567  # the user the token belongs to, as GitHub's rate-limit messages name it
RATE_LIMIT = 5000  # authenticated requests an hour, per user
ANONYMOUS_RATE_LIMIT = 60  # unauthenticated requests an hour, per address
RATE_HEADERS = ("x-ratelimit-limit", "x-ratelimit-remaining", "x-ratelimit-reset",
                "x-ratelimit-used", "x-ratelimit-resource")  # on every answer, in this order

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


class LargeFile:
    """A large file's content that is never held whole: `size` bytes made of one pseudo-random
    block, repeated (incompressible, as pictures or zip files are). Stands in for bytes in the
    fake's files; len() and blob_sha() work on it, chunks() gives its bytes."""

    BLOCK = 1 << 20

    def __init__(self, name: str, size: int):
        self.size = size
        self._block = random.Random(name).randbytes(min(size, self.BLOCK))
        self._sha = None

    def __len__(self):
        return self.size

    def chunks(self):
        left = self.size
        while left > 0:
            piece = memoryview(self._block)[:min(left, len(self._block))]
            left -= len(piece)
            yield piece

    @property
    def sha(self) -> str:
        if self._sha is None:
            digest = hashlib.sha1(b"blob %d\0" % self.size)
            for piece in self.chunks():
                digest.update(piece)
            self._sha = digest.hexdigest()
        return self._sha


def blob_sha(data) -> str:
    """The git blob id of a file's content, which GitHub gives as the file's "sha"."""
    if isinstance(data, LargeFile):
        return data.sha
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


@dataclass
class ArchiveMember:
    """An entry added to the archive the fake serves (before the repository's files): `name` is
    below the top folder, or the entry's whole path when `raw` (for "../x.md", "/x.md", another
    top folder). `type` is a tarfile type (SYMTYPE, LNKTYPE, CHRTYPE, FIFOTYPE, ...); a hard link's
    `linkname` is below the top folder too unless `raw`."""
    name: str
    data: bytes = b""
    type: bytes = tarfile.REGTYPE
    linkname: str = ""
    raw: bool = False


def github_base64(data: bytes) -> str:
    """Base64 as GitHub's contents API writes it: a line feed after every 60 characters and after
    the last line."""
    text = base64.b64encode(data).decode("ascii")
    if not text:
        return ""
    return "".join(text[i:i + 60] + "\n" for i in range(0, len(text), 60))


def error_object(status: int, message: Optional[str] = None, docs: str = DOCS_URL) -> dict:
    return {
        "message": message if message is not None else DEFAULT_MESSAGES.get(status, "Error"),
        "documentation_url": docs,
        "status": str(status),
    }


def epoch_in(seconds: int) -> Callable[[], str]:
    """A header value worked out when the answer goes out: the whole epoch second `seconds` after
    the current one, so between seconds - 1 and seconds ahead (as x-ratelimit-reset gives it)."""
    return lambda: str(int(time.time()) + seconds)


def http_date_in(seconds: int) -> Callable[[], str]:
    """Likewise, as an HTTP date (the other form of Retry-After)."""
    return lambda: email.utils.formatdate(int(time.time()) + seconds, usegmt=True)


def _support_hint() -> str:
    request_id = uuid.uuid4().hex[:20].upper()
    stamp = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    return (f"If you reach out to GitHub Support for help, please include the request ID "
            f"{request_id[:4]}:{request_id[4:10]}:{request_id[10:]} and timestamp {stamp}.")


def primary_limit(reset_in: Optional[int] = 2, reset_at: Optional[int] = None, status: int = 403,
                  limit: int = RATE_LIMIT) -> dict:
    """The settings of a fault that answers as GitHub does once the hourly (primary) rate limit is
    used up: `status` 403 or 429, GitHub's message, x-ratelimit-remaining 0 and x-ratelimit-reset
    at the epoch second `reset_at`, else `reset_in` seconds after the answer (see epoch_in)."""
    reset = str(reset_at) if reset_at is not None else epoch_in(reset_in)
    return dict(status=status, body=error_object(
        status, f"API rate limit exceeded for user ID {USER_ID}. {_support_hint()}", RATE_DOCS_URL),
        headers={"x-ratelimit-limit": str(limit), "x-ratelimit-remaining": "0",
                 "x-ratelimit-reset": reset, "x-ratelimit-used": str(limit),
                 "x-ratelimit-resource": "core"})


def secondary_limit(retry_after=1, status: int = 403) -> dict:
    """The settings of a fault that answers as GitHub does when a secondary rate limit (too many
    requests at once or too fast) is hit: `status` 403 or 429, GitHub's message, and a retry-after
    header of `retry_after` (seconds, or a callable such as http_date_in(2); None: no header). The
    x-ratelimit-* headers are the usual ones, with requests remaining."""
    headers = {} if retry_after is None else {"retry-after": retry_after if callable(retry_after)
                                              else str(retry_after)}
    return dict(status=status, headers=headers, body=error_object(
        status, "You have exceeded a secondary rate limit. Please wait a few minutes before you "
        f"try again. {_support_hint()}", SECONDARY_DOCS_URL))


@dataclass
class Request:
    """One request as the fake received it."""
    method: str
    raw_path: str  # the request target as sent, escapes included
    # the decoded file path below .../contents, LISTING for the listing; "git/trees/" and the
    # decoded tree name for the trees API (TREES for .../git/trees/HEAD); None for other URLs
    path: Optional[str]
    headers: list  # (name, value) pairs in the order sent, duplicates kept
    body: bytes
    connection: int  # numbers the TCP connections in the order they were accepted
    api: str = "contents"  # "contents", "trees", or "" for other URLs
    query: str = ""  # the request target's query, undecoded
    time: float = 0.0  # when it arrived (time.time())
    status: int = 0  # the status answered; 0 when the fake sent no answer
    gzipped: bool = False  # whether the answer's body was gzip-compressed
    answer_headers: list = field(default_factory=list)  # (name, value) pairs of the answer
    sent_bytes: int = 0  # the archive host: how many bytes of the archive went out

    def header(self, name: str) -> list:
        """Every value sent for the header `name` (case-insensitive), in order."""
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def answer_header(self, name: str) -> Optional[str]:
        """The value the fake answered for the header `name` (case-insensitive), or None."""
        return next((v for k, v in self.answer_headers if k.lower() == name.lower()), None)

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
    garble: bool = False  # the archive host: the archive's bytes from the middle on are garbage
    # headers added to the answer, replacing the usual ones of the same name; a value may be a
    # callable, called when the answer goes out (epoch_in, http_date_in); None leaves it out
    headers: Optional[dict] = None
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


class _RateWindow:
    """GitHub's count of one caller's requests: `limit` per window, the window starting with the
    first request after the last one ended and ending at a whole epoch second (the reset)."""

    def __init__(self, limit: int, seconds: float):
        self.limit = limit
        self.seconds = seconds
        self.used = 0
        self.reset = 0

    def take(self, now: float, enforced: bool) -> bool:
        """Counts one request; whether it is over the limit (only when `enforced`: otherwise a
        used-up window is followed by a new one, so the fake never runs out)."""
        if now >= self.reset or (self.used >= self.limit and not enforced):
            self.used, self.reset = 0, math.ceil(now + self.seconds)
        if self.used >= self.limit:
            return True
        self.used += 1
        return False

    def headers(self) -> list:
        values = (self.limit, self.limit - self.used, self.reset, self.used, "core")
        return [(name, str(value)) for name, value in zip(RATE_HEADERS, values)]


class FakeGitHub:
    def __init__(self, token="test-token-1234", owner="alice", repo="notes",
                 inline_limit=INLINE_LIMIT):
        self.token = token
        self.owner = owner
        self.repo = repo
        self.inline_limit = inline_limit
        self.listing_limit = LISTING_LIMIT
        self.tree_limit = TREE_LIMIT
        self.rate = _RateWindow(RATE_LIMIT, 3600)  # the token's requests
        self.anonymous_rate = _RateWindow(ANONYMOUS_RATE_LIMIT, 3600)  # the others
        self.rate_limit_status = 0  # the status once the limit is used up; 0: not enforced
        # the token cannot see the repository (a private one without access, a wrong owner or
        # name): GitHub then answers every request for it 404, the repository's own GET included
        self.hidden = False
        self.files: dict = {}  # path -> bytes
        # whether the repository has a commit: one whose files were all deleted since is not
        # empty for GitHub (its tree is the empty tree), one that never had any is
        self.committed = False
        self.requests: list = []
        # GETs of the store's key (.vesk-key.age), by which a command learns whether the store is
        # encrypted: answered as any request, but kept apart, so that `requests` and
        # `on_request` see the notes' requests alone.
        self.key_requests: list = []
        self.commits: list = []
        self.faults: list = []
        self.on_request: Optional[Callable[[Request], None]] = None  # called before answering
        self.on_key_request: Optional[Callable[[Request], None]] = None  # likewise, for the key
        self.archive_requests: list = []  # the requests to the archive host
        self.archive_extra: list = []  # ArchiveMembers put into the archive before the files
        self.archive_leave_out: set = set()  # repository files the archive does not hold
        self.archive_content_length = False  # send the archive with a Content-Length, not chunked
        self.commit_time = 1_700_000_000  # the entries' modification time in the archive
        self.archive_connections_opened = 0
        # the port the redirect names for the archive host, when something (a latency proxy of
        # the benchmarks) stands before it; None: the archive host's own
        self.archive_redirect_port: Optional[int] = None
        self._archive_tokens: dict = {}  # token -> when it expires
        self._archive_server = None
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
        self._archive_server = _Server(self, _ArchiveHandler)
        threading.Thread(target=self._archive_server.serve_forever,
                         kwargs={"poll_interval": 0.05}, daemon=True).start()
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
        self._archive_server.shutdown()
        self._archive_server.server_close()
        self._archive_server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def archive_port(self) -> int:
        """The port of the archive host (codeload.github.com's stand-in)."""
        return self._archive_server.server_address[1]

    @property
    def repo_path(self) -> str:
        return f"/repos/{self.owner}/{self.repo}"

    @property
    def base_path(self) -> str:
        return f"{self.repo_path}/contents"

    @property
    def trees_path(self) -> str:
        """The URL path of the top-level tree, GIT_API with "/contents" replaced."""
        return f"{self.repo_path}/git/trees/HEAD"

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
            self.committed = True
        return blob_sha(data)

    def seed_large(self, path: str, size: int) -> str:
        """Puts a large file (a LargeFile, generated as it is sent) into the repository; gives its
        sha."""
        large = LargeFile(path, size)
        with self._lock:
            self.files[path] = large
            self.committed = True
        return large.sha

    def read(self, path: str) -> Optional[bytes]:
        with self._lock:
            return self.files.get(path)

    def tree_sha(self, path: str) -> str:
        """The git object id of a folder's tree ("" for the top level)."""
        with self._lock:
            return self._tree_shas()[path]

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

    def limit_rate(self, limit: int, window: float = 3600, status: int = 403):
        """Enforces GitHub's primary rate limit from the next request on: `limit` requests with the
        token per window of `window` seconds; past them, until the window's reset, every request
        is answered `status` (403 or 429) with GitHub's message and x-ratelimit-remaining 0.
        Faults still come first."""
        with self._lock:
            self.rate = _RateWindow(limit, window)
            self.rate_limit_status = status

    def sent(self, method: Optional[str] = None, path: Optional[str] = None) -> list:
        """The requests with this method (None: any) and decoded path (None: any), in order."""
        with self._lock:
            return [r for r in self.requests if (method is None or r.method == method)
                    and (path is None or r.path == path)]

    def clear_log(self):
        with self._lock:
            self.requests.clear()
            self.key_requests.clear()
            self.archive_requests.clear()
            self.archive_connections_opened = 0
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
        git = self._git_url("blobs", sha)
        return {
            "name": path.rsplit("/", 1)[-1], "path": path, "sha": sha, "size": len(data),
            "url": url, "html_url": html, "git_url": git,
            "download_url": f"https://raw.githubusercontent.com/{self.owner}/{self.repo}/main/{path}",
            "type": "file", "_links": {"self": url, "git": git, "html": html},
        }

    def _dir_entry(self, path: str, sha: str) -> dict:
        url = self._url_of(path)
        html = f"https://github.com/{self.owner}/{self.repo}/tree/main/{path}"
        git = self._git_url("trees", sha)
        return {
            "name": path.rsplit("/", 1)[-1], "path": path, "sha": sha, "size": 0, "url": url,
            "html_url": html, "git_url": git, "download_url": None, "type": "dir",
            "_links": {"self": url, "git": git, "html": html},
        }

    def _children(self, prefix: str) -> list:
        return _children_of(self.files, prefix)

    def _directory(self, prefix: str) -> list:
        """The entries of one directory ("" for the top level), in git's order, cut to the first
        `listing_limit` as GitHub does."""
        start = prefix + "/" if prefix else ""
        children = self._children(prefix)[:self.listing_limit]
        shas = self._tree_shas() if any(is_dir for _, is_dir in children) else {}
        entries = []
        for name, is_dir in children:
            full = start + name
            entries.append(self._dir_entry(full, shas[full]) if is_dir else
                           self._file_entry(full, self.files[full]))
        return entries

    def _tree_shas(self) -> dict:
        """The git object id of every directory's tree, by path ("" for the top level)."""
        shas = {}

        def tree(prefix: str) -> str:
            start = prefix + "/" if prefix else ""
            body = b""
            for name, is_dir in self._children(prefix):
                sha = tree(start + name) if is_dir else blob_sha(self.files[start + name])
                mode = b"40000" if is_dir else b"100644"
                name_bytes = name.encode("utf-8", "surrogateescape")
                body += mode + b" " + name_bytes + b"\0" + bytes.fromhex(sha)
            shas[prefix] = hashlib.sha1(b"tree %d\0" % len(body) + body).hexdigest()
            return shas[prefix]

        tree("")
        return shas

    def _git_url(self, kind: str, sha: str) -> str:
        return f"http://127.0.0.1:{self.port}{self.repo_path}/git/{kind}/{sha}"

    def _tree(self, name: str, recursive: bool):
        """The answer to GET .../git/trees/NAME: NAME is HEAD, the branch or a tree's sha."""
        if not self.committed:
            return 409, error_object(409, "Git Repository is empty.", TREES_DOCS_URL)
        shas = self._tree_shas()
        if name in ("HEAD", BRANCH, "heads/" + BRANCH, "refs/heads/" + BRANCH):
            prefix = ""
        else:
            prefix = next((p for p, sha in shas.items() if sha == name), None)
            if prefix is None:
                return 404, error_object(404, docs=TREES_DOCS_URL)
        entries = []

        def walk(directory: str, relative: str):
            for child, is_dir in self._children(directory):
                full = f"{directory}/{child}" if directory else child
                path = f"{relative}/{child}" if relative else child
                if is_dir:
                    entries.append({"path": path, "mode": "040000", "type": "tree",
                                    "sha": shas[full], "url": self._git_url("trees", shas[full])})
                    if recursive:
                        walk(full, path)
                else:
                    data = self.files[full]
                    sha = blob_sha(data)
                    entries.append({"path": path, "mode": "100644", "type": "blob", "sha": sha,
                                    "size": len(data), "url": self._git_url("blobs", sha)})

        walk(prefix, "")
        return 200, {"sha": shas[prefix], "url": self._git_url("trees", shas[prefix]),
                     "tree": entries[:self.tree_limit], "truncated": len(entries) > self.tree_limit}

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
        self.committed = True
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
        if self.hidden:
            return 404, error_object(404, docs=REPO_DOCS_URL if request.api == "repository"
                                     else DOCS_URL)
        with self._lock:
            if request.api == "repository":
                if request.method != "GET":
                    return 404, error_object(404, docs=REPO_DOCS_URL)
                return 200, self._repository()
            if request.api == "tarball":
                return self._tarball(request)
            if request.api == "trees":
                if request.method != "GET":
                    return 404, error_object(404, docs=TREES_DOCS_URL)
                recursive = any(k == "recursive" for k, _ in
                                urllib.parse.parse_qsl(request.query, keep_blank_values=True))
                return self._tree(request.path[len("git/trees/"):], recursive)
            if request.method == "GET":
                return self._get(request.path, raw=_asks_raw(request))
            if request.method == "PUT":
                return self._put(request.path, request.body)
            if request.method == "DELETE":
                return self._delete(request.path, request.body)
        return 404, error_object(404)

    # ---- the repository archive ---------------------------------------------------------

    def commit_sha(self) -> str:
        """The id of the commit the archive is made of (one per repository state)."""
        with self._lock:
            tree = self._tree_shas()[""] if self.files else "0" * 40
        return hashlib.sha1(f"commit {tree}".encode()).hexdigest()

    def archive_top_folder(self) -> str:
        return f"{self.owner}-{self.repo}-{self.commit_sha()[:7]}"

    def _tarball(self, request: Request):
        ref = request.path[len("tarball/"):]
        if request.method != "GET" or ref not in ("HEAD", BRANCH, "heads/" + BRANCH,
                                                  "refs/heads/" + BRANCH) or not self.committed:
            return 404, error_object(404, docs=DOCS_URL)
        token = secrets.token_hex(16)
        self._archive_tokens[token] = time.time() + ARCHIVE_TOKEN_LIFETIME
        port = self.archive_redirect_port or self.archive_port
        location = (f"http://127.0.0.1:{port}/{self.owner}/{self.repo}"
                    f"/legacy.tar.gz/refs/heads/{BRANCH}?token={token}")
        return 302, b"", {"Location": location, "Content-Type": "text/html;charset=utf-8"}

    def archive_token_valid(self, token: str) -> bool:
        with self._lock:
            return self._archive_tokens.get(token, 0) > time.time()

    def write_archive(self, out: Callable[[bytes], None]):
        """Writes the repository's archive, gzip'd, to `out` piece by piece, as git archive would
        make it for GitHub: the pax global header, the top folder, the extra members, then every
        directory and file depth-first in git's order."""
        with self._lock:
            files = dict(self.files)
            extra = list(self.archive_extra)
            leave_out = set(self.archive_leave_out)
        commit = self.commit_sha()
        top = f"{self.owner}-{self.repo}-{commit[:7]}"
        gz = _GzipWriter(out, self.commit_time)
        gz.write(tarfile.TarInfo.create_pax_global_header({"comment": commit}))
        gz.write(self._tar_header(top + "/", tarfile.DIRTYPE))
        for member in extra:
            path = member.name if member.raw else f"{top}/{member.name}"
            link = member.linkname
            if member.type == tarfile.LNKTYPE and not member.raw:
                link = f"{top}/{link}"
            gz.write(self._tar_header(path, member.type, len(member.data), link))
            gz.write(member.data + _tar_padding(len(member.data)))

        def walk(prefix: str):
            start = prefix + "/" if prefix else ""
            for name, is_dir in _children_of(files, prefix):
                path = start + name
                if is_dir:
                    gz.write(self._tar_header(f"{top}/{path}/", tarfile.DIRTYPE))
                    walk(path)
                    continue
                if path in leave_out:
                    continue
                data = files[path]
                gz.write(self._tar_header(f"{top}/{path}", tarfile.REGTYPE, len(data)))
                if isinstance(data, LargeFile):
                    for piece in data.chunks():
                        gz.write_stored(piece)
                else:
                    gz.write(data)
                gz.write(_tar_padding(len(data)))

        walk("")
        # the end of the archive: two zero blocks, then zeros to a whole record, as tar writes
        written = gz.size + 2 * tarfile.BLOCKSIZE
        gz.write(bytes(2 * tarfile.BLOCKSIZE + (-written) % tarfile.RECORDSIZE))
        gz.close()

    def archive_bytes(self) -> bytes:
        """The whole archive in memory (for small repositories and tests)."""
        pieces = []
        self.write_archive(pieces.append)
        return b"".join(pieces)

    def _tar_header(self, path: str, kind: bytes, size: int = 0, link: str = "") -> bytes:
        info = tarfile.TarInfo(path)
        info.type = kind
        info.size = size if kind == tarfile.REGTYPE else 0
        info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
        info.mtime = self.commit_time
        info.linkname = link
        info.uname = info.gname = "root"
        if kind in (tarfile.CHRTYPE, tarfile.BLKTYPE):
            info.devmajor, info.devminor = 1, 3
        return info.tobuf(tarfile.PAX_FORMAT, "utf-8", "surrogateescape")

    def _repository(self) -> dict:
        """The repository object of GET /repos/OWNER/REPO, with the members a client looks at."""
        url = f"http://127.0.0.1:{self.port}{self.repo_path}"
        return {
            "id": 123456789, "node_id": "R_kgDOHdN1xQ", "name": self.repo,
            "full_name": f"{self.owner}/{self.repo}", "private": True,
            "owner": {"login": self.owner, "id": USER_ID, "type": "User"},
            "html_url": f"https://github.com/{self.owner}/{self.repo}", "url": url,
            "contents_url": url + "/contents/{+path}", "default_branch": BRANCH,
            "visibility": "private", "archived": False, "disabled": False,
            "permissions": {"admin": True, "maintain": True, "push": True, "triage": True,
                            "pull": True},
        }

    def _get(self, path: str, raw: bool = False):
        if not self.committed:  # GitHub says so for every path
            return 404, error_object(404, "This repository is empty.")
        if path == LISTING:
            return 200, self._directory("")
        if path in self.files:
            data = self.files[path]
            if len(data) > RAW_LIMIT:
                return 403, {
                    "message": "This API returns blobs up to 100 MB in size. The requested blob is "
                               "too large to fetch via the API, but you can always clone the "
                               "repository via Git to obtain it.",
                    "errors": [{"resource": "Blob", "field": "data", "code": "too_large"}],
                    "documentation_url": DOCS_URL, "status": "403"}
            if raw:
                return 200, data, {"Content-Type": "application/vnd.github.raw; charset=utf-8",
                                   "x-github-media-type": "github.v3; param=raw"}
            return 200, self._file_object(path, data)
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


def _children_of(files: dict, prefix: str) -> list:
    """The (name, is_directory) pairs of one directory ("" for the top level) in git's order: by
    the bytes of the name, a directory's name compared with a "/" after it."""
    names = {}
    start = prefix + "/" if prefix else ""
    for path in files:
        if not path.startswith(start):
            continue
        first, slash, _ = path[len(start):].partition("/")
        names[first] = names.get(first, False) or bool(slash)
    return sorted(names.items(), key=lambda item: item[0].encode("utf-8", "surrogateescape")
                  + (b"/" if item[1] else b""))


def _asks_raw(request: Request) -> bool:
    """Whether a request's Accept header asks for the raw media type."""
    types = [t.split(";")[0].strip().lower() for v in request.header("Accept") for t in v.split(",")]
    return any(t in RAW_MEDIA_TYPES for t in types)


def _tar_padding(size: int) -> bytes:
    return bytes(-size % tarfile.BLOCKSIZE)


def _encoded(payload) -> bytes:
    """An answer's body as bytes: JSON values as GitHub writes them, text as UTF-8."""
    if isinstance(payload, str):
        return payload.encode("utf-8", "surrogateescape")
    if isinstance(payload, (bytes, bytearray)):
        return bytes(payload)
    return json.dumps(payload, ensure_ascii=False, separators=(",", ":")).encode(
        "utf-8", "surrogateescape")


def _weak_etag(body: bytes) -> str:
    """An ETag as GitHub gives its listings: weak, a hash of the body."""
    return 'W/"' + hashlib.sha256(body).hexdigest() + '"'


def _etag_matches(if_none_match: list, etag: str) -> bool:
    """Whether If-None-Match names `etag`, compared weakly (W/ ignored), or is "*"."""
    def opaque(tag: str) -> str:
        tag = tag.strip()
        return tag[2:] if tag.startswith("W/") else tag
    tags = [t for value in if_none_match for t in value.split(",") if t.strip()]
    return any(t.strip() == "*" or opaque(t) == opaque(etag) for t in tags)


class _GzipWriter:
    """One gzip member written piece by piece to `out`. write() deflates (level 6, as git archive
    does); write_stored() sends its bytes as stored deflate blocks, which costs no compression
    time for large incompressible files. The deflate stream starts afresh after stored blocks, so
    nothing refers back across them."""

    def __init__(self, out: Callable[[bytes], None], mtime: int):
        self._out = out
        self._deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
        self._crc = 0
        self.size = 0
        out(b"\x1f\x8b\x08\x00" + struct.pack("<I", mtime) + b"\x00\x03")

    def _take(self, data):
        self._crc = zlib.crc32(data, self._crc)
        self.size += len(data)

    def write(self, data: bytes):
        self._take(data)
        compressed = self._deflate.compress(data)
        if compressed:
            self._out(compressed)

    def write_stored(self, data):
        self._take(data)
        self._out(self._deflate.flush(zlib.Z_SYNC_FLUSH))
        self._deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
        view = memoryview(data)
        for start in range(0, len(view), 0xFFFF):
            piece = view[start:start + 0xFFFF]
            self._out(b"\x00" + struct.pack("<HH", len(piece), len(piece) ^ 0xFFFF) + piece)

    def close(self):
        self._out(self._deflate.flush(zlib.Z_FINISH)
                  + struct.pack("<II", self._crc, self.size & 0xFFFFFFFF))


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, fake: FakeGitHub, handler=None):
        self.fake = fake
        super().__init__(("127.0.0.1", 0), handler or _Handler)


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
        return read_request_body(self)[0] or b""
    def _decoded_path(self, target: str):
        """(api, path) of a request target; see Request."""
        path = target.split("?", 1)[0]
        base = self.fake.base_path
        trees = self.fake.repo_path + "/git/trees/"
        tarball = self.fake.repo_path + "/tarball/"
        if path in (self.fake.repo_path, self.fake.repo_path + "/"):
            return "repository", REPOSITORY
        if path.startswith(tarball) and len(path) > len(tarball):
            return "tarball", "tarball/" + urllib.parse.unquote(path[len(tarball):],
                                                                errors="surrogateescape")
        if path in (base, base + "/"):
            return "contents", LISTING
        if path.startswith(base + "/"):
            return "contents", urllib.parse.unquote(path[len(base) + 1:], errors="surrogateescape")
        if path.startswith(trees) and len(path) > len(trees):
            return "trees", "git/trees/" + urllib.parse.unquote(path[len(trees):],
                                                                errors="surrogateescape")
        return "", None

    def _handle(self):
        body = self._read_body()
        api, path = self._decoded_path(self.path)
        request = Request(self.command, self.path, path, list(self.headers.items()), body,
                          self.connection_id, api=api, query=self.path.partition("?")[2],
                          time=time.time())
        key_probe = api == "contents" and path == STORE_KEY
        with self.fake._lock:
            (self.fake.key_requests if key_probe else self.fake.requests).append(request)
        hook = self.fake.on_key_request if key_probe else self.fake.on_request
        if hook is not None:
            hook(request)

        fault = self.fake._fault_for(request)
        if fault is not None and fault.delay:
            time.sleep(fault.delay)
        if fault is not None and fault.drop:
            self.close_connection = True
            return
        answered, etag = None, None
        normal = fault is None or (not fault.malformed and fault.status is None)
        if normal and request.method == "GET" and request.api in ("trees", "contents"):
            answered = self.fake.answer(request)
            if answered[0] == 200 and isinstance(answered[1], (dict, list)):
                etag = _weak_etag(_encoded(answered[1]))
                if _etag_matches(request.header("If-None-Match"), etag):
                    # not counted against the rate limit, as GitHub does not count it
                    with self.fake._lock:
                        rate_headers = self.fake.rate.headers()
                    self._send(request, 304, b"", cut=False, headers=rate_headers + [
                        ("ETag", etag), ("x-github-request-id", uuid.uuid4().hex[:20].upper())])
                    return
        over_limit, rate_headers = self._count(request)
        extra = dict(fault.headers or {}) if fault is not None else {}
        if etag is not None:
            extra = {"ETag": etag, **extra}
        if fault is not None and fault.malformed:
            status, payload = fault.status or 200, MALFORMED_JSON
        elif fault is not None and fault.status is not None:
            status = fault.status
            payload = fault.body if fault.body is not None else error_object(status)
        elif over_limit:
            status = self.fake.rate_limit_status
            payload = error_object(status, f"API rate limit exceeded for user ID {USER_ID}. "
                                   f"{_support_hint()}", RATE_DOCS_URL)
        else:
            status, payload, *own = answered or self.fake.answer(request)
            extra = {**(own[0] if own else {}), **extra}
        headers = rate_headers + [("x-github-request-id", uuid.uuid4().hex[:20].upper())]
        lowered = {name.lower() for name in extra}
        headers = [(k, v) for k, v in headers if k.lower() not in lowered]
        headers += [(k, str(v() if callable(v) else v)) for k, v in extra.items() if v is not None]
        if isinstance(payload, LargeFile):
            self._send_large(request, status, payload, headers)
            return
        self._send(request, status, bytes(_encoded(payload)), cut=fault is not None and fault.cut,
                   headers=headers)

    def _send_large(self, request: Request, status: int, data: LargeFile, headers: list):
        """A large file's raw bytes, generated as they go out, never held whole."""
        headers = list(headers) + [("Vary", "Accept-Encoding"), ("Content-Length", str(len(data)))]
        self._answer(request, status, headers, data.chunks())

    def _count(self, request: Request):
        """Counts the request against its caller's rate limit: (over the limit, x-ratelimit-*
        headers of the answer)."""
        fake = self.fake
        with fake._lock:
            if request.header("Authorization") == [f"Bearer {fake.token}"]:
                over = fake.rate.take(request.time, enforced=bool(fake.rate_limit_status))
                return over, fake.rate.headers()
            fake.anonymous_rate.take(request.time, enforced=False)
            return False, fake.anonymous_rate.headers()

    def _send(self, request: Request, status: int, payload: bytes, cut: bool, headers=()):
        accepted = [t.split(";")[0].strip().lower()
                    for v in request.header("Accept-Encoding") for t in v.split(",")]
        if "gzip" in accepted and payload:
            payload = self.fake._gzip(payload)
            request.gzipped = True
        own = {name.lower() for name, _ in headers}
        usual = [("Content-Type", "application/json; charset=utf-8"), ("Vary", "Accept-Encoding")]
        if status == 304:  # no body, so nothing about one
            usual = usual[1:]
        headers = [(k, v) for k, v in usual if k.lower() not in own] + list(headers)
        if request.gzipped:
            headers.append(("Content-Encoding", "gzip"))
        if status != 304:
            headers.append(("Content-Length", str(len(payload))))
        self._answer(request, status, headers, [payload[:len(payload) // 2] if cut else payload])
        if cut:
            self.close_connection = True

    def _answer(self, request: Request, status: int, headers: list, pieces):
        """Sends the status, the headers and the body's pieces as they come, and keeps what was
        answered with the request."""
        request.status = status
        request.answer_headers = headers
        try:
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            for piece in pieces:
                self.wfile.write(piece)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_PUT = do_DELETE = do_POST = do_PATCH = _handle


class _ClientGone(Exception):
    """The client closed the connection while the archive was being sent."""


class _ArchiveHandler(http.server.BaseHTTPRequestHandler):
    """The archive host (codeload.github.com's stand-in): serves the repository's archive to a
    request whose URL carries a valid token of the fake's own, 404 to any other."""
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def version_string(self):
        return "GitHub.com"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.fake: FakeGitHub = self.server.fake
        with self.fake._lock:  # numbered apart from the API's connections
            self.fake.archive_connections_opened += 1
            self.fake._sockets.append(self.connection)
            self.connection_id = self.fake.archive_connections_opened

    def do_GET(self):
        fake = self.fake
        target, _, query = self.path.partition("?")
        request = Request(self.command, self.path, ARCHIVE, list(self.headers.items()),
                          read_request_body(self)[0] or b"", self.connection_id, api="archive",
                          query=query, time=time.time())
        with fake._lock:
            fake.archive_requests.append(request)
        if fake.on_request is not None:
            fake.on_request(request)
        fault = fake._fault_for(request)
        if fault is not None and fault.delay:
            time.sleep(fault.delay)
        if fault is not None and fault.drop:
            self.close_connection = True
            return
        extra = [(k, str(v() if callable(v) else v)) for k, v in
                 (fault.headers or {}).items() if v is not None] if fault is not None else []
        tokens = [v for k, v in urllib.parse.parse_qsl(query) if k == "token"]
        expected = f"/{fake.owner}/{fake.repo}/legacy.tar.gz/refs/heads/{BRANCH}"
        if fault is not None and fault.status is not None and fault.status != 200:
            return self._send_whole(request, fault.status, _encoded(fault.body or "Server Error"),
                                    "text/plain; charset=utf-8", extra)
        if target != expected or len(tokens) != 1 or not fake.archive_token_valid(tokens[0]):
            return self._send_whole(request, 404, b"404: Not Found", "text/plain; charset=utf-8",
                                    extra)
        top = fake.archive_top_folder()
        extra = [("Content-Disposition", f"attachment; filename={top}.tar.gz"),
                 ("ETag", f'"{fake.commit_sha()}"')] + extra
        if fault is not None and (fault.body is not None or fault.cut or fault.garble):
            archive = _encoded(fault.body) if fault.body is not None else fake.archive_bytes()
            if fault.garble:
                middle = len(archive) // 2
                archive = archive[:middle] + bytes((b * 7 + 13) & 0xFF for b in archive[middle:])
            return self._send_whole(request, 200, archive, "application/x-gzip", extra,
                                    cut=fault.cut)
        if fake.archive_content_length:
            return self._send_whole(request, 200, fake.archive_bytes(), "application/x-gzip",
                                    extra)
        self._send_chunked(request, extra)

    def _start(self, request: Request, status: int, headers: list):
        request.status = status
        request.answer_headers = headers
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()

    def _send_whole(self, request: Request, status: int, body: bytes, content_type: str,
                    extra: list, cut: bool = False):
        headers = [("Content-Type", content_type)] + extra + [("Content-Length", str(len(body)))]
        try:
            self._start(request, status, headers)
            sent = body[:len(body) // 2] if cut else body
            self.wfile.write(sent)
            request.sent_bytes = len(sent)
        except (BrokenPipeError, ConnectionResetError):
            pass
        if cut:
            self.close_connection = True

    def _send_chunked(self, request: Request, extra: list):
        """Streams the archive as it is made, in chunks; stops when the client hangs up."""
        headers = [("Content-Type", "application/x-gzip")] + extra + [
            ("Transfer-Encoding", "chunked")]
        pending = bytearray()

        def out(data):
            pending.extend(data)
            if len(pending) >= 64 * 1024:
                flush()

        def flush():
            data = bytes(pending)
            pending.clear()
            if not data:
                return
            try:
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            except (BrokenPipeError, ConnectionResetError) as error:
                raise _ClientGone() from error
            request.sent_bytes += len(data)

        try:
            self._start(request, 200, headers)
            self.fake.write_archive(out)
            flush()
            self.wfile.write(b"0\r\n\r\n")
        except (_ClientGone, BrokenPipeError, ConnectionResetError):
            self.close_connection = True
