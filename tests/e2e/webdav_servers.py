"""WebDAV servers for the end-to-end tests and the benchmarks, all on 127.0.0.1:

- ApacheDav: Debian's Apache httpd with mod_dav_fs and basic auth, started as its own instance from a
  generated config; the folder it serves is the URL path /dav.
- RcloneDav: `rclone serve webdav` under the base URL /dav/Koofr, whose hrefs look like Koofr's.
- FakeDav: a small recording server for what the real ones cannot show: it keeps every request as it
  came (method, raw path, headers, body) and answers from a table of canned replies, including error
  statuses and bodies that break off.

The fixtures at the bottom hand out one of each; the Apache instance is shared by a whole test session
and its notes folder is emptied before each test."""

import base64
import contextlib
import hashlib
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

USER = "vesk-user"
PASSWORD = "s3cret:pa=ss"
APACHE_MODULES = pathlib.Path("/usr/lib/apache2/modules")


def free_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_for_port(port: int, proc: subprocess.Popen, describe, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"server exited with status {proc.returncode}: {describe()}")
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 0.2):
            return
        time.sleep(0.05)
    raise RuntimeError(f"server did not listen on port {port}: {describe()}")


def stop_process(proc: subprocess.Popen, sig=signal.SIGTERM):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def configure(home, url, user=USER, password=PASSWORD, path="/notes"):
    """Writes the WebDAV settings file of a test HOME."""
    from conftest import write_config

    write_config(home, f"vesk_URL={url}\nvesk_USER={user}\nvesk_PASS={password}\nvesk_PATH={path}\n")


def unreachable_url() -> str:
    """A WebDAV root URL on a loopback port where nothing listens."""
    return f"http://127.0.0.1:{free_port()}/dav"


def basic_auth(user=USER, password=PASSWORD) -> str:
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


class DiskStore:
    """The server-side folder of a real server, seen from the disk."""

    root: pathlib.Path  # the folder served as the WebDAV root URL
    owner = None  # (uid, gid) that the server's processes run as, when it is not us

    @property
    def notes(self) -> pathlib.Path:
        return self.root / "notes"

    def _own(self, path: pathlib.Path):
        if self.owner is not None:
            os.chown(path, *self.owner)

    def mkdir(self, relative: str) -> pathlib.Path:
        """Creates a folder (and its parents) below the notes folder, owned by the server."""
        path = self.notes
        for part in pathlib.PurePosixPath(relative).parts:
            path = path / part
            if not path.is_dir():
                path.mkdir()
                self._own(path)
        return path

    def put(self, relative: str, content: bytes | str) -> pathlib.Path:
        """Places a note (or any file) below the notes folder, as if it had been uploaded."""
        if isinstance(content, str):
            content = content.encode()
        parent = pathlib.PurePosixPath(relative).parent
        directory = self.mkdir(str(parent)) if str(parent) != "." else self.notes
        path = directory / pathlib.PurePosixPath(relative).name
        path.write_bytes(content)
        self._own(path)
        return path

    def files(self) -> dict:
        """Every file below the notes folder: relative name -> content."""
        return {str(p.relative_to(self.notes)): p.read_bytes()
                for p in sorted(self.notes.rglob("*")) if p.is_file()}

    def reset(self):
        """Leaves an empty notes folder."""
        if self.notes.exists():
            shutil.rmtree(self.notes)
        self.notes.mkdir()
        self._own(self.notes)


