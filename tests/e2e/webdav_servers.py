"""WebDAV servers for the end-to-end tests and the benchmarks, all on 127.0.0.1:

- ApacheDav: Debian's Apache httpd with mod_dav_fs and basic auth, started as its own instance from a
  generated config; the folder it serves is the URL path /dav.
- RcloneDav: `rclone serve webdav` under the base URL /dav/Koofr, whose hrefs look like Koofr's.
- NginxDav: Debian's nginx with its dav module and the dav-ext module for PROPFIND.
- LighttpdDav: Debian's lighttpd with mod_webdav, refusing or (on request) answering PROPFIND with
  `Depth: infinity`.
  Both serve the URL path /dav, or the server root when made with url_path="".
- FakeDav: a small recording server for what the real ones cannot show: it keeps every request as it
  came (method, raw path, headers, body) and answers from a table of canned replies, including error
  statuses and bodies that break off.

The fixtures at the bottom hand out one of each. A real server is shared by a whole test session
and its notes folder is emptied before each test; only the fixture `rclone` starts an rclone of
the test's own (`shared_rclone` is the shared one). What the real servers answer where they
differ is written down above NginxDav."""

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
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from request_body import read_request_body
from request_recorder import is_key_probe, log_for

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
        """Every file below the notes folder: relative name -> content. A file that the server
        removes while it is read (a request still on its way from a killed client) is left out."""
        found = {}
        for path in sorted(self.notes.rglob("*")):
            try:
                if path.is_file():
                    found[str(path.relative_to(self.notes))] = path.read_bytes()
            except FileNotFoundError:
                pass
        return found

    def reset(self):
        """Leaves an empty notes folder."""
        if self.notes.exists():
            shutil.rmtree(self.notes)
        self.notes.mkdir()
        self._own(self.notes)


class ApacheDav(DiskStore):
    """One Apache httpd instance serving `root` as http://127.0.0.1:PORT/dav with mod_dav_fs and basic
    auth. `max_keepalive_requests` 0 keeps a connection open for any number of requests (the
    default of 100 would make long syncs reconnect). With `deflate`, mod_deflate compresses every
    answer for a client that accepts gzip, and marks the ETag of a compressed one "-gzip"."""

    def __init__(self, user=USER, password=PASSWORD, max_keepalive_requests=0, deflate=False):
        self.user, self.password = user, password
        self.max_keepalive_requests = max_keepalive_requests
        self.deflate = deflate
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
                   "alias", "dav", "dav_fs"] + (["deflate"] if self.deflate else [])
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
            *(["  SetOutputFilter DEFLATE"] if self.deflate else []),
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


