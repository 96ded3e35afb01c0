#!/usr/bin/env python3
"""Benchmark: a first `vesk -s` of 1,000 encrypted notes against the same sync of the plain notes,
on the fake GitHub and on Apache mod_dav, both on 127.0.0.1.

Usage:
    python3 bench/encrypted_sync.py [--notes 1000] [--runs 5] [--vesk build/vesk]

The encrypted store holds NAME.md.age for every NAME.md of the plain one (made by age_tool with
one key, as `vesk --encrypt` would leave them) and the wrapped key .vesk-key.age (a small work
factor); each run starts from a fresh HOME, and the passphrase is piped in. Prints the median wall
and CPU times of each case and the ratio encrypted / plain. Target: at most 1.5x. Prints figures
only; it asserts nothing. The vesk binary is --vesk, else $VESK_BIN, else build/vesk; age_tool is
$VESK_AGE_TOOL, else build/tests/age_tool. Measure a Release or RelWithDebInfo build.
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
from webdav_servers import PASSWORD, USER, ApacheDav  # noqa: E402

TARGET_RATIO = 1.5
PASSPHRASE = "bench passphrase"
NOTE_BYTES = 400


def executable(given, variable, default):
    path = given or os.environ.get(variable) or str(ROOT / default)
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} not found; build first")
    return os.path.abspath(path)


def note_text(i: int) -> bytes:
    line = f"note {i}: some words that make a small note. "
    return (line * (NOTE_BYTES // len(line) + 1))[:NOTE_BYTES].encode()


def age_tool_run(tool, *args, input=b"", env=None):
    return subprocess.run([tool, *args], input=input, capture_output=True, check=True,
                          env=env).stdout


def make_key(tool, work):
    key = age_tool_run(tool, "keygen")
    recipient = next(line.split(": ", 1)[1] for line in key.decode().splitlines()
                     if line.startswith("# public key: "))
    env = dict(os.environ, AGE_TOOL_PASSPHRASE=PASSPHRASE)
    wrapped = age_tool_run(tool, "encrypt", "-p", "10", input=key, env=env)
    return key, recipient, wrapped


def store_files(tool, names, recipient, wrapped, encrypted):
    """The files of the store: the plain notes, or their encrypted files and the wrapped key."""
    if not encrypted:
        return {name: note_text(i) for i, name in enumerate(names)}
    files = {".vesk-key.age": wrapped}
    for i, name in enumerate(names):
        files[name + ".age"] = age_tool_run(tool, "encrypt", "-r", recipient, input=note_text(i))
    return files


def timed(command, env, cwd, input=b""):
    start = time.perf_counter()
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    proc.stdin.write(input)
    proc.stdin.close()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"vesk failed: {err.decode(errors='replace')[-2000:]}")
    return elapsed, usage.ru_utime + usage.ru_stime


def one_sync(vesk, config, key, work, count):
    home = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="home-"))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(config)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}
    figures = timed([vesk, "-s"], env, home, PASSPHRASE.encode() + b"\n" if key else b"")
    pulled = sum(1 for p in (home / "vesk").rglob("*.md") if p.is_file())
    if pulled != count:
        print(f"warning: the sync pulled {pulled} notes, not {count}", file=sys.stderr)
    shutil.rmtree(home)
    return figures


def measure(runs, action):
    results = [action() for _ in range(runs)]
    return (statistics.median(r[0] for r in results), statistics.median(r[1] for r in results))


def github_case(vesk, files, key, work, runs, count):
    fake = FakeGitHub().start()
    try:
        for name, data in files.items():
            fake.seed(name, data)
        return measure(runs, lambda: one_sync(vesk, fake.config_text(), key, work, count))
    finally:
        fake.stop()


def webdav_case(vesk, files, key, work, runs, count):
    server = ApacheDav(max_keepalive_requests=0).start()
    try:
        past = time.time() - 3600  # strong ETags: no file changed within the last second
        for name, data in files.items():
            path = server.put(name, data)
            os.utime(path, (past, past))
        config = (f"vesk_URL={server.url}\nvesk_USER={USER}\nvesk_PASS={PASSWORD}\n"
                  "vesk_PATH=/notes\n")
        return measure(runs, lambda: one_sync(vesk, config, key, work, count))
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--notes", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--vesk")
    args = parser.parse_args()
    vesk = executable(args.vesk, "VESK_BIN", "build/vesk")
    tool = executable(None, "VESK_AGE_TOOL", "build/tests/age_tool")
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-bench-"))
    try:
        key, recipient, wrapped = make_key(tool, work)
        # GitHub's sync takes the top level; WebDAV's the whole folder: 20 folders of notes.
        flat = [f"note{i:04d}.md" for i in range(args.notes)]
        nested = [f"folder{i % 20:02d}/note{i:04d}.md" for i in range(args.notes)]
        print(f"{args.notes} notes of {NOTE_BYTES} bytes, a first vesk -s into a fresh HOME, "
              f"median of {args.runs} runs")
        for engine, case, names in (("GitHub (fake)", github_case, flat),
                                    ("Apache mod_dav", webdav_case, nested)):
            plain = case(vesk, store_files(tool, names, recipient, wrapped, False), None, work,
                         args.runs, args.notes)
            sealed = case(vesk, store_files(tool, names, recipient, wrapped, True), key, work,
                          args.runs, args.notes)
            ratio = sealed[0] / plain[0]
            print(f"{engine:15s} plain {plain[0]:6.3f} s wall {plain[1]:6.3f} s cpu | "
                  f"encrypted {sealed[0]:6.3f} s wall {sealed[1]:6.3f} s cpu | "
                  f"ratio {ratio:4.2f}x (target <= {TARGET_RATIO}x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