class ApacheDav(DiskStore):
    """One Apache httpd instance serving `root` as http://127.0.0.1:PORT/dav with mod_dav_fs and basic
    auth. `max_keepalive_requests` 0 keeps a connection open for any number of requests (the
    default of 100 would make long syncs reconnect)."""

    def __init__(self, user=USER, password=PASSWORD, max_keepalive_requests=0):
        self.user, self.password = user, password
        self.max_keepalive_requests = max_keepalive_requests
        # Not under pytest's 0700 temporary tree: the server's children must reach the folder.
        self.base = pathlib.Path(tempfile.mkdtemp(prefix="vesk-apache-"))
        self.base.chmod(0o755)
        self.root = self.base / "root"
        self.proc = None
        self.port = None

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}/dav"

    def _config(self) -> str:
        b = self.base
        modules = ["mpm_event", "authz_core", "authn_core", "auth_basic", "authn_file", "authz_user",
                   "alias", "dav", "dav_fs"]
        lines = [f'ServerRoot "{b}"', "ServerName 127.0.0.1", f"Listen 127.0.0.1:{self.port}",
                 f'PidFile "{b}/httpd.pid"', f'DefaultRuntimeDir "{b}/run"',
                 f'ErrorLog "{b}/error.log"', "LogLevel warn"]
        lines += [f'LoadModule {m}_module "{APACHE_MODULES}/mod_{m}.so"' for m in modules]
        if os.geteuid() == 0:
            lines += ["User www-data", "Group www-data"]
        lines += [
            "StartServers 1", "ServerLimit 2", "ThreadsPerChild 8", "MaxRequestWorkers 16",
            "KeepAlive On", f"MaxKeepAliveRequests {self.max_keepalive_requests}",
            "KeepAliveTimeout 15", "Timeout 60",
            'CustomLog "%s/access.log" "%%m %%>s depth=%%{Depth}i %%U"' % b,
            f'DocumentRoot "{b}/htdocs"',
            f'DavLockDB "{b}/lock/DavLock"',
            f'Alias /dav "{self.root}"',
            f'<Directory "{self.root}">',
            "  Dav On", "  DavDepthInfinity On", "  Options None", "  AllowOverride None",
            "  AuthType Basic", '  AuthName "vesk tests"', "  AuthBasicProvider file",
            f'  AuthUserFile "{b}/htpasswd"', "  Require valid-user",
            "</Directory>",
        ]
        return "\n".join(lines) + "\n"

    def start(self):
        b = self.base
        for name in ("run", "htdocs", "lock", "root"):
            (b / name).mkdir(exist_ok=True)
        if os.geteuid() == 0:
            import pwd
            entry = pwd.getpwnam("www-data")
            self.owner = (entry.pw_uid, entry.pw_gid)
            for name in ("lock", "root"):
                os.chown(b / name, *self.owner)
        digest = base64.b64encode(hashlib.sha1(self.password.encode()).digest()).decode()
        (b / "htpasswd").write_text(f"{self.user}:{{SHA}}{digest}\n")
        (b / "htpasswd").chmod(0o644)
        self.reset()
        for attempt in range(3):
            self.port = free_port()
            (b / "httpd.conf").write_text(self._config())
            self.proc = subprocess.Popen(
                ["apache2", "-f", str(b / "httpd.conf"), "-DFOREGROUND"],
                stdout=subprocess.DEVNULL, stderr=open(b / "stderr.log", "ab"),
                env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"})
            try:
                wait_for_port(self.port, self.proc, self.log)
                return self
            except RuntimeError:
                stop_process(self.proc)
                if attempt == 2:
                    raise

    def log(self) -> str:
        parts = []
        for name in ("stderr.log", "error.log"):
            with contextlib.suppress(OSError):
                parts.append((self.base / name).read_text(errors="replace"))
        return "\n".join(parts)

    def access_log(self) -> list:
        """Request lines as Apache logged them: "METHOD STATUS depth=DEPTH DECODED-PATH"."""
        with contextlib.suppress(OSError):
            return (self.base / "access.log").read_text(errors="replace").splitlines()
        return []

    def stop(self):
        if self.proc is not None:
            # SIGTERM stops the parent and its children at once.
            stop_process(self.proc)
            self.proc = None
        shutil.rmtree(self.base, ignore_errors=True)


class RcloneDav(DiskStore):
    """`rclone serve webdav` serving `root` as http://127.0.0.1:PORT/dav/Koofr."""

    def __init__(self, user=USER, password=PASSWORD):
        self.user, self.password = user, password
        self.base = pathlib.Path(tempfile.mkdtemp(prefix="vesk-rclone-"))
        self.root = self.base / "root"
        self.proc = None
        self.port = None

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}/dav/Koofr"

    def start(self):
        self.root.mkdir(exist_ok=True)
        (self.base / "rclone.conf").write_text("")
        self.reset()
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["rclone", "serve", "webdav", "--addr", f"127.0.0.1:{self.port}",
             "--baseurl", "/dav/Koofr", "--user", self.user, "--pass", self.password,
             # The tests change the folder behind the server's back: never answer from a cache.
             "--dir-cache-time", "0s", str(self.root)],
            stdout=subprocess.DEVNULL, stderr=open(self.base / "stderr.log", "ab"),
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.base),
                 "RCLONE_CONFIG": str(self.base / "rclone.conf")})
        wait_for_port(self.port, self.proc, self.log)
        return self

    def log(self) -> str:
        with contextlib.suppress(OSError):
            return (self.base / "stderr.log").read_text(errors="replace")
        return ""

    def stop(self):
        if self.proc is not None:
            stop_process(self.proc)
            self.proc = None
        shutil.rmtree(self.base, ignore_errors=True)


# ---- The recording fake ----------------------------------------------------------------------------


