#!/bin/sh
# Installs what is missing, builds vesk and its tests, and runs every test twice: once on the
# ordinary build, once on a build with AddressSanitizer and UndefinedBehaviorSanitizer. Between the
# two, a portability build: clang++, strict C++20, only the C library's POSIX.1-2008 declarations
# in sight, with its unit tests. Then runs each fuzz target over its corpus (a regression run of
# seconds), and builds, installs, runs and removes the Debian package.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh test
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TESTS=ON -DVESK_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure

cmake -S . -B build-posix -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DVESK_TESTS=ON \
  -DVESK_WERROR=ON -DVESK_POSIX_CHECK=ON
cmake --build build-posix -j"$jobs"
./build-posix/tests/vesk_unit_tests --gtest_brief=1

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVESK_TESTS=ON -DVESK_WERROR=ON \
  -DVESK_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure

sh scripts/fuzz-regression.sh
sh scripts/package-check.sh
