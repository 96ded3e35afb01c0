#!/usr/bin/python3
"""Sync through a Depth: 1 walk: servers that refuse PROPFIND with `Depth: infinity` (403) are
listed by vesk one collection at a time. This measures what that walk costs, on the tree of
bench/webdav_sync.py (1,000 notes of 400 bytes in 20 folders), with every server started here on
127.0.0.1 from a generated configuration:

- Apache httpd with mod_dav_fs, DavDepthInfinity On: the whole tree in one PROPFIND (the yardstick);
- lighttpd with mod_webdav and its default configuration, which refuses `Depth: infinity`: the walk;
- nginx with its dav and dav-ext modules, which refuses it as well: the walk;
- the same lighttpd with "propfind-depth-infinity" enabled: the same server without the walk.

For each: the median wall time and CPU time of `vesk -s` into a fresh HOME, the requests the server
logged (PROPFINDs by Depth and status, GETs), and a curl floor: one curl process making the same
requests as the sync needs on that server (the refused PROPFIND, the Depth: 1 PROPFIND of each
collection, every GET) over one connection. The servers are taken in turn in every run.

Target: the walk costs at most the extra PROPFINDs: on a walking server vesk makes no other extra
request (1 refused PROPFIND and one Depth: 1 PROPFIND per collection, the same GETs), and its time
above its own floor is no more than on Apache's depth-infinity sync (what the extra PROPFINDs cost
is in the floor). Prints figures; asserts nothing.

Usage: bench/webdav_walk.py [VESK_BINARY]   (default: $VESK_BIN, then build/vesk)
       RUNS=9 bench/webdav_walk.py          (runs per server, default 7)

Measure a Release or RelWithDebInfo build."""

import collections
import os
import pathlib
import shutil
import signal
import statistics
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

from webdav_servers import PASSWORD, USER, ApacheDav, LighttpdDav, NginxDav  # noqa: E402
from webdav_sync import (FOLDERS, NOTES_PER_FOLDER, count_files, logged_requests,  # noqa: E402
                         note_names, seed, timed, vesk_binary, vesk_home)

NOTES = FOLDERS * NOTES_PER_FOLDER


def server_requests(server):
    """The server's access log, complete: lighttpd writes its log from a buffer, every few
    seconds, and at once on SIGHUP (which reopens the log and goes on serving)."""
    if isinstance(server, LighttpdDav) and server.proc is not None and server.proc.poll() is None:
        server.proc.send_signal(signal.SIGHUP)
    return logged_requests(server)


def folders():
    return sorted({name.split("/")[0] for name in note_names()})


def curl_config(server, destination, walk):
    """The requests of a full sync on `server`, each after `next` on one connection."""
    auth = f'user = "{USER}:{PASSWORD}"\n'
    lines = [auth, f'url = "{server.url}/notes/"\n', 'request = "PROPFIND"\n',
             'header = "Depth: infinity"\n', f'output = "{destination}/listing.xml"\n']
    if not walk:
        lines.append("fail\n")
    else:  # the refused listing, answered 403, is not a failure here
        for i, folder in enumerate([""] + [f + "/" for f in folders()]):
            lines += ["next\n", auth, f'url = "{server.url}/notes/{folder}"\n',
                      'request = "PROPFIND"\n', 'header = "Depth: 1"\n',
                      f'output = "{destination}/listing-{i}.xml"\n', "fail\n"]
    for name in note_names():
        lines += ["next\n", auth, f'url = "{server.url}/notes/{name}"\n',
                  f'output = "{destination}/{name}"\n', "create-dirs\n", "fail\n"]
    return "".join(lines)


def run_curl(server, work, walk):
    destination = pathlib.Path(tempfile.mkdtemp(dir=work))
    config = work / "curl.conf"
    config.write_text(curl_config(server, destination, walk))
    before = len(server_requests(server))
    wall, cpu = timed(["curl", "--silent", "--show-error", "--config", str(config)])
    requests = server_requests(server)[before:]
    pulled = count_files(destination)  # notes only: the listings are .xml
    shutil.rmtree(destination)
    return wall, cpu, requests, pulled


def run_vesk(binary, server, work):
    home, env = vesk_home(server, work)
    before = len(server_requests(server))
    wall, cpu = timed([binary, "-s"], env=env, cwd=home)
    requests = server_requests(server)[before:]
    pulled = count_files(home / "vesk")
    shutil.rmtree(home)
    return wall, cpu, requests, pulled


def kinds(requests):
    """Counts of the logged requests by method, status and Depth, e.g. "PROPFIND 403 infinity"."""
    counted = collections.Counter()
    for line in requests:
        method, status, depth = (line.split() + ["", "", ""])[:3]
        depth = depth.removeprefix("depth=")
        counted[f"{method} {status}" + (f" {depth}" if depth not in ("-", "") else "")] += 1
    return counted