@dataclass
class Request:
    method: str
    path: str  # the request target exactly as it was sent
    headers: list  # (name, value) pairs in the order sent
    body: bytes
    chunked: bool = False
    client: tuple = ()  # the client's (address, port): one port per connection
    at: float = 0.0  # time.monotonic() when the request had arrived whole

    def header(self, name: str):
        """The first value of a header, looked up without regard to case; None when absent."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def has(self, name: str) -> bool:
        return self.header(name) is not None


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=dict)
    cut: int | None = None  # send only this many bytes of the body, then close the connection


DEFAULT_REPLIES = {
    "GET": Reply(404, b"not found\n"),
    "PUT": Reply(201),
    "MKCOL": Reply(201),
    "DELETE": Reply(204),
    "MOVE": Reply(201),
    "PROPFIND": None,  # set in FakeDav.__init__: an empty listing
}


def multistatus(*hrefs, prefix="D", encoding=None, collections=()) -> bytes:
    """A PROPFIND answer whose responses carry the given hrefs, in order. An href is put in as given
    (so it may hold escapes and "&amp;" already); hrefs in `collections` are marked as collections.
    `prefix` "" gives the DAV: namespace as the default namespace."""
    p = f"{prefix}:" if prefix else ""
    xmlns = f'xmlns:{prefix}="DAV:"' if prefix else 'xmlns="DAV:"'
    declaration = f'<?xml version="1.0" encoding="{encoding}"?>\n' if encoding else \
        '<?xml version="1.0"?>\n'
    parts = [declaration, f"<{p}multistatus {xmlns}>\n"]
    for href in hrefs:
        kind = f"<{p}resourcetype><{p}collection/></{p}resourcetype>" if href in collections \
            else f"<{p}resourcetype/>"
        parts.append(f"<{p}response><{p}href>{href}</{p}href><{p}propstat><{p}prop>{kind}"
                     f"</{p}prop><{p}status>HTTP/1.1 200 OK</{p}status></{p}propstat></{p}response>\n")
    parts.append(f"</{p}multistatus>\n")
    return "".join(parts).encode(encoding or "utf-8")


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeDav/1"
    # Headers and body go out in separate writes; without TCP_NODELAY the body would wait for the
    # client's delayed acknowledgement on every request of a kept-alive connection.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body, True
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return (self.rfile.read(length) if length else b""), False

    def _serve(self):
        fake = self.server.fake
        body, chunked = self._read_body()
        request = Request(self.command, self.path, list(self.headers.items()), body, chunked,
                          self.client_address, time.monotonic())
        with fake.lock:
            fake.requests.append(request)
            reply = fake.reply_for(request)
        self.send_response(reply.status)
        for key, value in reply.headers.items():
            self.send_header(key, value)
        if "Content-Length" not in reply.headers:
            self.send_header("Content-Length", str(len(reply.body)))
        if reply.cut is not None:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply.body if reply.cut is None else reply.body[:reply.cut])
        self.wfile.flush()
        if reply.cut is not None:
            self.close_connection = True
            with contextlib.suppress(OSError):
                self.connection.shutdown(socket.SHUT_RDWR)

    do_GET = do_PUT = do_MKCOL = do_DELETE = do_MOVE = do_PROPFIND = do_COPY = do_HEAD = _serve
    do_POST = do_OPTIONS = do_LOCK = do_UNLOCK = do_PROPPATCH = _serve


class FakeDav:
    """A recording WebDAV server. Routes are keyed by method and the raw request path; anything
    without a route gets the method's default reply (GET 404, PUT/MKCOL/MOVE 201, DELETE 204,
    PROPFIND 207 with an empty listing, others 405)."""

    def __init__(self, root_path="/dav"):
        self.root_path = root_path
        self.requests = []
        self.lock = threading.Lock()
        self.routes = {}
        self.defaults = dict(DEFAULT_REPLIES)
        self.defaults["PROPFIND"] = Reply(207, multistatus(), {"Content-Type": "application/xml"})
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.server.daemon_threads = True
        self.server.fake = self
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    @property
    def url(self) -> str:
        """The WebDAV root URL, to go into vesk_URL."""
        return self.origin + self.root_path

    def on(self, method: str, path: str, status=200, body: bytes | str = b"", headers=None,
           cut=None):
        """Answers `method` on the raw `path` with this reply from now on."""
        if isinstance(body, str):
            body = body.encode()
        self.routes[(method, path)] = Reply(status, body, dict(headers or {}), cut)

    def default(self, method: str, status=200, body: bytes | str = b"", headers=None, cut=None):
        if isinstance(body, str):
            body = body.encode()
        self.defaults[method] = Reply(status, body, dict(headers or {}), cut)

    def listing(self, body: bytes, status=207, cut=None, path=None):
        """Serves `body` as the answer to PROPFIND on the listing URL (default: ROOT/notes/)."""
        self.on("PROPFIND", path or f"{self.root_path}/notes/", status, body,
                {"Content-Type": "application/xml; charset=utf-8"}, cut)

    def reply_for(self, request: Request) -> Reply:
        reply = self.routes.get((request.method, request.path)) or self.defaults.get(request.method)
        return reply or Reply(405)

    def calls(self, method=None) -> list:
        """(method, path) of every request so far, or the paths of one method."""
        with self.lock:
            if method is None:
                return [(r.method, r.path) for r in self.requests]
            return [r.path for r in self.requests if r.method == method]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---- Fixtures ----------------------------------------------------------------------------------------


@pytest.fixture(scope="session")
def apache_server():
    server = ApacheDav().start()
    yield server
    server.stop()


@pytest.fixture
def apache(apache_server):
    """The session's Apache server with an empty notes folder."""
    apache_server.reset()
    return apache_server


@pytest.fixture
def rclone():
    server = RcloneDav().start()
    yield server
    server.stop()


@pytest.fixture
def fake():
    server = FakeDav()
    yield server
    server.stop()


@pytest.fixture
def umask():
    """Runs the test (and every vesk it starts) under umask 002, so 0666 and 0644 tell apart."""
    old = os.umask(0o002)
    yield 0o002
    os.umask(old)
