#!/bin/sh
# Installs what is missing, builds vesk and its tests, and runs every test twice: once on the
# ordinary build, once on a build with AddressSanitizer and UndefinedBehaviorSanitizer. Then runs
# each fuzz target over its corpus (a regression run of seconds).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TESTS=ON -DVESK_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVESK_TESTS=ON -DVESK_WERROR=ON \
  -DVESK_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure

sh scripts/fuzz-regression.sh
