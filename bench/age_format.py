#!/usr/bin/python3
"""Benchmark: the cost per note of the age format code, as an encrypted store would pay it.

Runs tests/tools/age_tool (built with the tests) to encrypt 1,000 notes of 2 KB each to an X25519
recipient and decrypt them again, in one process, several rounds; and, once, the passphrase
wrapping of an identity file at age's default work factor (encrypt and decrypt), which vesk pays
when a store is encrypted and when a machine without the key first meets it. Beside these, the
`age` command's own time for one 2 KB note each way (one process per note, start-up included),
when Debian's age is installed.

Prints the median figures per note; asserts nothing.

Usage: bench/age_format.py [--rounds N] [--notes N] [--size BYTES] [AGE_TOOL]
       (5 rounds of 1,000 notes of 2,048 bytes unless given; tool: $VESK_AGE_TOOL, then
       build/tests/age_tool)
"""

import argparse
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
PASSPHRASE = "bench passphrase"


def tool_path(given):
    path = given or os.environ.get("VESK_AGE_TOOL") or str(ROOT / "build" / "tests" / "age_tool")
    if not os.access(path, os.X_OK):
        sys.exit(f"no age_tool at {path}; build with -DVESK_TESTS=ON, or pass its path")
    return os.path.abspath(path)


def timed(args, **kwargs):
    start = time.perf_counter()
    proc = subprocess.run(args, capture_output=True, check=True, **kwargs)
    return time.perf_counter() - start, proc.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--notes", type=int, default=1000)
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("tool", nargs="?")
    options = parser.parse_args()
    tool = tool_path(options.tool)

    encrypt, decrypt = [], []
    for _ in range(options.rounds):
        _, out = timed([tool, "bench", str(options.notes), str(options.size)])
        figures = json.loads(out)
        encrypt.append(figures["encrypt_seconds"])
        decrypt.append(figures["decrypt_seconds"])
    n = options.notes
    enc, dec = statistics.median(encrypt), statistics.median(decrypt)
    print(f"X25519, {n} notes of {options.size} bytes, median of {options.rounds} rounds:")
    print(f"  encrypt  {enc:8.3f} s in all  {enc / n * 1e6:8.1f} us per note  "
          f"{n * options.size / enc / 1e6:7.1f} MB/s")
    print(f"  decrypt  {dec:8.3f} s in all  {dec / n * 1e6:8.1f} us per note  "
          f"{n * options.size / dec / 1e6:7.1f} MB/s")

    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        key = work / "key"
        key.write_bytes(subprocess.run([tool, "keygen"], capture_output=True, check=True).stdout)
        env = {**os.environ, "AGE_TOOL_PASSPHRASE": PASSPHRASE}
        wrap_time, wrapped = timed([tool, "encrypt", "-p"], input=key.read_bytes(), env=env)
        unwrap_time, _ = timed([tool, "decrypt", "-p"], input=wrapped, env=env)
        print("scrypt at work factor 18 (the identity file under a passphrase), one process each:")
        print(f"  wrap     {wrap_time:8.3f} s")
        print(f"  unwrap   {unwrap_time:8.3f} s")

        if shutil.which("age"):
            recipient = next(line.split(": ", 1)[1] for line in key.read_text().splitlines()
                             if line.startswith("# public key: "))
            note = bytes(options.size)
            runs = 50
            enc_times, dec_times = [], []
            for _ in range(runs):
                seconds, encrypted = timed(["age", "-r", recipient], input=note)
                enc_times.append(seconds)
                seconds, _ = timed(["age", "-d", "-i", str(key)], input=encrypted)
                dec_times.append(seconds)
            print(f"age command, one process per {options.size}-byte note, median of {runs}:")
            print(f"  encrypt  {statistics.median(enc_times) * 1e3:8.2f} ms per note")
            print(f"  decrypt  {statistics.median(dec_times) * 1e3:8.2f} ms per note")


if __name__ == "__main__":
    main()
