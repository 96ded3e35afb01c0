#!/usr/bin/python3
"""Benchmark: `vesk -p` of 200 changed notes to Apache mod_dav twice in a row, through
bench/latency_proxy.py (20 ms round trip unless given), beside `rclone copy` of the same changed
notes (its defaults: 4 transfers, 8 checkers) as the yardstick.

A HOME is brought in step with the store by `vesk -s` (1,000 notes of 400 bytes in 20 folders);
then --changed notes (200 unless given, spread over the folders) are changed here and pushed, and
once more. Apache enforces If-Match and answers a PUT without an ETag, so what vesk knows of the
store and what the first push learns of each note decide what the pushes cost. Prints the wall
time and the requests Apache saw for each push and for rclone, the second push against the first
(goal: at most 1) and each push against rclone (goal: at most 0.35; requests: at most 250 for
200 notes). Asserts nothing.

Usage: bench/push_twice.py [--rtt MS] [--changed N] [--runs N] [VESK_BINARY]
       (binary: $VESK_BIN, then build/vesk). Measure a Release or RelWithDebInfo build."""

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

import latency_proxy  # noqa: E402
from webdav_sync import (FOLDERS, logged_requests, note_names, rclone_remote, seed, timed,  # noqa: E402
                         vesk_home)
from webdav_servers import ApacheDav  # noqa: E402


def changed_names(count):
    """`count` notes spread over the folders: the first ones of each."""
    names = note_names()
    per_folder = len(names) // FOLDERS
    return [names[f * per_folder + n] for n in range(count // FOLDERS) for f in range(FOLDERS)]


def change_all(directory, round_, names):
    for i, name in enumerate(names):
        path = pathlib.Path(directory) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"note {i}, changed here in round {round_}: " + "words " * (60 + round_))


def pushed(binary, env, home, server, label, notes):
    before = len(logged_requests(server))
    wall, _ = timed([binary, "-p"], env=env, cwd=home)
    requests = logged_requests(server)[before:]
    kinds = {}
    for line in requests:
        method = line.split(" ", 1)[0]
        kinds[method] = kinds.get(method, 0) + 1
    detail = ", ".join(f"{m} {n}" for m, n in sorted(kinds.items()))
    print(f"{label:<22} {wall:7.2f} s  {len(requests):5d} requests, "
          f"{len(requests) / notes:.2f} per note ({detail})")
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rtt", type=float, default=20.0, help="round-trip time in ms (0: direct)")
    parser.add_argument("--changed", type=int, default=200, help="notes changed and pushed")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("binary", nargs="?",
                        default=os.environ.get("VESK_BIN") or str(BENCH.parent / "build" / "vesk"))
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-push-twice-"))
    server = ApacheDav()
    proxy = None
    try:
        server = server.start() or server
        seed(server)
        # Notes last changed a while ago, as in a store in use: Apache's ETags are weak for a
        # second after a change, and a weak one recorded by the sync would cost a look.
        stamp = time.time() - 3600
        for name in note_names():
            os.utime(server.notes / name, (stamp, stamp))
        url = server.url
        if args.rtt > 0:
            proxy = latency_proxy.LatencyProxy(server.port, args.rtt)
            url = f"http://127.0.0.1:{proxy.start()}/dav"

        class Through:  # the server as vesk reaches it
            pass
        through = Through()
        through.url = url
        names = changed_names(args.changed)
        print(f"Apache mod_dav, {len(note_names())} notes in {FOLDERS} folders, {len(names)} "
              "changed and pushed, "
              + (f"{args.rtt:g} ms round trip" if proxy else "reached directly")
              + f", median of {args.runs} runs, each from a fresh HOME")
        firsts, seconds = [], []
        for run in range(args.runs):
            home, env = vesk_home(through, work)
            timed([binary, "-s"], env=env, cwd=home)
            time.sleep(1.1)  # Apache's ETags are weak for a second after a change
            change_all(home / "vesk", 2 * run + 1, names)
            firsts.append(pushed(binary, env, home, server, "vesk -p (first)", len(names)))
            change_all(home / "vesk", 2 * run + 2, names)
            seconds.append(pushed(binary, env, home, server, "vesk -p (second)", len(names)))
            shutil.rmtree(home)
        first, second = statistics.median(firsts), statistics.median(seconds)

        remote, rclone_env = rclone_remote(through, work)
        source = pathlib.Path(tempfile.mkdtemp(dir=work))
        change_all(source, 2 * args.runs + 1, names)
        before = len(logged_requests(server))
        rclone, _ = timed(["rclone", "copy", str(source), remote], env=rclone_env)
        rclone_requests = len(logged_requests(server)) - before
        print(f"{'rclone copy':<22} {rclone:7.2f} s  {rclone_requests:5d} requests, "
              f"{rclone_requests / len(names):.2f} per note")
        print(f"median first {first:.2f} s, second {second:.2f} s: second / first = "
              f"{second / first:.2f} (goal <= 1)")
        print(f"first / rclone = {first / rclone:.2f}, second / rclone = {second / rclone:.2f} "
              "(goal <= 0.35)")
    finally:
        if proxy:
            proxy.stop()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
