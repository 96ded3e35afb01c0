#!/bin/sh
# Builds the libFuzzer targets in build-fuzz/ and runs each of them once over its seed corpus
# (fuzz/corpus/TARGET) and over the kept reproducers of past crashes (fuzz/reproducers/TARGET);
# a few seconds in all. Exits non-zero when any input crashes a target. Needs clang.
set -eu
cd "$(dirname "$0")/.."
. scripts/fuzz-build.sh

status=0
for corpus in fuzz/corpus/*/; do
  target="$(basename "$corpus")"
  inputs="$corpus"
  if [ -d "fuzz/reproducers/$target" ]; then inputs="$inputs fuzz/reproducers/$target"; fi
  # shellcheck disable=SC2086 # the input directories are separate arguments
  if ./build-fuzz/fuzz/"$target" -runs=0 $inputs >"build-fuzz/$target.log" 2>&1; then
    echo "ok      $target"
  else
    echo "CRASH   $target (build-fuzz/$target.log)"
    tail -n 40 "build-fuzz/$target.log" >&2
    status=1
  fi
done
exit "$status"