class ConfiguredDav(DiskStore):
    """A real server started as its own foreground instance from a configuration generated into a
    temporary base directory, listening on 127.0.0.1 only, with basic auth from an htpasswd file.
    The folder served sits at the URL path `url_path` ("/dav", or "" for the server root) below
    the document root htdocs/. As root, the server's processes run as www-data, which then owns
    the served folder and what the server creates in it, and the folder log/ of its logs.
    Subclasses give `name`, `_config()`, `_command()` and `_workdirs`, the other folders below the
    base that the server writes to."""

    name = ""
    _workdirs = ()

    def __init__(self, url_path="/dav", user=USER, password=PASSWORD):
        if url_path and (not url_path.startswith("/") or url_path.endswith("/")):
            raise ValueError(f"url_path is empty or like /dav, not {url_path!r}")
        self.url_path = url_path
        self.user, self.password = user, password
        # Not under pytest's 0700 temporary tree: the server's children must reach the folder.
        self.base = pathlib.Path(tempfile.mkdtemp(prefix=f"vesk-{self.name}-"))
        self.base.chmod(0o755)
        self.htdocs = self.base / "htdocs"
        self.root = self.htdocs / url_path.lstrip("/") if url_path else self.htdocs
        self.proc = None
        self.port = None

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}{self.url_path}"

    def _config(self) -> str:
        raise NotImplementedError

    def _command(self) -> list:
        raise NotImplementedError

    def start(self):
        b = self.base
        self.root.mkdir(parents=True, exist_ok=True)
        workdirs = [b / name for name in ("log", *self._workdirs)]
        for path in workdirs:
            path.mkdir(exist_ok=True)
        if os.geteuid() == 0:
            import pwd
            entry = pwd.getpwnam("www-data")
            self.owner = (entry.pw_uid, entry.pw_gid)
            for path in (self.root, *workdirs):
                os.chown(path, *self.owner)
        digest = base64.b64encode(hashlib.sha1(self.password.encode()).digest()).decode()
        (b / "htpasswd").write_text(f"{self.user}:{{SHA}}{digest}\n")
        (b / "htpasswd").chmod(0o644)
        self.reset()
        for attempt in range(3):
            self.port = free_port()
            (b / f"{self.name}.conf").write_text(self._config())
            self.proc = subprocess.Popen(
                self._command(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=open(b / "stderr.log", "ab"),
                env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"})
            try:
                wait_for_port(self.port, self.proc, self.log)
                return self
            except RuntimeError:
                stop_process(self.proc)
                self.proc = None
                if attempt == 2:
                    # The error carries the server's log; nothing is left behind.
                    shutil.rmtree(self.base, ignore_errors=True)
                    raise

    def log(self) -> str:
        parts = []
        for path in (self.base / "stderr.log", self.base / "log" / "error.log"):
            with contextlib.suppress(OSError):
                parts.append(path.read_text(errors="replace"))
        return "\n".join(parts)

    def access_log(self) -> list:
        """Request lines as the server logged them: "METHOD STATUS depth=DEPTH DECODED-PATH", with
        "-" for a request without Depth header, like ApacheDav's."""
        with contextlib.suppress(OSError):
            return (self.base / "log" / "access.log").read_text(errors="replace").splitlines()
        return []

    def stop(self):
        if self.proc is not None:
            stop_process(self.proc)
            self.proc = None
        shutil.rmtree(self.base, ignore_errors=True)


# What the real servers answer, as probed with curl (Apache 2.4 mod_dav_fs, rclone 1.60,
# nginx 1.22 with dav-ext 3.0, lighttpd 1.4.69), on the folder "notes" below the served URL path:
# - PROPFIND `Depth: infinity`: 207 with the whole tree from Apache, rclone and lighttpd with
#   propfind-depth-infinity. nginx: 403 with its HTML error page. lighttpd by default: 403,
#   application/xml, `<D:error><DAV:propfind-finite-depth/></D:error>` (prefix D not declared:
#   not namespace-well-formed). Without a Depth header lighttpd also answers 403, nginx 207.
# - PROPFIND `Depth: 1` hrefs: absolute paths without scheme or host, starting with the URL path
#   (/dav/notes/..., /dav/Koofr/notes/..., /notes/... at the server root); collections, the
#   folder's own entry included, end in "/"; a blank is %20, UTF-8 is escaped (%C3%BC; Apache
#   alone writes lower-case escapes, %c3%bc). "&" is &amp; in Apache, rclone and nginx, %26 in
#   lighttpd, which also escapes ; , + = @ $ : ' (rclone only '). Asked without the trailing "/",
#   nginx lists the folder itself as /dav/notes, the others as /dav/notes/ (lighttpd adds
#   Content-Location: /dav/notes/).
# - MKCOL: nginx answers 409 to any URL without a trailing "/" ("MKCOL can create a collection
#   only"), new folder or not; with "/", 201, or 405 when it exists. Apache and lighttpd: 201, or
#   405 when it exists, either form. rclone: 201 even when it exists.
# - PUT into a missing folder: Apache and lighttpd 409, nginx 500 (create_full_put_path off: the
#   rename of its temporary file fails), rclone 404. PUT: 201 new, 204 replaced (rclone 201).
# - MOVE with `Overwrite: F` onto an existing file: 412 everywhere. Done: 201 (Apache, rclone,
#   lighttpd), 204 (nginx). Into a missing folder: Apache 500, lighttpd 409, rclone 403,
#   nginx 204 after creating the folder.
# - DELETE of a missing file: 404 everywhere.
# - If-Match: "bogus" on PUT, DELETE and MOVE, and If-None-Match: * on a PUT over an existing
#   file: 412 from Apache and lighttpd; nginx and rclone ignore both and do the change (PUT 204
#   or 201, DELETE 204, MOVE 204 or 201). A PROPFIND of a missing folder: 404 everywhere (nginx
#   and lighttpd answer `Depth: infinity` with 403 first, whether the folder exists or not).
# - ETag on GET: Apache "size-mtime" in hex (W/ within a second of a change), nginx "mtime-size"
#   in hex, rclone and lighttpd an opaque quoted number. lighttpd sends neither ETag nor
#   Last-Modified for a file of unknown MIME type, hence mimetype.assign below. An ETag on the PUT
#   answer and getetag in PROPFIND (the same value as GET's): rclone and lighttpd. Apache:
#   getetag only; nginx: neither.
# - Files created through nginx get mode 0600 and folders 0700 (dav_access user:rw).

NGINX_MODULES = pathlib.Path("/usr/lib/nginx/modules")


class NginxDav(ConfiguredDav):
    """nginx with its dav module (PUT DELETE MKCOL COPY MOVE) and the dav-ext module (PROPFIND
    OPTIONS), create_full_put_path off as nginx has it by default. One worker process; the client
    body and other temporary folders are in the base directory, on the same file system as the
    served folder, since a PUT renames its temporary file into place. With `gzip`, every answer
    to a client that accepts it is compressed, and its ETag made weak, as nginx does."""

    name = "nginx"
    _workdirs = ("tmp",)

    def __init__(self, url_path="/dav", gzip=False, **kwargs):
        super().__init__(url_path, **kwargs)
        self.gzip = gzip

    def _config(self) -> str:
        b = self.base
        location = self.url_path + "/" if self.url_path else "/"
        user = "user www-data www-data;\n" if os.geteuid() == 0 else ""
        temps = "\n".join(f"    {kind}_temp_path {b}/tmp/{kind};"
                          for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        return f"""load_module {NGINX_MODULES}/ngx_http_dav_ext_module.so;
{user}worker_processes 1;
pid {b}/log/nginx.pid;
error_log {b}/log/error.log warn;
events {{
    worker_connections 64;
}}
http {{
    map $http_depth $depth_or_dash {{
        "" -;
        default $http_depth;
    }}
    log_format vesk escape=none '$request_method $status depth=$depth_or_dash $uri';
    access_log {b}/log/access.log vesk;
{temps}
    client_max_body_size 0;
    default_type application/octet-stream;
    {"gzip on; gzip_types *; gzip_min_length 1;" if self.gzip else ""}
    keepalive_requests 100000;
    server {{
        listen 127.0.0.1:{self.port};
        server_name 127.0.0.1;
        root {self.htdocs};
        location {location} {{
            dav_methods PUT DELETE MKCOL COPY MOVE;
            dav_ext_methods PROPFIND OPTIONS;
            create_full_put_path off;
            dav_access user:rw;
            auth_basic "vesk tests";
            auth_basic_user_file {b}/htpasswd;
        }}
    }}
}}
"""

    def _command(self) -> list:
        b = self.base
        # -e: the error log from the start, before the configuration names it.
        return ["nginx", "-c", str(b / "nginx.conf"), "-p", f"{b}/",
                "-e", str(b / "log" / "error.log"), "-g", "daemon off;"]


class LighttpdDav(ConfiguredDav):
    """lighttpd with mod_webdav, mod_auth and mod_authn_file. By default it refuses PROPFIND with
    `Depth: infinity`; `depth_infinity=True` turns on webdav.opts "propfind-depth-infinity".
    Locks and dead properties live in an SQLite file in the base directory. Its stat cache is off:
    the tests change files behind the server's back, and for a second after such a change a
    cached stat would give the old file's ETag (and an If-Match with it would pass)."""

    name = "lighttpd"
    _workdirs = ("tmp", "db")

    def __init__(self, url_path="/dav", user=USER, password=PASSWORD, depth_infinity=False):
        super().__init__(url_path, user, password)
        self.depth_infinity = depth_infinity

    def _config(self) -> str:
        b = self.base
        user = ('server.username = "www-data"\nserver.groupname = "www-data"\n'
                if os.geteuid() == 0 else "")
        dav = ['webdav.activate = "enable"', f'webdav.sqlite-db-name = "{b}/db/webdav.db"']
        if self.depth_infinity:
            dav.append('webdav.opts += ("propfind-depth-infinity" => "enable")')
        dav = "\n".join("  " + line for line in dav)
        if self.url_path:
            dav = f'$HTTP["url"] =~ "^{self.url_path}(/|$)" {{\n{dav}\n}}'
        return f"""server.modules = ("mod_auth", "mod_authn_file", "mod_webdav", "mod_accesslog")
server.bind = "127.0.0.1"
server.port = {self.port}
{user}server.document-root = "{self.htdocs}"
server.upload-dirs = ("{b}/tmp")
server.errorlog = "{b}/log/error.log"
server.max-keep-alive-requests = 100000
server.stat-cache-engine = "disable"
accesslog.filename = "{b}/log/access.log"
accesslog.format = "%m %>s depth=%{{Depth}}i %U"
mimetype.assign = (".md" => "text/markdown; charset=utf-8", "" => "application/octet-stream")
auth.backend = "htpasswd"
auth.backend.htpasswd.userfile = "{b}/htpasswd"
auth.require = ("{self.url_path or "/"}" => ("method" => "basic", "realm" => "vesk tests",
                                          "require" => "valid-user"))
{dav}
"""

    def _command(self) -> list:
        return ["lighttpd", "-D", "-f", str(self.base / "lighttpd.conf")]

    def access_log(self) -> list:
        """As ConfiguredDav's; lighttpd logs the path as sent, so it is decoded here. lighttpd
        writes its access log from a buffer about once a second, not after each request."""
        lines = []
        for line in super().access_log():
            head, _, path = line.partition(" /")
            lines.append(f"{head} {urllib.parse.unquote('/' + path)}" if path else line)
        return lines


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
        body, chunked = read_request_body(self)
        return body or b"", chunked
    def _serve(self):
        fake = self.server.fake
        body, chunked = self._read_body()
        request = Request(self.command, self.path, list(self.headers.items()), body, chunked,
                          self.client_address, time.monotonic())
        with fake.lock:
            log_for(fake, request.path).append(request)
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
        self.key_requests = []  # the looks at an encrypted store's key
        self.probe_requests = []  # the requests that learn how the store meets conditions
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
           cut=None, depth=None):
        """Answers `method` on the raw `path` (with a `depth`: only to that Depth header) with
        this reply from now on."""
        if isinstance(body, str):
            body = body.encode()
        key = (method, path) if depth is None else (method, path, depth)
        self.routes[key] = Reply(status, body, dict(headers or {}), cut)

    def default(self, method: str, status=200, body: bytes | str = b"", headers=None, cut=None):
        if isinstance(body, str):
            body = body.encode()
        self.defaults[method] = Reply(status, body, dict(headers or {}), cut)

    def listing(self, body: bytes, status=207, cut=None, path=None, depth=None):
        """Serves `body` as the answer to PROPFIND on the listing URL (default: ROOT/notes/)."""
        self.on("PROPFIND", path or f"{self.root_path}/notes/", status, body,
                {"Content-Type": "application/xml; charset=utf-8"}, cut, depth)

    def reply_for(self, request: Request) -> Reply:
        if is_key_probe(request.path) and not any(
                key[1] == request.path for key in self.routes):
            # A default answer is for the notes: the store holds no key unless a test says so.
            return Reply(404, b"not found\n")
        reply = (self.routes.get((request.method, request.path, request.header("Depth")))
                 or self.routes.get((request.method, request.path))
                 or self.defaults.get(request.method))
        if reply is None and request.method == "HEAD":
            # As servers do: the GET answer's status and headers, without the body.
            reply = self.routes.get(("GET", request.path)) or self.defaults.get("GET")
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
    """An rclone server of the test's own."""
    server = RcloneDav().start()
    yield server
    server.stop()


def _shared_server(name, make):
    """Two fixtures: "NAME_server", one server started by `make` for the whole test session, and
    "NAME", that server with an empty notes folder."""

    @pytest.fixture(scope="session", name=f"{name}_server")
    def session_server():
        server = make().start()
        yield server
        server.stop()

    @pytest.fixture(name=name)
    def emptied(request):
        server = request.getfixturevalue(f"{name}_server")
        server.reset()
        return server

    return session_server, emptied


shared_rclone_server, shared_rclone = _shared_server("shared_rclone", RcloneDav)
nginx_server, nginx = _shared_server("nginx", NginxDav)
nginx_root_server, nginx_root = _shared_server("nginx_root", lambda: NginxDav(url_path=""))
nginx_gzip_server, nginx_gzip = _shared_server("nginx_gzip", lambda: NginxDav(gzip=True))
apache_deflate_server, apache_deflate = _shared_server("apache_deflate",
                                                       lambda: ApacheDav(deflate=True))
lighttpd_server, lighttpd = _shared_server("lighttpd", LighttpdDav)
lighttpd_root_server, lighttpd_root = _shared_server("lighttpd_root",
                                                     lambda: LighttpdDav(url_path=""))
lighttpd_infinity_server, lighttpd_infinity = _shared_server(
    "lighttpd_infinity", lambda: LighttpdDav(depth_infinity=True))
lighttpd_infinity_root_server, lighttpd_infinity_root = _shared_server(
    "lighttpd_infinity_root", lambda: LighttpdDav(url_path="", depth_infinity=True))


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
