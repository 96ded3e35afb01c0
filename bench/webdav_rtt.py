#!/usr/bin/python3
"""A WebDAV first sync over a link with a round-trip time: Apache httpd with mod_dav_fs (started
here on 127.0.0.1, MaxKeepAliveRequests 0) serving 200 small notes in a few sub-folders, reached
through bench/latency_proxy.py. Prints the median wall time, the requests Apache saw and the TCP
connections opened through the proxy, for

- `vesk -s` into an empty HOME,
- `rclone copy` with its defaults (4 transfers, 8 checkers), a webdav remote given on the command
  line,
- the one-curl floor: one curl process fetching the listing (PROPFIND Depth infinity) and then the
  200 notes one after another over one kept-alive connection (the URLs on one command line),
- curl four at a time: the listing, then the notes with `curl --parallel --parallel-max 4`, what
  four requests in flight (vesk's most) can do at best,

and the ratios vesk/rclone (goal: at most 0.5) and vesk/floor. With `--rtt 0` the tools reach
Apache directly, without the proxy: the local figures. Asserts nothing.

Usage: bench/webdav_rtt.py [--rtt MS] [--runs N] [VESK_BINARY]
       (rtt 20 and 3 runs unless given; binary: $VESK_BIN, then build/vesk)

Measure a Release or RelWithDebInfo build; a Debug or sanitizer build is slower than shipped."""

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
from webdav_sync import count_files, logged_requests, timed  # noqa: E402 (adds tests/e2e)
from webdav_servers import PASSWORD, USER, ApacheDav  # noqa: E402

FOLDERS = ["", "journal", "projects", "projects/old"]
NOTES = 200
NOTE_BYTES = 300
GOAL_RCLONE_RATIO = 0.5


def note_names():
    return [f"{FOLDERS[i % len(FOLDERS)]}/note{i:03d}.md".lstrip("/") for i in range(NOTES)]


def seed(server):
    for i, name in enumerate(note_names()):
        line = f"note {i}: a few words of a small note. "
        server.put(name, (line * (NOTE_BYTES // len(line) + 1))[:NOTE_BYTES])


def run_vesk(binary, url, work):
    home = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="home-"))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(
        f"vesk_URL={url}\nvesk_USER={USER}\nvesk_PASS={PASSWORD}\nvesk_PATH=/notes\n")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}
    wall, _ = timed([binary, "-s"], env=env, cwd=home)
    pulled = count_files(home / "vesk")
    shutil.rmtree(home)
    return wall, pulled


def run_rclone(url, work):
    obscured = subprocess.run(["rclone", "obscure", PASSWORD], capture_output=True, text=True,
                              check=True).stdout.strip()
    config = work / "rclone.conf"
    config.write_text("")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(work),
           "RCLONE_CONFIG": str(config)}
    remote = f":webdav,url='{url}',vendor=other,user='{USER}',pass='{obscured}':notes"
    destination = pathlib.Path(tempfile.mkdtemp(dir=work))
    wall, _ = timed(["rclone", "copy", remote, str(destination)], env=env)
    pulled = count_files(destination)
    shutil.rmtree(destination)
    return wall, pulled


def run_curl(url, work):
    destination = pathlib.Path(tempfile.mkdtemp(dir=work))
    auth = ["--user", f"{USER}:{PASSWORD}", "--fail"]
    command = ["curl", "--silent", "--show-error", *auth, "--request", "PROPFIND",
               "--header", "Depth: infinity", "--output", str(destination / "listing.xml"),
               f"{url}/notes/"]
    for name in note_names():
        command += ["--next", *auth, "--create-dirs", "--output", str(destination / name),
                    f"{url}/notes/{name}"]
    wall, _ = timed(command)
    pulled = count_files(destination)
    shutil.rmtree(destination)
    return wall, pulled


