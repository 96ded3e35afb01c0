#!/usr/bin/env python3
"""Benchmark: pull and push of one large note (50 MB) against the fake GitHub contents API on
loopback, whose inline limit is raised so that it answers the whole note as GitHub does below 1 MB.

Usage:
    python3 bench/github_large_note.py [--size-mb 50] [--vesk build/vesk]

Prints the wall time and peak resident memory of vesk for
  pull: `vesk big` with a fresh HOME and an editor that changes nothing (one GET);
  push: `vesk big` with the note present and an editor that appends a line (GET, GET, PUT);
and, for reference, the time one curl takes to GET the same answer. Target: push peak <= 3 x note
+ 10 MB. Peak memory comes from /usr/bin/time -v when present, else from getrusage in a small
wrapper process. Prints figures only; it asserts nothing. The vesk binary is --vesk, else
$VESK_BIN, else build/vesk.
"""

import argparse
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
EDITORS = ROOT / "tests" / "e2e" / "editors"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from fake_github import FakeGitHub  # noqa: E402

MB = 1024 * 1024
RUSAGE_WRAPPER = """
import resource, subprocess, sys
status = subprocess.run(sys.argv[1:]).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=sys.stderr)
sys.exit(status)
"""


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
    """Runs `command`: (seconds, peak RSS in kB, exit status, stderr text)."""
    if os.access("/usr/bin/time", os.X_OK):
        with tempfile.NamedTemporaryFile("r") as report:
            start = time.perf_counter()
            proc = subprocess.run(["/usr/bin/time", "-v", "-o", report.name, *command], env=env,
                                  capture_output=True, stdin=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read())
            peak = int(found.group(1)) if found else -1
        return elapsed, peak, proc.returncode, proc.stderr.decode(errors="replace")
    start = time.perf_counter()
    proc = subprocess.run([sys.executable, "-c", RUSAGE_WRAPPER, *command], env=env,
                          capture_output=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    err = proc.stderr.decode(errors="replace").rstrip().rsplit("\n", 1)
    return elapsed, int(err[-1]), proc.returncode, err[0] if len(err) > 1 else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=50)
    parser.add_argument("--vesk")
    options = parser.parse_args()
    vesk = vesk_binary(options.vesk)
    size = int(options.size_mb * MB)
    content = note_content(size)
    added = b"added by the editor\n"

    with FakeGitHub(inline_limit=4 * size) as fake, tempfile.TemporaryDirectory() as workdir:
        fake.seed("big.md", content)
        home = pathlib.Path(workdir) / "home"
        (home / "vesk").mkdir(parents=True, mode=0o700)
        (home / "vesk" / "vesk.conf").write_text(fake.config_text())
        env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "LANG": "C.UTF-8", "TZ": "UTC"}
        local = home / "vesk" / "big.md"

        # the fake prepares (and caches) its large answer once, outside the measured runs
        curl = ["curl", "-sS", "--compressed", "-o", "/dev/null", "-H",
                f"Authorization: Bearer {fake.token}", f"{fake.api_url}/big.md"]
        subprocess.run(curl, check=True)
        start = time.perf_counter()
        subprocess.run(curl, check=True)
        curl_seconds = time.perf_counter() - start

        fake.clear_log()
        pull = measure([vesk, "big"], dict(env, EDITOR=str(EDITORS / "noop.sh")))
        pulled_ok = local.exists() and local.read_bytes() == content
        pull_requests = [r.method for r in fake.requests]

        fake.clear_log()
        push = measure([vesk, "big"], dict(env, EDITOR=str(EDITORS / "append.sh")))
        pushed_ok = fake.read("big.md") == content + added
        push_requests = [r.method for r in fake.requests]

    note_mb = size / MB
    print(f"GitHub large note: {note_mb:.0f} MB note ({len(content) * 4 // 3 / MB:.0f} MB of base64), "
          f"fake contents API on 127.0.0.1")
    print(f"{'':8}{'wall (s)':>10}{'peak RSS (MB)':>15}  requests         result")
    for name, (seconds, peak, status, err), requests, ok in (
            ("pull", pull, pull_requests, pulled_ok), ("push", push, push_requests, pushed_ok)):
        result = "ok" if ok and status == 0 else f"FAILED (exit {status}) {err.strip()[:200]}"
        print(f"{name:8}{seconds:>10.2f}{peak / 1024:>15.1f}  {' '.join(requests):<16} {result}")
    print(f"{'curl GET':8}{curl_seconds:>10.2f}{'':>15}  (one GET of the same answer, for reference)")
    target = 3 * note_mb + 10
    print(f"target: push peak <= 3 x note + 10 MB = {target:.0f} MB; "
          f"measured {push[1] / 1024:.1f} MB ({'met' if push[1] / 1024 <= target else 'NOT met'})")


if __name__ == "__main__":
    main()
