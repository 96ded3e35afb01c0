#!/usr/bin/env python3
"""Benchmark: GitHub's listing of notes in folders. A repository of 1,000 notes in 100 folders (10
each) on the fake GitHub, reached directly and through bench/latency_proxy.py at 20 ms of round
trip (the redirect to the archive host goes through a proxy of its own):

  (a) the first `vesk -s` of a fresh HOME: its listing is the repository's tree, one request
      (GET .../git/trees/HEAD?recursive=1), then the archive;
  (b) a resync of the unchanged repository: the one tree request, answered 304;
  (c) the first sync again while GitHub cuts the tree short (the fake's tree limit set below the
      repository's entries): the folders are then listed one by one.

Usage:
    python3 bench/github_tree_listing.py [--folders 100] [--per-folder 10] [--runs 3] [--rtt 20]

Prints, for each case, the median wall time, the listing requests (trees API), all requests to
the API, those answered 304, and whether every note arrived. Targets: (a) 1 listing request;
(b) 1 request, answered 304. Prints figures only; asserts nothing. The vesk binary is --vesk,
else $VESK_BIN, else build/vesk.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))
from fake_github import FakeGitHub  # noqa: E402
import latency_proxy  # noqa: E402


def vesk_binary(given):
    path = given or os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        sys.exit(f"vesk binary not found at {path}; build it first or pass --vesk")
    return path


class Site:
    """The fake, with latency proxies before the API and the archive host when rtt > 0."""

    def __init__(self, fake, rtt):
        self.fake = fake
        self.proxies = []
        self.api_port = fake.port
        fake.archive_redirect_port = None
        if rtt > 0:
            api, archive = (latency_proxy.LatencyProxy(port, rtt)
                            for port in (fake.port, fake.archive_port))
            self.proxies = [api, archive]
            self.api_port = api.start()
            fake.archive_redirect_port = archive.start()

    def config(self):
        return self.fake.config_text(api_url=f"http://127.0.0.1:{self.api_port}"
                                             f"{self.fake.base_path}")

    def stop(self):
        for proxy in self.proxies:
            proxy.stop()


def sync(vesk, site, home):
    """One `vesk -s`: (wall s, listing requests, requests, answered 304, exit status)."""
    fake = site.fake
    fake.clear_log()
    env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    start = time.perf_counter()
    status = subprocess.run([vesk, "-s"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    with fake._lock:
        requests = list(fake.requests)
    listing = sum(1 for r in requests if r.api == "trees")
    return wall, listing, len(requests), sum(1 for r in requests if r.status == 304), status


def all_arrived(home, fake, names):
    folder = home / "vesk"
    return all((folder / n).is_file() and (folder / n).read_bytes() == fake.read(n) for n in names)


def fresh_home(site, work):
    home = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="home-"))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(site.config())
    return home


def measure(vesk, site, work, names, runs, tree_limit):
    """The cases of one site: {case: [(wall, listing, requests, 304s, status, arrived)]}."""
    figures = {"first": [], "unchanged": [], "truncated": []}
    for _ in range(runs):
        site.fake.tree_limit = tree_limit
        home = fresh_home(site, work)
        figures["first"].append(sync(vesk, site, home) + (all_arrived(home, site.fake, names),))
        figures["unchanged"].append(sync(vesk, site, home) + (all_arrived(home, site.fake, names),))
        shutil.rmtree(home)
        site.fake.tree_limit = len(names) // 2  # the whole tree is cut short, each folder fits
        home = fresh_home(site, work)
        figures["truncated"].append(sync(vesk, site, home) + (all_arrived(home, site.fake, names),))
        shutil.rmtree(home)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folders", type=int, default=100)
    parser.add_argument("--per-folder", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rtt", type=float, default=20.0)
    parser.add_argument("--vesk")
    options = parser.parse_args()
    vesk = vesk_binary(options.vesk)

    names = [f"folder-{f:03d}/note-{n:02d}.md" for f in range(options.folders)
             for n in range(options.per_folder)]
    with FakeGitHub() as fake, tempfile.TemporaryDirectory() as work:
        tree_limit = fake.tree_limit
        for i, name in enumerate(names):
            fake.seed(name, f"# Note {i}\n\n- an item in {name}\n".encode())
        print(f"GitHub sync of {len(names)} notes in {options.folders} folders, fake GitHub on "
              f"127.0.0.1, median of {options.runs} runs")
        print(f"{'':46}{'wall s':>8}{'listing':>9}{'requests':>10}{'304s':>6}{'all notes':>11}")
        for rtt in (0.0, options.rtt):
            site = Site(fake, rtt)
            try:
                figures = measure(vesk, site, work, names, options.runs, tree_limit)
            finally:
                site.stop()
            where = "direct" if rtt == 0 else f"{rtt:g} ms RTT"
            for case, label in (("first", "first vesk -s"),
                                ("unchanged", "vesk -s again, repository unchanged"),
                                ("truncated", "first vesk -s, tree cut short")):
                rows = figures[case]
                wall = statistics.median(r[0] for r in rows)
                listing = "/".join(str(v) for v in sorted({r[1] for r in rows}))
                requests = "/".join(str(v) for v in sorted({r[2] for r in rows}))
                answered_304 = "/".join(str(v) for v in sorted({r[3] for r in rows}))
                arrived = "yes" if all(r[5] and r[4] == 0 for r in rows) else "NO"
                print(f"{label + ', ' + where:46}{wall:>8.3f}{listing:>9}{requests:>10}"
                      f"{answered_304:>6}{arrived:>11}")
            first = {r[1] for r in figures["first"]}
            unchanged = {(r[2], r[3]) for r in figures["unchanged"]}
            print(f"  {where}: tree listing {sorted(first)} request(s) (target 1): "
                  f"{'met' if first == {1} else 'NOT met'}; resync {sorted(unchanged)} "
                  f"(requests, 304s; target (1, 1)): {'met' if unchanged == {(1, 1)} else 'NOT met'}")


if __name__ == "__main__":
    main()
