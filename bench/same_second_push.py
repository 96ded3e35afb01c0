#!/usr/bin/python3
"""Benchmark: two machines push same-size changes of one note within one second, on servers that
do not enforce If-Match: nginx (its ETag is the modification second and the size), `rclone serve
webdav`, and the test fake that refuses conditions as Koofr does (405), with nginx's kind of ETag.
Everything goes through bench/latency_proxy.py (20 ms round trip unless given).

Each try starts at the beginning of a second with two fresh HOMEs: machine A uploads a new note,
machine B syncs it, both change it to another text of the same size, A pushes, then B. B must be
refused ("changed in the remote store meanwhile") and keep its version; an overwrite is B's text
in the store. Prints, per server, the tries, how many of them ran within one second, the
overwrites (goal: 0) and the refusals.

Then what comparing content costs per note, against a look at the ETag alone: 50 GETs and 50
HEADs of notes of 400 bytes and of 100 KB over one kept-alive connection (one curl), through the
same proxy; the difference per note is what a push pays for a look that reads the content.
Asserts nothing.

Usage: bench/same_second_push.py [--rtt MS] [--tries N] [VESK_BINARY]
       (20 ms and 20 tries unless given; binary: $VESK_BIN, then build/vesk)"""

import argparse
import contextlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
sys.path.insert(0, str(BENCH.parent / "tests" / "e2e"))

import latency_proxy  # noqa: E402
from fake_webdav import MemoryDav  # noqa: E402
from webdav_servers import PASSWORD, USER, NginxDav, RcloneDav  # noqa: E402

LOOKS = 50
MESSAGE = "it changed in the remote store meanwhile"


class Refusing:
    """The fake that refuses conditions, started and read like the real servers."""

    def __init__(self):
        self.dav = MemoryDav(refuse_conditions=405, second_tags=True)

    def start(self):
        self.dav.start()
        self.port = self.dav.port
        return self

    def read(self, name):
        return self.dav.read(name)

    def put(self, name, content):
        self.dav.put(name, content)

    def path(self):
        return self.dav.root_path

    def stop(self):
        self.dav.stop()


class Real:
    def __init__(self, server):
        self.server = server

    def start(self):
        self.server.start()
        self.port = self.server.port
        return self

    def read(self, name):
        path = self.server.notes / name
        return path.read_bytes() if path.is_file() else None

    def put(self, name, content):
        self.server.put(name, content)

    def path(self):
        return self.server.url.split(f":{self.server.port}", 1)[1]

    def stop(self):
        self.server.stop()


SERVERS = [("nginx", lambda: Real(NginxDav())), ("rclone", lambda: Real(RcloneDav())),
           ("refusing (405)", Refusing)]


def machine(work, url):
    home = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="home-"))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(
        f"vesk_URL={url}\nvesk_USER={USER}\nvesk_PASS={PASSWORD}\nvesk_PATH=/notes\n")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}
    return home, env


def run(binary, home, env, *args):
    return subprocess.run([binary, *args], env=env, cwd=home, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)


def race(binary, server, url, work, k):
    """One try; (within one second, overwritten, refused)."""
    name = f"race-{k:02d}.md"
    (a, a_env), (b, b_env) = machine(work, url), machine(work, url)
    time.sleep(1 - time.time() % 1)
    start = time.time()
    (a / "vesk" / name).write_text("base 0\n")
    run(binary, a, a_env, "-p")
    run(binary, b, b_env, "-s")
    (a / "vesk" / name).write_text("base 1\n")
    (b / "vesk" / name).write_text("base 2\n")
    run(binary, a, a_env, "-p")
    second = run(binary, b, b_env, "-p")
    within = int(time.time()) == int(start)
    shutil.rmtree(a)
    shutil.rmtree(b)
    stored = server.read(name)
    return within, stored == b"base 2\n", second.returncode == 1 and MESSAGE in second.stderr


def look_cost(server, url_port, work):
    """Seconds per note of a GET and of a HEAD, for each note size."""
    figures = {}
    for size in (400, 100 * 1024):
        names = [f"look-{size}-{i:02d}.md" for i in range(LOOKS)]
        for name in names:
            server.put(name, ("x" * (size - 1) + "\n").encode())
        times = {}
        for method in ("GET", "HEAD"):
            config = work / "curl.conf"
            lines = ["silent", "show-error", f'user = "{USER}:{PASSWORD}"']
            for name in names:
                lines += ["next" if len(lines) > 3 else "", f'url = "http://127.0.0.1:{url_port}'
                          f'{server.path()}/notes/{name}"', 'output = "/dev/null"']
                if method == "HEAD":
                    lines.append("head")
            config.write_text("\n".join(line for line in lines if line) + "\n")
            began = time.perf_counter()
            subprocess.run(["curl", "--config", str(config)], check=False,
                           stdout=subprocess.DEVNULL)
            times[method] = (time.perf_counter() - began) / LOOKS
        figures[size] = times
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rtt", type=float, default=20.0)
    parser.add_argument("--tries", type=int, default=20)
    parser.add_argument("binary", nargs="?")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary or os.environ.get("VESK_BIN")
                             or str(BENCH.parent / "build" / "vesk"))
    print(f"Same-size pushes of two machines within one second, {options.tries} tries per "
          f"server, round trip {options.rtt:g} ms")
    with tempfile.TemporaryDirectory() as work_dir:
        work = pathlib.Path(work_dir)
        for label, make in SERVERS:
            server = make().start()
            port = latency_proxy.start(server.port, options.rtt) if options.rtt else server.port
            url = f"http://127.0.0.1:{port}{server.path()}"
            try:
                results = [race(binary, server, url, work, k) for k in range(options.tries)]
                within = sum(1 for r in results if r[0])
                overwritten = sum(1 for r in results if r[1])
                refused = sum(1 for r in results if r[2])
                print(f"{label:<15} {len(results)} tries, {within} within one second: "
                      f"{overwritten} overwritten, {refused} refused")
                costs = look_cost(server, port, work)
                print("  " + "; ".join(
                    f"{size // 1024 if size >= 1024 else size}{' KB' if size >= 1024 else ' B'}"
                    f" note: GET {t['GET'] * 1000:.1f} ms, HEAD {t['HEAD'] * 1000:.1f} ms, "
                    f"content costs {(t['GET'] - t['HEAD']) * 1000:+.1f} ms"
                    for size, t in costs.items()))
            finally:
                if port != server.port:
                    with contextlib.suppress(Exception):
                        latency_proxy.stop(port)
                server.stop()


if __name__ == "__main__":
    main()
