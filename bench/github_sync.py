#!/usr/bin/env python3
"""Benchmark: `vesk -s` against the fake GitHub contents API on loopback, with 1,000 small notes.

Usage:
    python3 bench/github_sync.py [--notes 1000] [--changed 10] [--runs 5] [--vesk build/vesk]

Each run starts from a fresh HOME and makes three syncs in it:
  (a) the first `vesk -s`, which pulls every note;
  (b) a second `vesk -s` over the same HOME with the store unchanged: the sync record lets vesk
      skip every note whose listed sha is the git blob id of its local file, so the listing
      alone is left;
  (c) a third one after --changed notes (spread over the folder) were changed in the store.
Beside them, the "curl floor": the requests a full sync needs, made by ONE curl process over one
connection (curl --config with one `url` line per request and vesk's headers): the listing (the
repository's tree, GET .../git/trees/HEAD?recursive=1) and every note.

Prints the median wall times, each as a multiple of the floor, the requests the fake received
and the TCP connections vesk opened. Targets: (a) <= 1.3 x the floor on one connection;
(b) 1 request and <= 0.1 x the floor; (c) 1 + changed requests, or 2 (the listing and the
archive) from ARCHIVE_FROM changed notes on.

Both clients talk to the same fake in this process, so the fake's own cost is in every figure.
Prints figures only; it asserts nothing. The vesk binary is --vesk, else $VESK_BIN, else
build/vesk. Measure a Release or RelWithDebInfo build.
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

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from fake_github import LISTING, FakeGitHub  # noqa: E402

TARGET_FIRST_RATIO = 1.3
TARGET_UNCHANGED_RATIO = 0.1
ARCHIVE_FROM = 10  # from this many notes to fetch on, vesk downloads the repository's archive


def vesk_binary(given):
    path = given or os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        sys.exit(f"vesk binary not found at {path}; build it first or pass --vesk")
    return path


def note_text(i: int, version: int = 0) -> bytes:
    changed = f"- changed in the store ({version})\n" if version else ""
    return (f"# Note {i}\n\n- an item\n- another item with a few more words in it\n"
            f"- done {i % 7} of 7\n{changed}").encode()


def fresh_home(fake, workdir):
    home = pathlib.Path(tempfile.mkdtemp(dir=workdir))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(fake.config_text())
    return home


def timed(command, env=None):
    """Runs a command to its end: (wall s, cpu s of the process and its children, status,
    stderr)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.stderr.close()
    return (elapsed, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status),
            err.decode(errors="replace"))


def sync(vesk, fake, home, label):
    """One `vesk -s` in `home`: (seconds, requests, note GETs, connections opened, cpu s)."""
    env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "LANG": "C.UTF-8", "EDITOR": "true"}
    fake.clear_log()
    elapsed, cpu, status, err = timed([vesk, "-s"], env)
    requests = list(fake.requests)
    note_gets = sum(1 for r in requests
                    if r.method == "GET" and r.api == "contents" and r.path != LISTING)
    if status != 0:
        print(f"warning: {label}: vesk -s exited {status}; stderr: {err[:300]}", file=sys.stderr)
    return elapsed, len(requests), note_gets, fake.connections_opened, cpu


def local_notes_match(home, fake, names):
    folder = home / "vesk"
    return sum(1 for name in names if (folder / name).is_file()
               and (folder / name).read_bytes() == fake.read(name))


def one_run(vesk, fake, workdir, names, changed, version):
    """The three syncs of one run in a fresh HOME; gives {case: (s, requests, GETs, conns)}."""
    home = fresh_home(fake, workdir)
    figures = {"first": sync(vesk, fake, home, "first sync")}
    if (matched := local_notes_match(home, fake, names)) != len(names):
        print(f"warning: the first sync left {matched} of {len(names)} notes equal to the store",
              file=sys.stderr)
    figures["unchanged"] = sync(vesk, fake, home, "sync of an unchanged store")
    for i in changed:
        fake.seed(names[i], note_text(i, version))
    figures["changed"] = sync(vesk, fake, home, "sync after changes")
    if (matched := local_notes_match(home, fake, names)) != len(names):
        print(f"warning: after the changes, {matched} of {len(names)} notes equal the store",
              file=sys.stderr)
    for i in changed:
        fake.seed(names[i], note_text(i))
    shutil.rmtree(home)
    return figures


def curl_config(fake, names, path, notes=True):
    """A curl config of the listing requests and, with `notes`, a GET of every note; gives the
    number of requests."""
    lines = [f'header = "Authorization: Bearer {fake.token}"', 'user-agent = "vesk-bench"',
             "compressed", "silent", "show-error", "fail-early"]
    # vesk's listing: the repository's tree, every depth in one request
    urls = [fake.api_url[:-len("/contents")] + "/git/trees/HEAD?recursive=1"]
    if notes:
        urls += [f"{fake.api_url}/{name}" for name in names]
    for url in urls:
        lines += [f'url = "{url}"', 'output = "/dev/null"']
    path.write_text("\n".join(lines) + "\n")
    return len(urls)


