"""Small loopback stand-ins for a remote store, for tests that only need to see whether and where vesk
sends requests: a server that records every request and answers 404, and an address that refuses
connections."""

import json
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest


# A command other than a sync first looks at an encrypted store's key (a GET of .vesk-key.age at
# the top of the store) to learn whether the store is encrypted. The fakes answer it as any
# request but keep it apart from the notes' requests, which the tests look at.
def is_key_probe(target: str) -> bool:
    return target.split("?", 1)[0].endswith("/.vesk-key.age")


# Before its first change on a WebDAV store it does not know yet, vesk learns whether the store
# enforces If-Match: a PUT of .vesk-probe under a condition that nothing satisfies (and a DELETE
# of it where the store made it anyway). The fakes keep these apart as well, in `probe_requests`.
def is_condition_probe(target: str) -> bool:
    return target.split("?", 1)[0].endswith("/.vesk-probe")


def log_for(recorder, target: str) -> list:
    """Where a recording fake keeps a request: its `key_requests`, `probe_requests` or
    `requests`."""
    if is_key_probe(target):
        return recorder.key_requests
    if is_condition_probe(target):
        return recorder.probe_requests
    return recorder.requests


class _Recorder(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.requests = []  # (method, path, headers as a dict)
        self.key_requests = []  # the same, of the looks at an encrypted store's key
        self.probe_requests = []  # the same, of the requests that learn how conditions are met
        self.lock = threading.Lock()

    @property
    def base(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        with self.server.lock:
            log_for(self.server, self.path).append((self.command, self.path, dict(self.headers)))
        body = json.dumps({"message": "Not Found"}).encode()
        self.send_response(404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_PUT = do_DELETE = do_HEAD = do_MOVE = do_MKCOL = do_PROPFIND = _answer

    def log_message(self, *args):
        pass


@pytest.fixture
def recorder():
    """A loopback HTTP server that answers every request with 404 and keeps a list of them."""
    server = _Recorder()
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture
def refused_base():
    """An http base URL on loopback whose port is bound but not listening: connections are refused."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    yield f"http://127.0.0.1:{sock.getsockname()[1]}"
    sock.close()


def github_config(api, owner="o", repo="r", token="tok"):
    """A complete GitHub settings file whose contents API lives at `api`."""
    return f"GIT_TOKEN={token}\nGIT_OWNER={owner}\nGIT_REPO={repo}\nGIT_API={api}\n"
