#!/usr/bin/python3
"""Sync speed against a real WebDAV server: Apache httpd with mod_dav_fs (started here on 127.0.0.1,
MaxKeepAliveRequests 0) serving 1,000 small notes in 20 sub-folders. Prints, side by side, the
median wall time (and the CPU time) of

- `vesk -s` into a fresh HOME,
- `rclone copy` of the same folder with one transfer and one checker (a webdav remote given on the
  command line),
- the same `vesk -s` with HOME on /dev/shm (when present), which leaves out the cost of the disk,
- the floor: one `curl` process with a config of 1,001 requests (the PROPFIND, then the 1,000 GETs)
  over one connection,

and the ratios, with the targets (vesk at most 1.3 times the curl floor, and faster than rclone).

After each first `vesk -s`, two more run over the same HOME, so vesk has its sync record: one with
the store unchanged (a listed ETag equal to the recorded one, with the local file unchanged, is not
fetched; target: 1 request, the PROPFIND, and at most 0.1 times the floor) and one after 10 notes
were changed in the store (target: 11 requests). Requests are counted from Apache's access log.
Asserts nothing.

Usage: bench/webdav_sync.py [VESK_BINARY]   (default: $VESK_BIN, then build/vesk)
       RUNS=7 bench/webdav_sync.py          (runs per tool, default 5)

Measure a Release or RelWithDebInfo build; a Debug or sanitizer build is slower than shipped."""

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

from webdav_servers import PASSWORD, USER, ApacheDav  # noqa: E402

