#!/usr/bin/python3
"""GitHub syncs over a link with a round-trip time: the fake GitHub (tests/e2e/fake_github.py) and
its archive host, each reached through bench/latency_proxy.py (the redirect names the archive
host's proxy). Prints, asserting nothing:

- a first `vesk -s` of 200 and of 1,000 small notes into an empty HOME: requests sent (API and
  archive host; goal at most 5) and the median wall time against the one-curl floor of the sync
  one request per note (one curl process: the listing, the tree when the top level holds 1,000
  entries, then every note, over one kept-alive connection; goal at most 0.15x);
- a resync of the unchanged repository: requests, and how many were answered 304 (goal: all);
- a repository that also holds two 64 MiB files that are no notes, one sorted before the notes and
  one after: vesk's peak memory (ru_maxrss; goal within 32 MiB, as for a small repository) and
  how much of the archive the fake sent, against the archive up to the last note and the whole
  archive (goal: nothing after the last note beyond what was in flight). This case reaches the
  fake directly: the latency proxy reads ahead of its client without bound, so through it the
  fake's count would be the proxy's, not vesk's.

With --threshold: first syncs of N notes with the archive (N >= 10, the least vesk uses it for;
its cost hardly depends on N for small notes) and without it (the API answers the archive
request 404, so the notes are fetched one by one: one round trip more than a sync below the
threshold, which never asks), for the N where one archive download starts to beat per-note
fetches.

Usage: bench/github_rtt.py [--rtt MS] [--runs N] [--threshold] [VESK_BINARY]
       (rtt 20 and 3 runs unless given; --rtt 0 reaches the fake directly; binary: $VESK_BIN,
       then build/vesk)

Measure a Release or RelWithDebInfo build."""

import argparse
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
sys.path.insert(0, str(BENCH.parent / "tests" / "e2e"))

import latency_proxy  # noqa: E402
from fake_github import TARBALL, FakeGitHub  # noqa: E402

LARGE_BYTES = 64 << 20
GOAL_REQUESTS = 5
GOAL_FLOOR_RATIO = 0.15
GOAL_MAXRSS_MIB = 32
GNU_TIME = "/usr/bin/time"


def note_text(i: int) -> bytes:
    return (f"# Note {i}\n\n- an item\n- another item with a few more words in it\n"
            f"- done {i % 7} of 7\n").encode()


class Site:
    """A fake GitHub with a latency proxy before the API and one before the archive host (none
    with rtt 0)."""

    def __init__(self, rtt: float):
        self.fake = FakeGitHub().start()
        self.proxies = []
        self.api_port = self.fake.port
        if rtt > 0:
            api, archive = (latency_proxy.LatencyProxy(port, rtt)
                            for port in (self.fake.port, self.fake.archive_port))
            self.proxies = [api, archive]
            self.api_port = api.start()
            self.fake.archive_redirect_port = archive.start()

    @property
    def api_url(self) -> str:
        return f"http://127.0.0.1:{self.api_port}{self.fake.base_path}"

    def stop(self):
        for proxy in self.proxies:
            proxy.stop()
        self.fake.stop()


def timed(command, env=None):
    """Runs a command to its end: (wall s, peak resident KiB, exit status). The peak comes from
    GNU time (/usr/bin/time -f %M), a small process that starts the command: a child started from
    this process counts this process's own resident pages in its ru_maxrss until its exec, fork
    or posix_spawn alike."""
    with tempfile.NamedTemporaryFile() as peak, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.run([GNU_TIME, "-f", "%M", "-o", peak.name, *command], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        wall = time.perf_counter() - start
        if proc.returncode != 0:
            err.seek(0)
            print(f"warning: {command[0]} exited {proc.returncode}: {err.read(300)!r}",
                  file=sys.stderr)
        text = pathlib.Path(peak.name).read_text().split()
    return wall, int(text[-1]) if text else 0, proc.returncode


def new_home(site, work) -> pathlib.Path:
    home = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="home-"))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(site.fake.config_text(api_url=site.api_url))
    return home


def run_vesk(binary, site, home):
    """One `vesk -s` in `home`: (wall s, peak KiB, requests, answered 304, archive bytes sent)."""
    fake = site.fake
    fake.clear_log()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}
    wall, maxrss, _ = timed([binary, "-s"], env)
    time.sleep(0.1)  # the archive host counts what it sent once vesk hung up
    with fake._lock:
        requests = list(fake.requests) + list(fake.archive_requests)
    not_modified = sum(1 for r in requests if r.status == 304)
    sent = sum(r.sent_bytes for r in fake.archive_requests)
    return wall, maxrss, len(requests), not_modified, sent


def pulled(home, fake, names) -> int:
    folder = home / "vesk"
    return sum(1 for n in names if (folder / n).is_file() and (folder / n).read_bytes() == fake.read(n))


def run_curl(site, names, work):
    """The one-curl floor of the per-note sync: (wall s, requests)."""
    fake = site.fake
    # vesk's listing: the repository's tree, every depth in one request
    urls = [site.api_url[:-len("/contents")] + "/git/trees/HEAD?recursive=1"]
    urls += [f"{site.api_url}/{name}" for name in names]
    config = pathlib.Path(work) / "curl.conf"
    lines = [f'header = "Authorization: Bearer {fake.token}"', 'user-agent = "vesk-bench"',
             "silent", "show-error", "fail-early"]
    for url in urls:
        lines += [f'url = "{url}"', 'output = "/dev/null"']
    config.write_text("\n".join(lines) + "\n")
    fake.clear_log()
    wall, _, _ = timed(["curl", "--config", str(config)])
    return wall, len(fake.requests)


