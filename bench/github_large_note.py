#!/usr/bin/env python3
"""Benchmark: large notes against the fake GitHub contents API on loopback, which inlines a file's
content up to 1 MB as GitHub does and answers a larger one with an empty "content" and "encoding":
"none".

Usage:
    python3 bench/github_large_note.py [--size-mb 50] [--vesk build/vesk]

Prints the wall time, peak resident memory and requests of vesk for
  1 MB note (1,048,576 bytes, the largest the contents API inlines):
    pull: `vesk big` with a fresh HOME and an editor that changes nothing (one GET);
          target: peak RSS < 16 MiB;
    push: `vesk big` again with an editor that appends a line (GET, GET, PUT);
  --size-mb note (default 50, at most 100), past the inline limit:
    pull: `vesk big` with a fresh HOME: the contents API does not inline it, so vesk asks for the
          raw media type on the same URL and streams the bytes into the note's file (GET, GET);
    sync: `vesk -s` right after: the listed sha equals the local file's blob id, so it is not
          fetched;
    push: `vesk big` after that sync with an editor that appends a line: the pull (GET, GET) finds
          the note in step, then the lookup GET gives the sha and the PUT uploads the whole note;
          target: push peak <= 3 x note + 10 MB;
and, for reference, the time one curl takes to GET the 1 MB note's answer. Peak memory comes from
GNU time (/usr/bin/time, which forks vesk from its own small process) when present, else from
getrusage in a small wrapper process. Prints figures only; it asserts nothing. The vesk binary is
--vesk, else $VESK_BIN, else build/vesk.
"""

import argparse
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
EDITORS = ROOT / "tests" / "e2e" / "editors"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from fake_github import INLINE_LIMIT, FakeGitHub  # noqa: E402

MB = 1024 * 1024
TARGET_SMALL_PULL_KIB = 16 * 1024
ADDED = b"added by the editor\n"
RUSAGE_WRAPPER = """
import resource, subprocess, sys
status = subprocess.run(sys.argv[1:]).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=sys.stderr)
sys.exit(status)
"""
GNU_TIME = "/usr/bin/time"


def vesk_binary(given):
    path = given or os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        sys.exit(f"vesk binary not found at {path}; build it first or pass --vesk")
    return path


def note_content(size: int) -> bytes:
    """Markdown-like text that does not compress away: lines of random words."""
    rng = random.Random(2024)
    words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))))
             .encode() for _ in range(5000)]
    lines, total = [], 0
    while total < size:
        line = b"- " + b" ".join(rng.choices(words, k=12)) + b"\n"
        lines.append(line)
        total += len(line)
    return b"".join(lines)[:size]


def measure(command, env):
    """Runs `command`: (seconds, peak RSS in KiB, exit status, stderr text)."""
    if os.access(GNU_TIME, os.X_OK):
        with tempfile.NamedTemporaryFile("r") as report:
            start = time.perf_counter()
            proc = subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name, *command], env=env,
                                  capture_output=True, stdin=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            found = report.read().split()
            peak = int(found[-1]) if found and found[-1].isdigit() else -1
        return elapsed, peak, proc.returncode, proc.stderr.decode(errors="replace")
    start = time.perf_counter()
    proc = subprocess.run([sys.executable, "-c", RUSAGE_WRAPPER, *command], env=env,
                          capture_output=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    err = proc.stderr.decode(errors="replace").rstrip().rsplit("\n", 1)
    return elapsed, int(err[-1]), proc.returncode, err[0] if len(err) > 1 else ""


def fresh_home(fake, workdir):
    home = pathlib.Path(tempfile.mkdtemp(dir=workdir))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(fake.config_text())
    env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "LANG": "C.UTF-8", "TZ": "UTC"}
    return home, env


def step(fake, vesk, env, args, editor=None):
    """One measured vesk run: (seconds, peak KiB, status, stderr, requests as "METHOD")."""
    fake.clear_log()
    run_env = dict(env, EDITOR=str(EDITORS / editor)) if editor else env
    seconds, peak, status, err = measure([vesk, *args], run_env)
    return seconds, peak, status, err, [r.method for r in fake.requests]


