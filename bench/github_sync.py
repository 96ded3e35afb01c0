#!/usr/bin/env python3
"""Benchmark: `vesk -s` against the fake GitHub contents API on loopback, with 1,000 small notes.

Usage:
    python3 bench/github_sync.py [--notes 1000] [--runs 5] [--vesk build/vesk]

Prints, side by side:
  (a) the wall time of `vesk -s` from a fresh HOME (median of --runs runs);
  (b) the "curl floor": the same listing and note GETs made by ONE curl process over one
      connection (curl --config with one `url` line per request and vesk's headers);
  (c) the number of TCP connections vesk opened, from the fake's record;
  and the ratio a/b. Target: ratio <= 1.3 and exactly one connection.

Both clients talk to the same fake in this process, so the fake's own cost is in both figures.
Prints figures only; it asserts nothing. The vesk binary is --vesk, else $VESK_BIN, else build/vesk.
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
from fake_github import FakeGitHub  # noqa: E402


def vesk_binary(given):
    path = given or os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        sys.exit(f"vesk binary not found at {path}; build it first or pass --vesk")
    return path


def note_text(i: int) -> bytes:
    return (f"# Note {i}\n\n- an item\n- another item with a few more words in it\n"
            f"- done {i % 7} of 7\n").encode()


def time_vesk(vesk, fake, workdir, notes):
    """One `vesk -s` from a fresh HOME: (seconds, connections opened)."""
    home = pathlib.Path(tempfile.mkdtemp(dir=workdir))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(fake.config_text())
    env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "LANG": "C.UTF-8", "EDITOR": "true"}
    fake.clear_log()
    start = time.perf_counter()
    proc = subprocess.run([vesk, "-s"], env=env, capture_output=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    pulled = sum(1 for p in (home / "vesk").glob("*.md"))
    if proc.returncode != 0 or pulled != notes or len(fake.requests) != notes + 1:
        print(f"warning: vesk -s exited {proc.returncode}, pulled {pulled} of {notes} notes with "
              f"{len(fake.requests)} requests; stderr: {proc.stderr.decode()[:300]}")
    shutil.rmtree(home)
    return elapsed, fake.connections_opened


def curl_config(fake, names, path):
    lines = [f'header = "Authorization: Bearer {fake.token}"', 'user-agent = "vesk-bench"',
             "compressed", "silent", "show-error", "fail-early"]
    for url in [fake.api_url] + [f"{fake.api_url}/{name}" for name in names]:
        lines += [f'url = "{url}"', 'output = "/dev/null"']
    path.write_text("\n".join(lines) + "\n")


def time_curl(fake, config):
    fake.clear_log()
    start = time.perf_counter()
    proc = subprocess.run(["curl", "--config", str(config)], capture_output=True,
                          stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        print(f"warning: curl exited {proc.returncode}: {proc.stderr.decode()[:300]}")
    return elapsed, fake.connections_opened, len(fake.requests)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--notes", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--vesk")
    options = parser.parse_args()
    vesk = vesk_binary(options.vesk)
    if not shutil.which("curl"):
        sys.exit("curl is needed for the floor")

    names = [f"note-{i:04d}.md" for i in range(options.notes)]
    with FakeGitHub() as fake, tempfile.TemporaryDirectory() as workdir:
        for i, name in enumerate(names):
            fake.seed(name, note_text(i))
        config = pathlib.Path(workdir) / "curl.conf"
        curl_config(fake, names, config)

        vesk_times, vesk_connections, curl_times, curl_connections = [], [], [], []
        time_vesk(vesk, fake, workdir, options.notes)  # warm-up: page cache, fake's threads
        time_curl(fake, config)
        for _ in range(options.runs):
            seconds, connections = time_vesk(vesk, fake, workdir, options.notes)
            vesk_times.append(seconds)
            vesk_connections.append(connections)
            seconds, connections, requests = time_curl(fake, config)
            curl_times.append(seconds)
            curl_connections.append(connections)

    a, b = statistics.median(vesk_times), statistics.median(curl_times)
    requests = options.notes + 1
    print(f"GitHub sync of {options.notes} notes ({requests} requests), "
          f"median of {options.runs} runs, fake contents API on 127.0.0.1")
    print(f"{'':28}{'vesk -s':>12}{'curl floor':>14}")
    print(f"{'wall time (s)':28}{a:>12.3f}{b:>14.3f}")
    print(f"{'per request (ms)':28}{a / requests * 1000:>12.3f}{b / requests * 1000:>14.3f}")
    print(f"{'TCP connections':28}{max(vesk_connections):>12}{max(curl_connections):>14}")
    print(f"ratio vesk/curl: {a / b:.2f}   (target <= 1.3)")
    print(f"connections opened by vesk: {sorted(set(vesk_connections))}   (target: exactly 1)")


if __name__ == "__main__":
    main()
