#!/usr/bin/python3
"""Benchmark: `vesk --status` of 1,000 notes in 20 folders, of which 10 changed, 5 new and 5
deleted here, with the sync record of a sync against the fake GitHub.

The HOME is brought in step by one `vesk -s`; then the fake is stopped and a listener that only
counts connections takes its port, so any request `vesk --status` tried would be counted. Prints
the median and the slowest wall time of the runs, the lines printed, and the connections made.
Goal: under 50 ms, 0 requests. Asserts nothing.

Usage: bench/status.py [--runs N] [VESK_BINARY]   (21 runs unless given; binary: $VESK_BIN, then
       build/vesk)
"""

import argparse
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from fake_github import FakeGitHub  # noqa: E402

NOTES = 1000
FOLDERS = 20


def note_name(i: int) -> str:
    return f"f{i % FOLDERS:02}/note {i}.md"

def note_text(i: int) -> bytes:
    return f"# Note {i}\n\n- an item\n- another item with a few more words in it\n".encode()


class ConnectionCounter:
    """Listens on a port and counts the connections made to it; answers nothing."""

    def __init__(self, port: int):
        self.count = 0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.count += 1
            conn.close()

    def stop(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("binary", nargs="?",
                        default=os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk"))
    args = parser.parse_args()

    base = pathlib.Path(tempfile.mkdtemp(prefix="vesk-bench-status-"))
    fake = FakeGitHub().start()
    counter = None
    try:
        home = base / "home"
        data = home / "vesk"
        data.mkdir(parents=True)
        for i in range(NOTES):
            fake.seed(note_name(i), note_text(i))
        (data / "vesk.conf").write_text(fake.config_text())
        env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "LANG": "C.UTF-8"}
        sync = subprocess.run([args.binary, "-s"], env=env, capture_output=True)
        if sync.returncode != 0:
            sys.exit(f"the sync failed: {sync.stderr.decode(errors='replace')[:300]}")
        for i in range(0, 10):
            (data / note_name(i * 97)).write_bytes(note_text(i) + b"changed\n")
        for i in range(5):
            folder = data / f"f{i:02}"
            folder.mkdir(exist_ok=True)
            (folder / f"new {i}.md").write_bytes(b"new\n")
        for i in range(5):
            (data / note_name(i * 97 + 1)).unlink()
        port = fake.port
        fake.stop()
        fake = None
        counter = ConnectionCounter(port)

        times = []
        lines = 0
        for _ in range(args.runs):
            start = time.perf_counter()
            proc = subprocess.run([args.binary, "--status"], env=env, capture_output=True,
                                  stdin=subprocess.DEVNULL)
            times.append((time.perf_counter() - start) * 1000)
            if proc.returncode != 0:
                sys.exit(f"vesk --status failed: {proc.stderr.decode(errors='replace')[:300]}")
            lines = proc.stdout.count(b"\n")
        print(f"vesk --status, {NOTES} notes in {FOLDERS} folders (10 changed, 5 new, 5 deleted "
              f"here), {args.runs} runs")
        print(f"  median {statistics.median(times):.1f} ms, slowest {max(times):.1f} ms "
              f"(goal: under 50 ms)")
        print(f"  lines printed: {lines}")
        print(f"  requests sent: {counter.count} (goal: 0)")
    finally:
        if counter is not None:
            counter.stop()
        if fake is not None:
            fake.stop()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