FOLDERS = 20
NOTES_PER_FOLDER = 50
NOTE_BYTES = 400
TARGET_FLOOR_RATIO = 1.3
TARGET_UNCHANGED_RATIO = 0.1
CHANGED = [i * FOLDERS * NOTES_PER_FOLDER // 10 for i in range(10)]  # 10 notes, spread out
TMPFS = pathlib.Path("/dev/shm")


def vesk_binary():
    path = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        sys.exit(f"no vesk binary at {path}; build first, or pass its path or set VESK_BIN")
    return os.path.abspath(path)


def note_names():
    return [f"folder{f:02d}/note{n:03d}.md" for f in range(FOLDERS) for n in range(NOTES_PER_FOLDER)]


def seed(server):
    for i, name in enumerate(note_names()):
        line = f"note {i}: some words that make a small note. "
        server.put(name, (line * (NOTE_BYTES // len(line) + 1))[:NOTE_BYTES])


def timed(command, env=None, cwd=None):
    """Runs a command to its end; returns (wall s, cpu s of the process and its children)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{command[0]} failed ({proc.returncode}): {err.decode(errors='replace')[-2000:]}")
    return elapsed, usage.ru_utime + usage.ru_stime


def count_files(directory):
    return sum(1 for p in pathlib.Path(directory).rglob("*.md") if p.is_file())


def vesk_home(server, work):
    home = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="home-"))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(
        f"vesk_URL={server.url}\nvesk_USER={USER}\nvesk_PASS={PASSWORD}\nvesk_PATH=/notes\n")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}
    return home, env


def run_vesk(binary, server, work):
    home, env = vesk_home(server, work)
    elapsed = timed([binary, "-s"], env=env, cwd=home)
    pulled = count_files(home / "vesk")
    shutil.rmtree(home)
    return elapsed, pulled


def logged_requests(server, settle=0.3):
    """The server's access log once no line was added for `settle` seconds (a request is logged
    after its answer went out, so the last one may come a moment after the client ended)."""
    lines = server.access_log()
    while True:
        time.sleep(settle)
        now = server.access_log()
        if len(now) == len(lines):
            return now
        lines = now


def changed_note(i, version):
    line = f"note {i}, changed in the store ({version}): other words in a small note. "
    return (line * (NOTE_BYTES // len(line) + 1))[:NOTE_BYTES]


def run_vesk_again(binary, server, work, version, follow_ups):
    """A first `vesk -s` into a fresh HOME, then two more over the same HOME: one with the store
    unchanged and one after CHANGED notes changed in the store. The first one's figures are
    returned, like run_vesk's; the others' (wall s, cpu s, requests, GETs, notes equal to the
    store) are added to `follow_ups`."""
    home, env = vesk_home(server, work)
    elapsed = timed([binary, "-s"], env=env, cwd=home)
    pulled = count_files(home / "vesk")
    figures = {}
    for case in ("unchanged", "changed"):
        if case == "changed":
            for i in CHANGED:
                server.put(note_names()[i], changed_note(i, version))
            # Apache answers a weak ETag for a file changed within the last second; a change
            # made elsewhere is older than that by the time a sync looks at it
            time.sleep(1.1)
        before = len(logged_requests(server))
        wall, cpu = timed([binary, "-s"], env=env, cwd=home)
        requests = logged_requests(server)[before:]
        gets = sum(1 for line in requests if line.startswith("GET "))
        local = {str(p.relative_to(home / "vesk")): p.read_bytes()
                 for p in (home / "vesk").rglob("*.md")}
        equal = sum(1 for name, content in server.files().items() if local.get(name) == content)
        figures[case] = (wall, cpu, len(requests), gets, equal)
    follow_ups.append(figures)
    shutil.rmtree(home)
    return elapsed, pulled


def rclone_remote(server, work):
    obscured = subprocess.run(["rclone", "obscure", PASSWORD], capture_output=True, text=True,
                              check=True).stdout.strip()
    config = work / "rclone.conf"
    config.write_text("")
    remote = f":webdav,url='{server.url}',vendor=other,user='{USER}',pass='{obscured}':notes"
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(work),
           "RCLONE_CONFIG": str(config)}
    return remote, env


def run_rclone(remote, env, work):
    destination = pathlib.Path(tempfile.mkdtemp(dir=work))
    elapsed = timed(["rclone", "copy", remote, str(destination), "--transfers", "1",
                     "--checkers", "1"], env=env)
    pulled = count_files(destination)
    shutil.rmtree(destination)
    return elapsed, pulled


def curl_config(server, destination, notes=True):
    """One curl process: the listing, then (with `notes`) every note, each request after `next`
    on the same connection."""
    auth = f'user = "{USER}:{PASSWORD}"\n'
    lines = [auth, f'url = "{server.url}/notes/"\n', 'request = "PROPFIND"\n',
             'header = "Depth: infinity"\n', f'output = "{destination}/listing.xml"\n',
             "fail\n"]
    for name in note_names() if notes else ():
        lines += ["next\n", auth, f'url = "{server.url}/notes/{name}"\n',
                  f'output = "{destination}/{name}"\n', "create-dirs\n", "fail\n"]
    return "".join(lines)


def run_curl(server, work, notes=True):
    destination = pathlib.Path(tempfile.mkdtemp(dir=work))
    config = work / "curl.conf"
    config.write_text(curl_config(server, destination, notes))
    elapsed = timed(["curl", "--silent", "--show-error", "--config", str(config)])
    pulled = count_files(destination)
    shutil.rmtree(destination)
    return elapsed, pulled


def measure(name, runs, action):
    """Runs `action` `runs` times; returns (median wall s, median cpu s, every wall s)."""
    walls, cpus = [], []
    for _ in range(runs):
        (wall, cpu), pulled = action()
        if pulled != FOLDERS * NOTES_PER_FOLDER:
            print(f"warning: {name} pulled {pulled} notes, not {FOLDERS * NOTES_PER_FOLDER}",
                  file=sys.stderr)
        walls.append(wall)
        cpus.append(cpu)
    return statistics.median(walls), statistics.median(cpus), walls


def main():
    binary = vesk_binary()
    runs = int(os.environ.get("RUNS", "5"))
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-bench-"))
    server = ApacheDav(max_keepalive_requests=0).start()
    try:
        seed(server)
        remote, rclone_env = rclone_remote(server, work)
        print(f"Apache mod_dav on {server.url}: {FOLDERS * NOTES_PER_FOLDER} notes of {NOTE_BYTES} "
              f"bytes in {FOLDERS} folders; median of {runs} runs")
        follow_ups, versions = [], iter(range(1, 1000))
        results = {
            "curl (floor)": measure("curl", runs, lambda: run_curl(server, work)),
            "vesk -s": measure("vesk", runs, lambda: run_vesk_again(
                binary, server, work, next(versions), follow_ups)),
            "rclone copy": measure("rclone", runs, lambda: run_rclone(remote, rclone_env, work)),
        }
        # the listing alone, as one curl makes it: what a sync of an unchanged store cannot avoid
        listing_floor = statistics.median(
            timed_wall for (timed_wall, _), _ in (run_curl(server, work, notes=False)
                                                  for _ in range(runs)))
        if TMPFS.is_dir() and tempfile.gettempdir() != str(TMPFS):
            # The same sync with HOME in memory: the difference is what writing the notes to the
            # disk costs (vesk flushes each note before renaming it into place).
            shm = pathlib.Path(tempfile.mkdtemp(dir=TMPFS, prefix="vesk-bench-"))
            try:
                results["vesk -s, tmpfs"] = measure(
                    "vesk", runs, lambda: run_vesk(binary, server, shm))
            finally:
                shutil.rmtree(shm, ignore_errors=True)
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)

    floor = results["curl (floor)"][0]
    print(f"{'tool':<16} {'median s':>9} {'x floor':>8} {'cpu s':>7}   runs (s)")
    for name, (median, cpu, times) in results.items():
        print(f"{name:<16} {median:9.3f} {median / floor:8.2f} {cpu:7.3f}   " +
              " ".join(f"{t:.3f}" for t in times))
    vesk, rclone = results["vesk -s"][0], results["rclone copy"][0]
    print(f"vesk / curl floor = {vesk / floor:.2f} (target <= {TARGET_FLOOR_RATIO}): "
          f"{'met' if vesk / floor <= TARGET_FLOOR_RATIO else 'NOT met'}")
    print(f"vesk / rclone     = {vesk / rclone:.2f} (target < 1): "
          f"{'met' if vesk < rclone else 'NOT met'}")

    total = FOLDERS * NOTES_PER_FOLDER
    print()
    print(f"vesk -s again over the same HOME (sync record), median of {len(follow_ups)} runs")
    print(f"{'case':<28} {'median s':>9} {'x floor':>8} {'cpu s':>7} {'requests':>9} {'GETs':>5} "
          f"{'notes equal':>12}")
    print(f"{'curl, the PROPFIND only':<28} {listing_floor:9.3f} {listing_floor / floor:8.3f} "
          f"{'':>7} {1:>9} {0:>5}")
    verdicts = []
    for case, label, want in (("unchanged", "store unchanged", 1),
                              ("changed", f"{len(CHANGED)} notes changed", 1 + len(CHANGED))):
        rows = [f[case] for f in follow_ups]
        wall = statistics.median(r[0] for r in rows)
        cpu = statistics.median(r[1] for r in rows)
        requests = sorted({r[2] for r in rows})
        gets = sorted({r[3] for r in rows})
        equal = min(r[4] for r in rows)
        print(f"{label:<28} {wall:9.3f} {wall / floor:8.3f} {cpu:7.3f} "
              f"{'/'.join(map(str, requests)):>9} {'/'.join(map(str, gets)):>5} "
              f"{equal:>7} of {total}")
        line = f"{label}: {requests} requests (target {want}): " \
               f"{'met' if requests == [want] else 'NOT met'}"
        if case == "unchanged":
            line += (f"; {wall / floor:.3f} x floor (target <= {TARGET_UNCHANGED_RATIO}): "
                     f"{'met' if wall / floor <= TARGET_UNCHANGED_RATIO else 'NOT met'}")
        verdicts.append(line)
    print("\n".join(verdicts))


if __name__ == "__main__":
    main()