def run_curl_parallel(url, work):
    """The same, four transfers at a time (curl --parallel-max 4), the listing first: what four
    requests in flight can do at best."""
    destination = pathlib.Path(tempfile.mkdtemp(dir=work))
    auth = ["--user", f"{USER}:{PASSWORD}", "--fail"]
    start = time.perf_counter()
    listing = subprocess.run(["curl", "--silent", "--show-error", *auth, "--request", "PROPFIND",
                              "--header", "Depth: infinity", "--output", "/dev/null",
                              f"{url}/notes/"])
    command = ["curl", "--silent", "--show-error", "--parallel", "--parallel-max", "4", *auth,
               "--create-dirs"]
    for name in note_names():
        command += ["--output", str(destination / name), f"{url}/notes/{name}"]
    notes = subprocess.run(command, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if listing.returncode or notes.returncode:
        print("warning: curl --parallel failed", file=sys.stderr)
    pulled = count_files(destination)
    shutil.rmtree(destination)
    return wall, pulled


def measure(name, runs, server, proxy, action):
    """Runs `action` `runs` times; returns (median wall s, every wall s, requests, connections)
    with the requests and connections of the last run."""
    walls = []
    for _ in range(runs):
        before = len(logged_requests(server, settle=0.2))
        connections = proxy.connections if proxy else 0
        wall, pulled = action()
        if pulled != NOTES:
            print(f"warning: {name} pulled {pulled} notes, not {NOTES}", file=sys.stderr)
        walls.append(wall)
        requests = len(logged_requests(server, settle=0.2)) - before
        opened = proxy.connections - connections if proxy else None
    return statistics.median(walls), walls, requests, opened


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rtt", type=float, default=20.0, help="round-trip time in ms (0: direct)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("binary", nargs="?",
                        default=os.environ.get("VESK_BIN") or str(BENCH.parent / "build" / "vesk"))
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no vesk binary at {binary}; build first, or pass its path or set VESK_BIN")

    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-bench-"))
    server = ApacheDav(max_keepalive_requests=0).start()
    proxy = None
    try:
        seed(server)
        url = server.url
        if args.rtt > 0:
            proxy = latency_proxy.LatencyProxy(server.port, args.rtt)
            url = f"http://127.0.0.1:{proxy.start()}/dav"
        print(f"Apache mod_dav, {NOTES} notes of {NOTE_BYTES} bytes in {len(FOLDERS)} folders, "
              + (f"{args.rtt:g} ms round trip through the latency proxy" if proxy else
                 "reached directly") + f"; median of {args.runs} runs")
        results = {
            "curl (floor)": measure("curl", args.runs, server, proxy, lambda: run_curl(url, work)),
            "curl -Z, 4": measure("curl parallel", args.runs, server, proxy,
                                  lambda: run_curl_parallel(url, work)),
            "vesk -s": measure("vesk", args.runs, server, proxy,
                               lambda: run_vesk(binary, url, work)),
            "rclone copy": measure("rclone", args.runs, server, proxy,
                                   lambda: run_rclone(url, work)),
        }
    finally:
        if proxy:
            proxy.stop()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)

    floor = results["curl (floor)"][0]
    print(f"{'tool':<14} {'median s':>9} {'x floor':>8} {'requests':>9} {'connections':>12}   "
          "runs (s)")
    for name, (median, walls, requests, opened) in results.items():
        print(f"{name:<14} {median:9.3f} {median / floor:8.2f} {requests:>9} "
              f"{'-' if opened is None else opened:>12}   " + " ".join(f"{w:.3f}" for w in walls))
    vesk, rclone = results["vesk -s"][0], results["rclone copy"][0]
    print(f"vesk / rclone     = {vesk / rclone:.2f} (goal <= {GOAL_RCLONE_RATIO}): "
          f"{'met' if vesk / rclone <= GOAL_RCLONE_RATIO else 'NOT met'}")
    print(f"vesk / curl floor = {vesk / floor:.2f}")


if __name__ == "__main__":
    main()