def first_syncs(binary, site, names, runs, work):
    """Median figures of `runs` first syncs and of the resync after each."""
    first, again = [], []
    for _ in range(runs):
        home = new_home(site, work)
        first.append(run_vesk(binary, site, home))
        if (count := pulled(home, site.fake, names)) != len(names):
            print(f"warning: the first sync left {count} of {len(names)} notes", file=sys.stderr)
        again.append(run_vesk(binary, site, home))
        shutil.rmtree(home)
    return first, again


def median(figures, index):
    return statistics.median(f[index] for f in figures)


def sync_sizes(binary, rtt, runs, work):
    print(f"First sync and resync, {rtt:g} ms round trip"
          + (" through the latency proxy" if rtt > 0 else " (direct)") + f", median of {runs}")
    print(f"{'notes':>6} {'curl floor s':>13} {'vesk s':>8} {'x floor':>8} {'requests':>9} "
          f"{'peak MiB':>9}   {'resync s':>9} {'requests':>9} {'304':>5}")
    for count in (200, 1000):
        site = Site(rtt)
        try:
            names = [f"note-{i:04d}.md" for i in range(count)]
            for i, name in enumerate(names):
                site.fake.seed(name, note_text(i))
            floor = [run_curl(site, names, work) for _ in range(runs)]
            first, again = first_syncs(binary, site, names, runs, work)
        finally:
            site.stop()
        floor_s = median(floor, 0)
        wall = median(first, 0)
        print(f"{count:>6} {floor_s:>13.3f} {wall:>8.3f} {wall / floor_s:>8.3f} "
              f"{max(f[2] for f in first):>9} {max(f[1] for f in first) / 1024:>9.1f}   "
              f"{median(again, 0):>9.3f} {max(f[2] for f in again):>9} "
              f"{min(f[3] for f in again):>5}")
    print(f"goals: requests <= {GOAL_REQUESTS}, x floor <= {GOAL_FLOOR_RATIO}, every resync "
          "request answered 304")


def large_files(binary, work):
    """Two 64 MiB files beside 200 notes, one before them and one after; reached directly."""
    notes = [f"note-{i:04d}.md" for i in range(200)]
    site = Site(0)
    try:
        for i, name in enumerate(notes):
            site.fake.seed(name, note_text(i))
        site.fake.seed_large("aaa-before.bin", LARGE_BYTES)
        site.fake.seed_large("zzz-after.bin", LARGE_BYTES)
        sizes = []
        site.fake.write_archive(lambda data: sizes.append(len(data)))
        whole = sum(sizes)
        # The archive up to the last note: the same repository without the file after them.
        after = site.fake.files.pop("zzz-after.bin")
        sizes.clear()
        site.fake.write_archive(lambda data: sizes.append(len(data)))
        up_to_last_note = sum(sizes)
        site.fake.files["zzz-after.bin"] = after
        home = new_home(site, work)
        wall, maxrss, requests, _, sent = run_vesk(binary, site, home)
        count = pulled(home, site.fake, notes)
        shutil.rmtree(home)

        small = Site(0)
        for i, name in enumerate(notes):
            small.fake.seed(name, note_text(i))
        home = new_home(small, work)
        _, small_rss, _, _, _ = run_vesk(binary, small, home)
        shutil.rmtree(home)
        small.stop()
    finally:
        site.stop()
    mib = 1 << 20
    print(f"\n200 notes between two {LARGE_BYTES // mib} MiB files (direct): {count} notes pulled "
          f"in {wall:.3f} s, {requests} requests")
    print(f"  peak memory: {maxrss / 1024:.1f} MiB (200 notes alone: {small_rss / 1024:.1f} MiB; "
          f"goal <= {GOAL_MAXRSS_MIB} MiB)")
    print(f"  archive sent: {sent / mib:.2f} MiB; up to the last note {up_to_last_note / mib:.2f} "
          f"MiB; whole {whole / mib:.2f} MiB; sent past the last note: "
          f"{max(0, sent - up_to_last_note) / mib:.2f} MiB")


def threshold(binary, rtt, runs, work):
    print(f"\nArchive or per-note, first sync of N notes, {rtt:g} ms round trip, median of {runs}")
    print(f"{'N':>4} {'archive s':>10} {'per-note s':>11} {'per-note requests':>18}")
    for count in (2, 4, 6, 8, 10, 15, 20, 30, 50):
        site = Site(rtt)
        try:
            for i in range(count):
                site.fake.seed(f"note-{i:04d}.md", note_text(i))
            archive = [run_vesk(binary, site, home) for home in
                       (new_home(site, work) for _ in range(runs))] if count >= 10 else []
            if count >= 10:
                site.fake.fail("GET", TARBALL, status=404, times=None)
            per_note = [run_vesk(binary, site, home) for home in
                        (new_home(site, work) for _ in range(runs))]
        finally:
            site.stop()
        archive_s = f"{median(archive, 0):>10.3f}" if archive else f"{'-':>10}"
        print(f"{count:>4} {archive_s} {median(per_note, 0):>11.3f} "
              f"{max(f[2] for f in per_note):>18}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rtt", type=float, default=20.0, help="round-trip time in ms (0: direct)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threshold", action="store_true",
                        help="only compare the archive with per-note fetches for small N")
    parser.add_argument("binary", nargs="?",
                        default=os.environ.get("VESK_BIN") or str(BENCH.parent / "build" / "vesk"))
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no vesk binary at {binary}; build first, or pass its path or set VESK_BIN")
    if not shutil.which("curl"):
        sys.exit("curl is needed for the floor")
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"GNU time is needed at {GNU_TIME} for the peak memory (Debian: apt-get install time)")
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-bench-"))
    try:
        if args.threshold:
            threshold(binary, args.rtt, args.runs, work)
            return
        sync_sizes(binary, args.rtt, args.runs, work)
        large_files(binary, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
