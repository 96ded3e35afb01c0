#!/usr/bin/python3
"""Benchmark: `vesk -p` of 1,000 notes of which 10 changed here, against the fake GitHub contents
API and against Apache mod_dav, on 127.0.0.1 or through bench/latency_proxy.py.

Each run starts from a fresh HOME brought in step with the store by `vesk -s` (GitHub: 1,000
notes at the top level; WebDAV: 1,000 notes in 20 folders), changes 10 notes here, and times
`vesk -p`. Beside it, the one-curl floor: one curl process making the same 10 uploads over one
connection (GitHub: the PUTs with the sha each note has, which vesk looks up first; WebDAV: the
PUTs alone).

Prints the median wall time, the requests the store received and the ratio to the floor. Goal:
only the requests the 10 changed notes need (GitHub: a lookup and a PUT each; WebDAV: a PUT
each, and a MKCOL for each folder they are in), none for an unchanged note. Asserts nothing.

Usage: bench/push.py [--rtt MS] [--runs N] [VESK_BINARY]
       (rtt 0 and 3 runs unless given; binary: $VESK_BIN, then build/vesk)
"""

import argparse
import base64
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))

import latency_proxy  # noqa: E402
from webdav_sync import logged_requests  # noqa: E402 (adds tests/e2e to the path)
from fake_github import FakeGitHub  # noqa: E402
from webdav_servers import PASSWORD, USER, ApacheDav  # noqa: E402

NOTES = 1000
CHANGED = 10


def note_text(i: int) -> bytes:
    return f"# Note {i}\n\n- an item\n- another item with a few more words in it\n".encode()


def changed_indexes():
    return [i * NOTES // CHANGED for i in range(CHANGED)]


def timed(command, env=None, cwd=None):
    start = time.perf_counter()
    proc = subprocess.run(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        print(f"warning: {command[0]} {command[1] if len(command) > 1 else ''} exited "
              f"{proc.returncode}: {proc.stderr.decode(errors='replace')[:300]}", file=sys.stderr)
    return elapsed


def fresh_home(work, config):
    home = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="home-"))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(config)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}
    return home, env


class GitHubCase:
    label = "GitHub (fake contents API)"

    def __init__(self, rtt):
        self.fake = FakeGitHub().start()
        self.names = [f"note-{i:04d}.md" for i in range(NOTES)]
        self.port = latency_proxy.start(self.fake.port, rtt) if rtt else self.fake.port
        self.api = self.fake.api_url.replace(f":{self.fake.port}/", f":{self.port}/")

    def seed(self):
        for i, name in enumerate(self.names):
            self.fake.seed(name, note_text(i))

    def config(self):
        return self.fake.config_text(api_url=self.api)

    def clear(self):
        self.fake.clear_log()

    def requests(self):
        return len(self.fake.requests)

    def floor(self, work, contents):
        lines = ["silent", "show-error"]
        for name, data in contents.items():
            body = work / f"{name}.json"
            body.write_text(json.dumps({"content": base64.b64encode(data).decode(),
                                        "message": f"vesk: update {name}",
                                        "sha": self.fake.sha(name)}))
            lines += ["next", f'url = "{self.api}/{name}"', 'request = "PUT"',
                      f'header = "Authorization: Bearer {self.fake.token}"',
                      'header = "Content-Type: application/json"',
                      f'data-binary = "@{body}"', 'output = "/dev/null"']
        config = work / "curl.conf"
        config.write_text("\n".join(lines[:2] + lines[3:]) + "\n")
        return ["curl", "--config", str(config)]

    def stop(self):
        if self.port != self.fake.port:
            latency_proxy.stop(self.port)
        self.fake.stop()


class DavCase:
    label = "WebDAV (Apache mod_dav)"

    def __init__(self, rtt):
        self.server = ApacheDav().start()
        self.names = [f"folder{i % 20:02d}/note{i:04d}.md" for i in range(NOTES)]
        self.port = latency_proxy.start(self.server.port, rtt) if rtt else self.server.port
        self.url = self.server.url.replace(f":{self.server.port}/", f":{self.port}/")

    def seed(self):
        # Files changed in the last second have weak ETags on Apache; notes are older than that.
        self.server.reset()
        stamp = time.time() - 3600
        for i, name in enumerate(self.names):
            path = self.server.put(name, note_text(i))
            os.utime(path, (stamp, stamp))

    def config(self):
        return f"vesk_URL={self.url}\nvesk_USER={USER}\nvesk_PASS={PASSWORD}\nvesk_PATH=/notes\n"

    def clear(self):
        self.mark = len(logged_requests(self.server))

    def requests(self):
        return len(logged_requests(self.server)) - self.mark

    def floor(self, work, contents):
        command = ["curl", "--silent", "--show-error", "-u", f"{USER}:{PASSWORD}"]
        for name, data in contents.items():
            body = work / name.replace("/", "_")
            body.write_bytes(data)
            command += ["-T", str(body), f"{self.url}/notes/{name}", "-o", "/dev/null"]
        return command

    def stop(self):
        if self.port != self.server.port:
            latency_proxy.stop(self.port)
        self.server.stop()


def run_case(case, binary, runs, work):
    walls, counts, floors, floor_counts = [], [], [], []
    for _ in range(runs):
        case.seed()
        home, env = fresh_home(work, case.config())
        timed([binary, "-s"], env=env, cwd=home)
        contents = {}
        for i in changed_indexes():
            name = case.names[i]
            contents[name] = note_text(i) + b"- changed here\n"
            (home / "vesk" / name).write_bytes(contents[name])
        case.clear()
        walls.append(timed([binary, "-p"], env=env, cwd=home))
        counts.append(case.requests())
        case.seed()
        case.clear()
        floors.append(timed(case.floor(work, contents)))
        floor_counts.append(case.requests())
        shutil.rmtree(home)
    wall, floor = statistics.median(walls), statistics.median(floors)
    print(f"{case.label}: vesk -p {wall:.3f} s, {sorted(set(counts))} requests; one-curl floor "
          f"{floor:.3f} s, {sorted(set(floor_counts))} requests; {wall / floor:.2f} x floor")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rtt", type=float, default=0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("binary", nargs="?")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary or os.environ.get("VESK_BIN")
                             or str(BENCH.parent / "build" / "vesk"))
    print(f"vesk -p of {NOTES} notes, {CHANGED} changed here, round trip {options.rtt:g} ms, "
          f"median of {options.runs} runs")
    with tempfile.TemporaryDirectory() as work:
        for make in (GitHubCase, DavCase):
            case = make(options.rtt)
            try:
                run_case(case, binary, options.runs, pathlib.Path(work))
            finally:
                case.stop()


if __name__ == "__main__":
    main()