def time_curl(fake, config):
    """One curl run of a config: (seconds, requests, connections, cpu s)."""
    fake.clear_log()
    elapsed, cpu, status, err = timed(["curl", "--config", str(config)])
    if status != 0:
        print(f"warning: curl exited {status}: {err[:300]}", file=sys.stderr)
    return elapsed, len(fake.requests), fake.connections_opened, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--notes", type=int, default=1000)
    parser.add_argument("--changed", type=int, default=10)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--vesk")
    options = parser.parse_args()
    vesk = vesk_binary(options.vesk)
    if not shutil.which("curl"):
        sys.exit("curl is needed for the floor")

    names = [f"note-{i:04d}.md" for i in range(options.notes)]
    count = min(options.changed, options.notes)
    changed = sorted({i * options.notes // count for i in range(count)}) if count else []
    runs = {"first": [], "unchanged": [], "changed": []}
    floor, listing_floor = [], []
    with FakeGitHub() as fake, tempfile.TemporaryDirectory() as workdir:
        for i, name in enumerate(names):
            fake.seed(name, note_text(i))
        config = pathlib.Path(workdir) / "curl.conf"
        floor_requests = curl_config(fake, names, config)
        listing_config = pathlib.Path(workdir) / "curl-listing.conf"
        curl_config(fake, names, listing_config, notes=False)

        one_run(vesk, fake, workdir, names, changed, 1)  # warm-up: page cache, fake's threads
        time_curl(fake, config)
        for run in range(options.runs):
            for case, figures in one_run(vesk, fake, workdir, names, changed, run + 2).items():
                runs[case].append(figures)
            floor.append(time_curl(fake, config))
            listing_floor.append(time_curl(fake, listing_config))

    floor_s = statistics.median(f[0] for f in floor)
    print(f"GitHub sync of {options.notes} notes, median of {options.runs} runs, fake contents "
          f"API on 127.0.0.1")
    print(f"{'':34}{'wall s':>8}{'x floor':>9}{'cpu s':>7}{'requests':>10}{'note GETs':>11}"
          f"{'conns':>7}")

    def row(label, figures, requests, gets, connections):
        wall = statistics.median(f[0] for f in figures)
        cpu = statistics.median(f[-1] for f in figures)
        print(f"{label:34}{wall:>8.3f}{wall / floor_s:>9.3f}{cpu:>7.3f}{requests:>10}{gets:>11}"
              f"{connections:>7}")
        return wall

    def values(figures, index):
        return "/".join(str(v) for v in sorted({f[index] for f in figures}))

    row("curl floor (full sync)", floor, values(floor, 1), options.notes, values(floor, 2))
    row("curl, listing requests only", listing_floor, values(listing_floor, 1), 0,
        values(listing_floor, 2))
    medians = {}
    for case, label in (("first", "vesk -s, fresh HOME"),
                        ("unchanged", "vesk -s again, store unchanged"),
                        ("changed", f"vesk -s, {len(changed)} notes changed")):
        figures = runs[case]
        medians[case] = row(label, figures, values(figures, 1), values(figures, 2),
                            values(figures, 3))
    if floor_requests != floor[0][1]:
        print(f"note: the floor's config holds {floor_requests} requests, the fake saw {floor[0][1]}")

    def verdict(ok):
        return "met" if ok else "NOT met"

    first = medians["first"] / floor_s
    connections = sorted({f[3] for f in runs["first"]})
    unchanged = medians["unchanged"] / floor_s
    unchanged_requests = sorted({f[1] for f in runs["unchanged"]})
    changed_requests = sorted({f[1] for f in runs["changed"]})
    print(f"first sync: {first:.2f} x floor (target <= {TARGET_FIRST_RATIO}): "
          f"{verdict(first <= TARGET_FIRST_RATIO)}; connections {connections} (target: exactly 1): "
          f"{verdict(connections == [1])}")
    print(f"unchanged store: {unchanged_requests} requests (target 1): "
          f"{verdict(unchanged_requests == [1])}; {unchanged:.3f} x floor "
          f"(target <= {TARGET_UNCHANGED_RATIO}): {verdict(unchanged <= TARGET_UNCHANGED_RATIO)}")
    target = 1 + (len(changed) if len(changed) < ARCHIVE_FROM else 1)
    print(f"{len(changed)} notes changed: {changed_requests} requests (target {target}): "
          f"{verdict(changed_requests == [target])}")


if __name__ == "__main__":
    main()
