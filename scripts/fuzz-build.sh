#!/bin/sh
# Builds the libFuzzer targets in build-fuzz/ (sourced by fuzz.sh and fuzz-regression.sh from the
# repository's root). Needs clang.
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is needed (scripts/setup.sh installs it)" >&2
  exit 1
fi
cmake -S . -B build-fuzz -DVESK_FUZZ=ON -DVESK_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc 2>/dev/null || echo 2)" --target fuzz_targets >/dev/null