def above_floor(vesk, curl):
    """vesk's time above the floor: the median over the runs of vesk's wall time less curl's in the
    same run (made one after the other), and the median absolute deviation of those differences,
    which shows how much the machine's other work moved them."""
    differences = [v[0] - c[0] for v, c in zip(vesk, curl)]
    middle = statistics.median(differences)
    return middle, statistics.median(abs(d - middle) for d in differences)


def describe(counted):
    return ", ".join(f"{n} {kind}" for kind, n in sorted(counted.items()))


def main():
    binary = vesk_binary()
    runs = int(os.environ.get("RUNS", "7"))
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-bench-"))
    servers = [("Apache, Depth: infinity", ApacheDav(max_keepalive_requests=0), False),
               ("lighttpd, walk", LighttpdDav(), True),
               ("nginx, walk", NginxDav(), True),
               ("lighttpd, Depth: infinity", LighttpdDav(depth_infinity=True), False)]
    results = {name: {"vesk": [], "curl": []} for name, _, _ in servers}
    try:
        for _, server, _ in servers:
            server.start()
            seed(server)
        print(f"{NOTES} notes of 400 bytes in {FOLDERS} folders on each server; median of {runs} "
              f"runs", file=sys.stderr)
        for run in range(runs + 1):  # the first run warms up
            for name, server, walk in servers:
                vesk = run_vesk(binary, server, work)
                curl = run_curl(server, work, walk)
                if run:
                    results[name]["vesk"].append(vesk)
                    results[name]["curl"].append(curl)
    finally:
        for _, server, _ in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)

    print(f"vesk -s of {NOTES} notes in {FOLDERS} folders, median of {runs} runs; curl floor: "
          f"one curl with the same requests")
    print(f"{'server':<27}{'vesk s':>8}{'cpu s':>7}{'floor s':>9}{'x floor':>8}"
          f"{'above floor (+-dev)':>21}{'requests':>10}")
    figures = {}
    for name, _, _ in servers:
        vesk, curl = results[name]["vesk"], results[name]["curl"]
        wall = statistics.median(r[0] for r in vesk)
        cpu = statistics.median(r[1] for r in vesk)
        floor = statistics.median(r[0] for r in curl)
        requests = sorted({len(r[2]) for r in vesk})
        over = above_floor(vesk, curl)
        figures[name] = (wall, floor, kinds(vesk[-1][2]), kinds(curl[-1][2]), over)
        print(f"{name:<27}{wall:>8.3f}{cpu:>7.3f}{floor:>9.3f}{wall / floor:>8.2f}"
              f"{over[0]:>+13.3f} +-{over[1]:.3f}{'/'.join(map(str, requests)):>10}")
        short = [r[3] for r in vesk + curl if r[3] != NOTES]
        if short:
            print(f"  warning: a run pulled {short[0]} notes, not {NOTES}")
    print()
    print("requests of one sync (server's access log):")
    for name, _, _ in servers:
        print(f"  {name:<27}vesk: {describe(figures[name][2])}")
        if figures[name][2] != figures[name][3]:
            print(f"  {'':<27}curl: {describe(figures[name][3])}")

    print()
    apache_wall, apache_floor, apache_kinds, _, _ = figures["Apache, Depth: infinity"]
    apache_total = sum(apache_kinds.values())
    extra_propfinds = 1 + 1 + FOLDERS - 1  # the refused one, one per collection, less Apache's one
    for name in ("lighttpd, walk", "nginx, walk"):
        wall, floor, counted, _, _ = figures[name]
        total = sum(counted.values())
        gets = sum(n for kind, n in counted.items() if kind.startswith("GET "))
        others = total - gets
        requests_ok = gets == apache_kinds.get("GET 200", -1) and others == 1 + extra_propfinds
        print(f"{name}: {total} requests = {apache_total} of Apache's sync + {total - apache_total} "
              f"({others} PROPFINDs, {gets} GETs); target: only the {extra_propfinds} extra "
              f"PROPFINDs: {'met' if requests_ok else 'NOT met'}")
        over, dev = figures[name][4]
        apache_over, apache_dev = figures["Apache, Depth: infinity"][4]
        print(f"  wall: {wall:.3f} s vs Apache's {apache_wall:.3f} s ({wall - apache_wall:+.3f} s); "
              f"curl floors {floor:.3f} s vs {apache_floor:.3f} s ({floor - apache_floor:+.3f} s)")
        verdict = ("met" if over <= apache_over else
                   "within the runs' deviation" if over - apache_over <= dev + apache_dev else
                   "NOT met")
        print(f"  vesk above its floor: {over:+.3f} s (+-{dev:.3f}) vs {apache_over:+.3f} s "
              f"(+-{apache_dev:.3f}) on Apache; target: no more: {verdict}")
    wall, floor, _, _, _ = figures["lighttpd, walk"]
    same_wall, same_floor, _, _, _ = figures["lighttpd, Depth: infinity"]
    print(f"same server (lighttpd), walk minus depth infinity: vesk {wall - same_wall:+.3f} s, "
          f"curl floor {floor - same_floor:+.3f} s (what the extra PROPFINDs cost a client)")


if __name__ == "__main__":
    main()
