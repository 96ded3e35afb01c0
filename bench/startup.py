#!/usr/bin/python3
"""Start-up cost of vesk: wall time and peak memory of `vesk -h` with a complete settings file in a
temporary HOME, beside `curl --version`, which loads the same shared libraries (libcurl and what it
pulls in, libcrypto among them) and prints a few lines, and beside /bin/true, the cost of starting
any process. Prints the figures and the target (vesk -h within 10% of curl --version); asserts
nothing. Peak memory is reported beside curl's, without a target of its own.

Usage: bench/startup.py [VESK_BINARY]   (default: $VESK_BIN, then build/vesk)
       RUNS=500 ROUNDS=10 bench/startup.py   (runs per command, default 300, in ROUNDS rounds)

Wall time is measured with hyperfine when it is installed (Debian package "hyperfine"), else with
a timing loop of this script's own (posix_spawn and waitpid, which adds the same small cost to every
command). The runs are made in rounds that take the commands in turn, so that a busy moment of the
machine falls on all of them alike. Peak memory is the maximum resident set size that GNU time
reports for each run (Debian package "time")."""

import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
TARGET_RATIO = 1.10
GNU_TIME = "/usr/bin/time"


def vesk_binary():
    path = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        sys.exit(f"no vesk binary at {path}; build first, or pass its path or set VESK_BIN")
    return os.path.abspath(path)


def wall_times_hyperfine(commands, env, runs, workdir):
    """Every run's wall seconds of each command, measured by hyperfine without a shell."""
    export = os.path.join(workdir, "hyperfine.json")
    done = subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "10", "--runs",
                           str(runs), "--export-json", export, *[" ".join(c) for c in commands]],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:  # its warnings about outliers are left out otherwise
        sys.exit(f"hyperfine failed: {done.stderr}")
    with open(export) as file:
        return [r["times"] for r in json.load(file)["results"]]


def wall_times_loop(commands, env, runs):
    """Every run's wall seconds of each command, from posix_spawn to the end of waitpid, the
    commands taken in turn."""
    paths = [shutil.which(c[0], path=env["PATH"]) or c[0] for c in commands]
    devnull = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
               (os.POSIX_SPAWN_DUP2, devnull, 2)]
    times = [[] for _ in commands]
    try:
        for run in range(runs + 10):  # the first 10 warm up
            for i, (path, command) in enumerate(zip(paths, commands)):
                start = time.perf_counter()
                pid = os.posix_spawn(path, command, env, file_actions=actions)
                _, status = os.waitpid(pid, 0)
                elapsed = time.perf_counter() - start
                if os.waitstatus_to_exitcode(status) != 0:
                    sys.exit(f"{' '.join(command)} failed with status {status}")
                if run >= 10:
                    times[i].append(elapsed)
    finally:
        os.close(devnull)
    return times


def peak_rss(command, env, workdir):
    """Runs a command with its output discarded; returns its peak RSS in KiB (GNU time)."""
    report = os.path.join(workdir, "time.out")
    done = subprocess.run([GNU_TIME, "-f", "%M", "-o", report, *command], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed with status {done.returncode}")
    with open(report) as file:
        return int(file.read().split()[-1])


def main():
    vesk = vesk_binary()
    runs = int(os.environ.get("RUNS", "300"))
    rounds = max(1, min(runs, int(os.environ.get("ROUNDS", "6"))))
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("GNU time (/usr/bin/time, Debian package \"time\") is needed for the peak memory")
    curl = shutil.which("curl")
    if curl is None:
        sys.exit("curl is needed: curl --version is the yardstick")
    with tempfile.TemporaryDirectory(prefix="vesk-bench-") as workdir:
        home = pathlib.Path(workdir) / "home"
        (home / "vesk").mkdir(parents=True, mode=0o700)
        config = home / "vesk" / "vesk.conf"
        config.write_text("GIT_TOKEN=ghp_bench\nGIT_OWNER=alice\nGIT_REPO=notes\n")
        config.chmod(0o600)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}

        names = ["/bin/true", "curl --version", "vesk -h"]
        commands = [["/bin/true"], [curl, "--version"], [vesk, "-h"]]
        rss = [[] for _ in commands]
        times = [[] for _ in commands]
        source = "hyperfine" if shutil.which("hyperfine") else "loop"
        if source == "loop":
            print("hyperfine is not installed (Debian: apt-get install hyperfine): wall times come "
                  "from this script's loop", file=sys.stderr)
        per_round = [runs // rounds + (1 if r < runs % rounds else 0) for r in range(rounds)]
        for count in per_round:
            for i, command in enumerate(commands):
                rss[i] += [peak_rss(command, env, workdir) for _ in range(max(1, count // 3))]
            if source == "hyperfine":
                got = wall_times_hyperfine(commands, env, count, workdir)
            else:
                got = wall_times_loop(commands, env, count)
            for i, samples in enumerate(got):
                times[i] += samples

    print()
    print(f"vesk start-up, {runs} runs each in {rounds} rounds ({source}); vesk: {vesk}")
    print(f"{'command':<16}{'mean ms':>9}{'stddev':>9}{'median':>9}{'min':>8}"
          f"{'peak RSS KiB':>14}{'(median)':>10}")
    figures = []
    for name, samples, peaks in zip(names, times, rss):
        ms = [t * 1000 for t in samples]
        row = (statistics.mean(ms), statistics.stdev(ms), statistics.median(ms), min(ms))
        figures.append(row)
        print(f"{name:<16}{row[0]:>9.3f}{row[1]:>9.3f}{row[2]:>9.3f}{row[3]:>8.3f}"
              f"{max(peaks):>14}{statistics.median(peaks):>10.0f}")

    true_median = figures[0][2]
    curl_mean, curl_median = figures[1][0], figures[1][2]
    vesk_mean, vesk_median = figures[2][0], figures[2][2]
    print()
    for label, v, c in (("means", vesk_mean, curl_mean), ("medians", vesk_median, curl_median)):
        ratio = v / c
        print(f"vesk -h / curl --version ({label}): {ratio:.3f} ({v - c:+.3f} ms)   target: "
              f"<= {TARGET_RATIO:.2f}   {'met' if ratio <= TARGET_RATIO else 'NOT met'}")
    print(f"above /bin/true (medians): curl --version {curl_median - true_median:.3f} ms, "
          f"vesk -h {vesk_median - true_median:.3f} ms")
    vesk_peak, curl_peak = max(rss[2]), max(rss[1])
    print(f"peak RSS: vesk -h {vesk_peak} KiB ({vesk_peak / 1024:.2f} MiB), curl --version "
          f"{curl_peak} KiB ({curl_peak / 1024:.2f} MiB), /bin/true {max(rss[0])} KiB   "
          f"(reported, no target)")


if __name__ == "__main__":
    main()
