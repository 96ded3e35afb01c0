#!/bin/sh
# Builds the Debian package of this checkout: copies it into a temporary directory (so no build
# directory of the checkout is touched), runs dpkg-buildpackage there, and leaves vesk_*.deb in
# build-deb/, or in the directory given:
#   scripts/package.sh [OUTPUT_DIR]       then: sudo apt install ./build-deb/vesk_*.deb
# Installs what is missing for that with apt-get first. Stops when debian/changelog's version is
# not the project version in CMakeLists.txt.
set -eu
cd "$(dirname "$0")/.."
output="${1:-build-deb}"
sh scripts/setup.sh package

cmake -DSOURCE_DIR=. -P cmake/check_version.cmake

work="$(mktemp -d "${TMPDIR:-/tmp}/vesk-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'rm -rf "$work"; exit 1' HUP INT TERM
# The source tree as committed or edited, without build directories and git's own files.
mkdir "$work/vesk"
tar -cf - --exclude='./build*' --exclude=./.git --exclude='__pycache__' . | tar -xf - -C "$work/vesk"
(cd "$work/vesk" && dpkg-buildpackage -b -us -uc -j"$(nproc 2>/dev/null || echo 2)")

mkdir -p "$output"
rm -f "$output"/vesk_*.deb
cp "$work"/vesk_*.deb "$output"/
for deb in "$output"/vesk_*.deb; do echo "$deb"; done
