#!/usr/bin/python3
"""Benchmark: two machines run `vesk --encrypt` at the same moment on one store of 20 notes, on
nginx, `rclone serve webdav`, Apache and the fake GitHub, each try with two fresh HOMEs and the
store's notes put back plain. A split is a try that did not end with exactly one machine done, the
other refused, and every note of the store encrypted to the one key the store holds (opened with
`age -d -i` and the winner's key file). Prints, per server, the tries, the splits (goal: 0), how
the losers were told, and the mean time of an --encrypt. Asserts nothing.

Usage: bench/encrypt_race.py [--tries N] [VESK_BINARY]
       (20 tries unless given; binary: $VESK_BIN, then build/vesk)"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH.parent / "tests" / "e2e"))

from fake_github import FakeGitHub  # noqa: E402
from webdav_servers import PASSWORD, USER, ApacheDav, NginxDav, RcloneDav  # noqa: E402

NOTES = {f"n{i:02d}.md": f"note {i}\n".encode() for i in range(20)}
PASSPHRASES = ("the first machine's", "the second machine's")
STORE_KEY = ".vesk-key.age"
AGAIN = "run vesk --encrypt again"


class Dav:
    def __init__(self, server):
        self.server = server

    def start(self):
        self.server.start()
        return self

    def stop(self):
        self.server.stop()

    def config(self) -> str:
        return f"vesk_URL={self.server.url}\nvesk_USER={USER}\nvesk_PASS={PASSWORD}\nvesk_PATH=/notes\n"

    def reset(self):
        self.server.reset()
        for name, content in NOTES.items():
            self.server.put(name, content)

    def files(self) -> dict:
        return self.server.files()


class GitHub:
    def start(self):
        self.fake = FakeGitHub().start()
        return self

    def stop(self):
        self.fake.stop()

    def config(self) -> str:
        return self.fake.config_text()

    def reset(self):
        with self.fake._lock:
            self.fake.files.clear()
        for name, content in NOTES.items():
            self.fake.seed(name, content)

    def files(self) -> dict:
        with self.fake._lock:
            return dict(self.fake.files)


SERVERS = [("nginx", lambda: Dav(NginxDav())), ("rclone", lambda: Dav(RcloneDav())),
           ("apache", lambda: Dav(ApacheDav())), ("github", GitHub)]


def machine(work, config):
    home = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="home-"))
    (home / "vesk").mkdir(mode=0o700)
    (home / "vesk" / "vesk.conf").write_text(config)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}
    return home, env


def opened(key_file, data: bytes):
    proc = subprocess.run(["age", "-d", "-i", str(key_file)], input=data, capture_output=True)
    return proc.stdout if proc.returncode == 0 else None


def race(binary, store, work):
    """One try: (split, the loser's error line, seconds of the two runs)."""
    store.reset()
    homes = [machine(work, store.config()) for _ in PASSPHRASES]
    started = time.monotonic()
    runs = [subprocess.Popen([binary, "--encrypt"], env=env, cwd=home, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for home, env in homes]
    for run, passphrase in zip(runs, PASSPHRASES):
        run.stdin.write(f"{passphrase}\n{passphrase}\n")
        run.stdin.close()
    ended = [(run.wait(), run.stdout.read(), run.stderr.read()) for run in runs]
    seconds = time.monotonic() - started
    for run in runs:
        run.stdout.close()
        run.stderr.close()
    done = [i for i, (status, _, _) in enumerate(ended) if status == 0]
    told = ""
    split = len(done) != 1
    if not split:
        loser = 1 - done[0]
        told = ended[loser][2].strip().splitlines()[-1] if ended[loser][2].strip() else ""
        key_file = homes[done[0]][0] / "vesk" / ".vesk-key"
        files = store.files()
        split = (AGAIN not in told or (homes[loser][0] / "vesk" / ".vesk-key").exists()
                 or sorted(files) != sorted([STORE_KEY] + [n + ".age" for n in NOTES])
                 or any(opened(key_file, files[n + ".age"]) != c for n, c in NOTES.items()))
    for home, _ in homes:
        shutil.rmtree(home)
    return split, told, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tries", type=int, default=20)
    parser.add_argument("binary", nargs="?",
                        default=os.environ.get("VESK_BIN", str(BENCH.parent / "build" / "vesk")))
    options = parser.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-encrypt-race-"))
    try:
        for name, make in SERVERS:
            store = make().start()
            try:
                results = [race(options.binary, store, work) for _ in range(options.tries)]
            finally:
                store.stop()
            splits = sum(split for split, _, _ in results)
            mean = sum(seconds for _, _, seconds in results) / len(results)
            told = sorted({line for _, line, _ in results if line})
            print(f"{name}: {len(results)} tries, {splits} split, {mean:.2f} s per race; "
                  f"the loser was told: {' / '.join(told) or '-'}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