def small_note(vesk, workdir):
    """Pull and push of a note of exactly the inline limit; gives the table rows."""
    content = note_content(INLINE_LIMIT)
    with FakeGitHub() as fake:
        fake.seed("big.md", content)
        home, env = fresh_home(fake, workdir)
        local = home / "vesk" / "big.md"
        curl = ["curl", "-sS", "--compressed", "-o", "/dev/null", "-H",
                f"Authorization: Bearer {fake.token}", f"{fake.api_url}/big.md"]
        subprocess.run(curl, check=True)
        start = time.perf_counter()
        subprocess.run(curl, check=True)
        curl_seconds = time.perf_counter() - start

        pull = step(fake, vesk, env, ["big"], "noop.sh")
        pull_ok = local.is_file() and local.read_bytes() == content
        push = step(fake, vesk, env, ["big"], "append.sh")
        push_ok = fake.read("big.md") == content + ADDED
    return [("1 MB pull", pull, pull_ok), ("1 MB push", push, push_ok)], curl_seconds


def large_note(vesk, workdir, size):
    """The note past the inline limit: the streamed pull, the sync that skips it, the push."""
    content = note_content(size)
    with FakeGitHub() as fake:
        fake.seed("big.md", content)
        home, env = fresh_home(fake, workdir)
        local = home / "vesk" / "big.md"
        pull = step(fake, vesk, env, ["big"], "noop.sh")
        pull_ok = local.is_file() and local.read_bytes() == content and pull[4] == ["GET", "GET"]

        sync = step(fake, vesk, env, ["-s"])
        sync_ok = local.read_bytes() == content and sync[4] == ["GET"]

        push = step(fake, vesk, env, ["big"], "append.sh")
        push_ok = fake.read("big.md") == content + ADDED and local.read_bytes() == content + ADDED
    mb = f"{size / MB:g} MB"
    return [(f"{mb} pull", pull, pull_ok), (f"{mb} sync", sync, sync_ok),
            (f"{mb} push", push, push_ok)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=50)
    parser.add_argument("--vesk")
    options = parser.parse_args()
    vesk = vesk_binary(options.vesk)
    size = int(options.size_mb * MB)

    with tempfile.TemporaryDirectory() as workdir:
        rows, curl_seconds = small_note(vesk, workdir)
        rows += large_note(vesk, workdir, size)

    print(f"GitHub large notes, fake contents API on 127.0.0.1 (inline limit {INLINE_LIMIT} bytes)")
    print(f"{'':12}{'wall (s)':>10}{'peak RSS (MiB)':>16}  {'requests':<16} result")
    by_name = {}
    for name, (seconds, peak, status, err, requests), ok in rows:
        by_name[name] = peak
        if ok:
            result = f"ok (exit {status})"
            said = [line for line in err.splitlines() if line.startswith(("Error", "Warning"))]
            if said:
                result += f": {said[0][:120]}"
        else:
            result = f"UNEXPECTED (exit {status}) {err.strip()[:200]}"
        print(f"{name:12}{seconds:>10.2f}{peak / 1024:>16.1f}  {' '.join(requests):<16} {result}")
    print(f"{'curl GET':12}{curl_seconds:>10.2f}{'':>16}  (one GET of the 1 MB note's answer, "
          f"for reference)")

    small = by_name["1 MB pull"]
    print(f"target: 1 MB pull peak < 16 MiB; measured {small / 1024:.1f} MiB "
          f"({'met' if 0 <= small < TARGET_SMALL_PULL_KIB else 'NOT met'})")
    note_mb = size / MB
    pull = by_name[f"{note_mb:g} MB pull"]
    print(f"{note_mb:g} MB pull peak: {pull / 1024:.1f} MiB (streamed into the file, never held "
          f"whole)")
    push = by_name[f"{note_mb:g} MB push"]
    target = 3 * note_mb + 10
    print(f"target: {note_mb:g} MB push peak <= 3 x note + 10 MB = {target:.0f} MB; measured "
          f"{push / 1024:.1f} MiB ({'met' if 0 <= push / 1024 <= target else 'NOT met'})")


if __name__ == "__main__":
    main()
