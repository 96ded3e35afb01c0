#!/bin/sh
# Installs what is missing, builds vesk in build/ and runs it with the given arguments.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target vesk >/dev/null
exec ./build/vesk "$@"
