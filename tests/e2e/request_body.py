"""Reading a request's body in the test servers, as HTTP/1.1 sends it: with a Content-Length or in
chunks."""

from typing import Optional, Tuple


def read_request_body(handler) -> Tuple[Optional[bytes], bool]:
    """The body of the request that a BaseHTTPRequestHandler is serving, and whether it came in
    chunks; the body is None when the request declares none."""
    if "chunked" in (handler.headers.get("Transfer-Encoding") or "").lower():
        chunks = []
        while True:
            size = int(handler.rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while handler.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return b"".join(chunks), True
            chunks.append(handler.rfile.read(size))
            handler.rfile.readline()
    if handler.headers.get("Content-Length") is None:
        return None, False
    length = int(handler.headers["Content-Length"])
    return (handler.rfile.read(length) if length else b""), False
