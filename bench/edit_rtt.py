#!/usr/bin/python3
"""Benchmark: `vesk NAME` (the edit of one note, whose editor adds a line) over a link with a
round-trip time, on plain stores: the fake GitHub contents API, Apache mod_dav and nginx's dav
module, each reached through bench/latency_proxy.py.

Two states of the machine: "in step" (a sync brought it in step before; the record knows the
note) and "new machine" (no record, no local copy; the note is only in the store); and, for
comparison, "resync": `vesk -s` of the machine in step with a store in which nothing changed
(on WebDAV its listing and the look at the store's key, side by side). For each binary
given, prints the median wall time of the edit, the requests the store saw (in order, the most
common sequence) and the round trips they cost in sequence, so that two builds compare side by
side:

    bench/edit_rtt.py --rtt 20 build/vesk /path/to/older/vesk

Asserts nothing. Usage: bench/edit_rtt.py [--rtt MS] [--runs N] [VESK_BINARY ...]
       (rtt 20 and 5 runs unless given; binary: $VESK_BIN, then build/vesk)
"""

import argparse
import collections
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))

import latency_proxy  # noqa: E402
from webdav_sync import logged_requests  # noqa: E402 (adds tests/e2e to the path)
from fake_github import FakeGitHub  # noqa: E402
from webdav_servers import PASSWORD, USER, ApacheDav, NginxDav  # noqa: E402
from push import fresh_home, timed  # noqa: E402

NOTE = "todo"
OTHERS = 20


def note_text(i: int) -> bytes:
    return f"# Note {i}\n\n- an item\n- another item with a few more words in it\n".encode()


class GitHubCase:
    label = "GitHub (fake contents API)"

    def __init__(self, rtt):
        self.fake = FakeGitHub().start()
        self.port = latency_proxy.start(self.fake.port, rtt) if rtt else self.fake.port
        self.api = self.fake.api_url.replace(f":{self.fake.port}/", f":{self.port}/")

    def seed(self):
        for i in range(OTHERS):
            self.fake.seed(f"note-{i:02d}.md", note_text(i))
        self.fake.seed(f"{NOTE}.md", note_text(99))

    def config(self):
        return self.fake.config_text(api_url=self.api)

    def clear(self):
        self.fake.clear_log()

    def requests(self):
        # The fake keeps the looks at the store's key apart from the notes' requests.
        return [f"{r.method} {r.path}" for r in self.fake.key_requests + self.fake.requests]

    def stop(self):
        if self.port != self.fake.port:
            latency_proxy.stop(self.port)
        self.fake.stop()


class DavCase:
    def __init__(self, rtt, server):
        self.server = server.start()
        self.label = f"WebDAV ({type(server).__name__})"
        self.port = latency_proxy.start(self.server.port, rtt) if rtt else self.server.port
        self.url = self.server.url.replace(f":{self.server.port}/", f":{self.port}/")
        self.mark = 0

    def seed(self):
        self.server.reset()
        stamp = time.time() - 3600  # older than a second: Apache's ETags are strong
        for i in range(OTHERS):
            os.utime(self.server.put(f"note-{i:02d}.md", note_text(i)), (stamp, stamp))
        os.utime(self.server.put(f"{NOTE}.md", note_text(99)), (stamp, stamp))

    def config(self):
        return f"vesk_URL={self.url}\nvesk_USER={USER}\nvesk_PASS={PASSWORD}\nvesk_PATH=/notes\n"

    def clear(self):
        self.mark = len(logged_requests(self.server))

    def requests(self):
        return [" ".join(line.split()[0:1] + line.split()[3:4])
                for line in logged_requests(self.server)[self.mark:]]

    def stop(self):
        if self.port != self.server.port:
            latency_proxy.stop(self.port)
        self.server.stop()


def editing_home(work, config):
    """A fresh HOME (see bench/push.py) whose editor adds a line to the note."""
    home, env = fresh_home(work, config)
    editor = home / "editor"
    editor.write_text('#!/bin/sh\necho "- edited $(date +%s%N)" >> "$1"\n')
    editor.chmod(0o755)
    return home, dict(env, EDITOR=str(editor))


def measure(case, binary, state, runs, work):
    walls, sequences = [], collections.Counter()
    for _ in range(runs):
        case.seed()
        home, env = editing_home(work, case.config())
        if state in ("in step", "resync"):
            timed([binary, "-s"], env=env, cwd=home)
        case.clear()
        command = [binary, "-s"] if state == "resync" else [binary, NOTE]
        walls.append(timed(command, env=env, cwd=home))
        sequences[" · ".join(case.requests())] += 1
        shutil.rmtree(home)
    common = sequences.most_common(1)[0][0]
    return statistics.median(walls), common


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rtt", type=float, default=20)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("binaries", nargs="*")
    options = parser.parse_args()
    binaries = [os.path.abspath(b) for b in options.binaries] or [
        os.path.abspath(os.environ.get("VESK_BIN") or str(BENCH.parent / "build" / "vesk"))]
    print(f"vesk {NOTE} (an editor adding a line), round trip {options.rtt:g} ms, "
          f"median of {options.runs} runs")
    with tempfile.TemporaryDirectory() as work:
        makers = (lambda: GitHubCase(options.rtt), lambda: DavCase(options.rtt, ApacheDav()),
                  lambda: DavCase(options.rtt, NginxDav()))
        for make in makers:
            case = make()
            try:
                for state in ("in step", "new machine", "resync"):
                    for binary in binaries:
                        wall, common = measure(case, binary, state, options.runs,
                                               pathlib.Path(work))
                        print(f"{case.label}, {state}, {binary}: {wall:.3f} s; "
                              f"{len(common.split(' · '))} requests: {common}")
            finally:
                case.stop()


if __name__ == "__main__":
    main()
