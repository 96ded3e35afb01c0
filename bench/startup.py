#!/usr/bin/python3
"""Start-up cost of vesk: wall time and peak memory of `vesk -h` with a complete settings file in a
temporary HOME, beside /bin/true, over repeated runs. Prints the figures and the targets (wall time
within 3 ms of /bin/true, peak resident memory under 5 MiB); asserts nothing.

Usage: bench/startup.py [VESK_BINARY]   (default: $VESK_BIN, then build/vesk)
       RUNS=500 bench/startup.py        (runs per command, default 300)

Wall time is measured with hyperfine, installed from Debian when missing; peak memory is the
maximum resident set size that GNU time reports for each run (Debian package "time")."""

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
TARGET_EXTRA_MS = 3.0
TARGET_RSS_KIB = 5 * 1024
GNU_TIME = "/usr/bin/time"


def vesk_binary():
    path = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        sys.exit(f"no vesk binary at {path}; build first, or pass its path or set VESK_BIN")
    return os.path.abspath(path)


def ensure_hyperfine():
    if shutil.which("hyperfine"):
        return True
    print("hyperfine is missing; installing it from Debian (apt-get install -y hyperfine)", file=sys.stderr)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = sudo + ["apt-get", "install", "-y", "-qq", "hyperfine"]
    if subprocess.run(install, env=env, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(sudo + ["apt-get", "update", "-qq"], env=env)
        subprocess.run(install, env=env, stdout=subprocess.DEVNULL)
    return shutil.which("hyperfine") is not None


def wall_times_hyperfine(commands, env, runs, workdir):
    """Mean and standard deviation in ms of each command, measured by hyperfine without a shell."""
    export = os.path.join(workdir, "hyperfine.json")
    subprocess.run(["hyperfine", "-N", "--warmup", "20", "--runs", str(runs), "--export-json", export,
                    *[" ".join(c) for c in commands]], env=env, check=True)
    with open(export) as file:
        results = json.load(file)["results"]
    return [(r["mean"] * 1000, r["stddev"] * 1000, r["median"] * 1000) for r in results]


def ensure_time():
    """GNU time from Debian's "time" package: its small fork is the parent of the measured run, so the
    peak that wait4() reports is the run's own and not that of a large parent such as this Python."""
    if not os.access(GNU_TIME, os.X_OK):
        print("GNU time is missing; installing it from Debian (apt-get install -y time)", file=sys.stderr)
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "time"], stdout=subprocess.DEVNULL)
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("GNU time (/usr/bin/time) is needed for the peak memory figures")


def run_once(command, env, workdir):
    """Runs a command with its output discarded; returns wall seconds and peak RSS in KiB."""
    report = os.path.join(workdir, "time.out")
    start = time.perf_counter()
    done = subprocess.run([GNU_TIME, "-f", "%M", "-o", report, *command], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed with status {done.returncode}")
    with open(report) as file:
        return elapsed, int(file.read().split()[-1])


def main():
    vesk = vesk_binary()
    runs = int(os.environ.get("RUNS", "300"))
    with tempfile.TemporaryDirectory(prefix="vesk-bench-") as workdir:
        home = pathlib.Path(workdir) / "home"
        (home / "vesk").mkdir(parents=True, mode=0o700)
        config = home / "vesk" / "vesk.conf"
        config.write_text("GIT_TOKEN=ghp_bench\nGIT_OWNER=alice\nGIT_REPO=notes\n")
        config.chmod(0o600)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}

        commands = [["/bin/true"], [vesk, "-h"]]
        ensure_time()
        samples = {tuple(c): [run_once(c, env, workdir) for _ in range(runs)] for c in commands}

        if ensure_hyperfine():
            times = wall_times_hyperfine(commands, env, runs, workdir)
            source = "hyperfine"
        else:
            print("hyperfine unavailable: wall times from a loop (includes the cost of starting GNU time)",
                  file=sys.stderr)
            times = []
            for c in commands:
                ms = [s[0] * 1000 for s in samples[tuple(c)]]
                times.append((statistics.mean(ms), statistics.stdev(ms), statistics.median(ms)))
            source = "loop"

    print()
    print(f"vesk start-up, {runs} runs each ({source}); vesk: {vesk}")
    print(f"{'command':<16}{'mean ms':>10}{'stddev':>10}{'median':>10}{'peak RSS KiB':>15}{'(median)':>10}")
    for c, (mean, stddev, median) in zip(commands, times):
        rss = [s[1] for s in samples[tuple(c)]]
        name = "/bin/true" if c == ["/bin/true"] else "vesk -h"
        print(f"{name:<16}{mean:>10.3f}{stddev:>10.3f}{median:>10.3f}{max(rss):>15}{statistics.median(rss):>10.0f}")

    extra_ms = times[1][0] - times[0][0]
    peak_kib = max(s[1] for s in samples[(vesk, "-h")])
    print()
    print(f"vesk -h minus /bin/true (means): {extra_ms:.3f} ms   target: within {TARGET_EXTRA_MS:.0f} ms   "
          f"{'met' if extra_ms <= TARGET_EXTRA_MS else 'NOT met'}")
    print(f"vesk -h peak RSS: {peak_kib} KiB ({peak_kib / 1024:.2f} MiB)   target: under 5 MiB   "
          f"{'met' if peak_kib < TARGET_RSS_KIB else 'NOT met'}")


if __name__ == "__main__":
    main()
