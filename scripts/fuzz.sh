#!/bin/sh
# Fuzzes vesk's parsers: builds the libFuzzer targets in build-fuzz/ and runs each for SECONDS
# (600 unless given), one after another, or only the targets named.
#   scripts/fuzz.sh [SECONDS [TARGET...]]     e.g. scripts/fuzz.sh 60 propfind_fuzzer
# New inputs go to build-fuzz/corpus/TARGET (the seeds in fuzz/corpus/TARGET stay as they are),
# crashing inputs to build-fuzz/artifacts/TARGET/. Exits non-zero when any target crashed.
# More libFuzzer options can be given in FUZZ_OPTIONS, e.g. FUZZ_OPTIONS="-fork=1
# -ignore_crashes=1" to keep fuzzing past a known crash. Needs clang.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-600}"
[ $# -gt 0 ] && shift
. scripts/fuzz-build.sh

if [ $# -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do set -- "$@" "$(basename "$corpus")"; done
fi

status=0
for target in "$@"; do
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/artifacts/$target"
  echo "fuzzing $target for $seconds s (log: build-fuzz/$target-fuzz.log)"
  # shellcheck disable=SC2086 # FUZZ_OPTIONS holds separate options
  if ./build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target/" ${FUZZ_OPTIONS:-} \
    "build-fuzz/corpus/$target" "fuzz/corpus/$target" >"build-fuzz/$target-fuzz.log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "build-fuzz/$target-fuzz.log" || true
  else
    echo "CRASH   $target: see build-fuzz/$target-fuzz.log and build-fuzz/artifacts/$target/"
    status=1
  fi
done
exit "$status"
