#!/usr/bin/python3
"""Memory and CPU of vesk's WebDAV engine on large inputs. Prints figures and targets; asserts nothing.

1. Pull of a large note: Apache httpd with mod_dav_fs (started here on 127.0.0.1) serves one note of
   SIZE_MB megabytes (default 200); `vesk big` runs with the editor tests/e2e/editors/noop.sh, so the
   run is the pull alone. Prints the peak resident memory (target: under 16 MiB, whatever the size)
   and the wall and CPU time; also for a 1 MB note, to show the peak does not grow with the size.
2. Listing of a large folder: a recording fake server answers PROPFIND with a canned multistatus of
   ENTRIES responses (default 20,000) shaped like Apache's. Measured twice: with hrefs that are not
   notes (".txt"), so the run is the listing alone (target: under 1 s of CPU), and with ".md" hrefs,
   every GET answered 200 at once with a short body, for the whole sync.

Usage: bench/webdav_memory.py [VESK_BINARY]   (default: $VESK_BIN, then build/vesk)
       SIZE_MB=500 ENTRIES=50000 bench/webdav_memory.py

Peak memory and CPU time are GNU time's figures (%M, %U + %S) for the vesk process; GNU time is
Debian's package "time". Measure a Release or RelWithDebInfo build."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from webdav_servers import PASSWORD, USER, ApacheDav, FakeDav  # noqa: E402

TARGET_PULL_RSS_KIB = 16 * 1024
TARGET_LISTING_CPU_S = 1.0
NOOP_EDITOR = ROOT / "tests" / "e2e" / "editors" / "noop.sh"
# GNU time forks vesk from its own small process: a child forked from this Python process would
# carry the interpreter's resident size into its peak (Linux keeps the high-water mark across exec).
TIME = "/usr/bin/time"


def vesk_binary():
    path = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        sys.exit(f"no vesk binary at {path}; build first, or pass its path or set VESK_BIN")
    return os.path.abspath(path)


def fresh_home(work, url):
    home = pathlib.Path(tempfile.mkdtemp(dir=work))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(
        f"vesk_URL={url}\nvesk_USER={USER}\nvesk_PASS={PASSWORD}\nvesk_PATH=/notes\n")
    return home


def run_measured(binary, home, *args):
    """Runs vesk once under GNU time; returns (wall s, cpu s, peak rss KiB, stderr)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8",
           "EDITOR": str(NOOP_EDITOR)}
    figures = home / "time.out"
    start = time.perf_counter()
    proc = subprocess.run([TIME, "-f", "%U %S %M", "-o", str(figures), binary, *args], env=env,
                          cwd=home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        print(f"warning: vesk {' '.join(args)} exited {proc.returncode}: "
              f"{proc.stderr.decode(errors='replace')[-500:]}", file=sys.stderr)
    user, system, rss = figures.read_text().split()[-3:]
    return wall, float(user) + float(system), int(rss), proc.stderr


def write_big_note(path, size):
    block = (b"A large note, one line after another, to be pulled in pieces.\n" * 1024)[:65536]
    with open(path, "wb") as out:
        left = size
        while left > 0:
            out.write(block[:left])
            left -= len(block)


def bench_pull(binary, work, size_mb):
    server = ApacheDav().start()
    try:
        rows = []
        for mb in sorted({1, size_mb}):
            path = server.put("big.md", b"")
            write_big_note(path, mb * 1024 * 1024)
            home = fresh_home(work, server.url)
            wall, cpu, rss, _ = run_measured(binary, home, "big")
            pulled = (home / "vesk" / "big.md").stat().st_size if (home / "vesk" / "big.md").exists() else 0
            if pulled != mb * 1024 * 1024:
                print(f"warning: pulled {pulled} bytes, not {mb * 1024 * 1024}", file=sys.stderr)
            shutil.rmtree(home)
            rows.append((mb, wall, cpu, rss))
    finally:
        server.stop()
    print("Pull of one large note from Apache mod_dav (edit with a no-op editor)")
    print(f"{'size MB':>8} {'wall s':>8} {'cpu s':>7} {'peak RSS MiB':>13}")
    for mb, wall, cpu, rss in rows:
        print(f"{mb:8d} {wall:8.3f} {cpu:7.3f} {rss / 1024:13.1f}")
    peak = rows[-1][3]
    print(f"peak RSS of the {rows[-1][0]} MB pull: {peak / 1024:.1f} MiB (target < 16 MiB): "
          f"{'met' if peak < TARGET_PULL_RSS_KIB else 'NOT met'}")


def apache_like_listing(entries, suffix):
    """A multistatus shaped like Apache's answer to PROPFIND Depth: infinity, with every property."""
    head = ('<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">\n'
            '<D:response xmlns:lp1="DAV:"><D:href>/dav/notes/</D:href><D:propstat><D:prop>'
            "<lp1:resourcetype><D:collection/></lp1:resourcetype></D:prop>"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n")
    entry = ('<D:response xmlns:lp2="http://apache.org/dav/props/" xmlns:lp1="DAV:">\n'
             "<D:href>/dav/notes/folder{f:03d}/note%20{n:05d}{suffix}</D:href>\n<D:propstat>\n<D:prop>\n"
             "<lp1:resourcetype/>\n<lp1:creationdate>2024-01-01T00:00:00Z</lp1:creationdate>\n"
             "<lp1:getcontentlength>400</lp1:getcontentlength>\n"
             "<lp1:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT</lp1:getlastmodified>\n"
             '<lp1:getetag>"190-60ddc0a7d0f00"</lp1:getetag>\n<lp2:executable>F</lp2:executable>\n'
             "<D:supportedlock>\n<D:lockentry>\n<D:lockscope><D:exclusive/></D:lockscope>\n"
             "<D:locktype><D:write/></D:locktype>\n</D:lockentry>\n</D:supportedlock>\n"
             "<D:lockdiscovery/>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n"
             "</D:propstat>\n</D:response>\n")
    body = [head]
    body += [entry.format(f=n // 100, n=n, suffix=suffix) for n in range(entries)]
    body.append("</D:multistatus>\n")
    return "".join(body).encode()


def bench_listing(binary, work, entries):
    rows = []
    for label, suffix in (("listing only (.txt hrefs)", ".txt"), ("listing and every GET", ".md")):
        fake = FakeDav()
        try:
            body = apache_like_listing(entries, suffix)
            fake.listing(body)
            fake.default("GET", 200, "a short note\n")
            home = fresh_home(work, fake.url)
            wall, cpu, rss, _ = run_measured(binary, home, "-s")
            gets = len(fake.calls("GET"))
            shutil.rmtree(home)
        finally:
            fake.stop()
        rows.append((label, len(body), gets, wall, cpu, rss))
    print(f"Sync against a canned listing of {entries} entries (fake server)")
    print(f"{'run':<27} {'listing MB':>10} {'GETs':>6} {'wall s':>7} {'cpu s':>6} {'peak RSS MiB':>13}")
    for label, size, gets, wall, cpu, rss in rows:
        print(f"{label:<27} {size / 1e6:10.1f} {gets:6d} {wall:7.3f} {cpu:6.3f} {rss / 1024:13.1f}")
    cpu = rows[0][4]
    print(f"listing CPU: {cpu:.3f} s (target < {TARGET_LISTING_CPU_S} s): "
          f"{'met' if cpu < TARGET_LISTING_CPU_S else 'NOT met'}")


def main():
    binary = vesk_binary()
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing; install GNU time (Debian: apt-get install time)")
    size_mb = int(os.environ.get("SIZE_MB", "200"))
    entries = int(os.environ.get("ENTRIES", "20000"))
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-bench-"))
    try:
        bench_pull(binary, work, size_mb)
        print()
        bench_listing(binary, work, entries)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
