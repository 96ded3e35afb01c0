#!/bin/sh
# Checks the Debian package as a user gets it: builds it with scripts/package.sh (in a temporary
# copy of the checkout, so build/ and the other build directories stay as they are), runs lintian
# on it, installs it with apt, runs the installed vesk --version and man -w vesk, and removes it
# again, checking that none of its files stay behind. Part of scripts/test.sh; Debian only.
# A vesk package that is already installed is left alone: then only the build and lintian run.
set -eu
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
else
  sudo=""
fi
export DEBIAN_FRONTEND=noninteractive

output="$(mktemp -d "${TMPDIR:-/tmp}/vesk-deb.XXXXXX")"
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then $sudo apt-get remove -y -qq vesk >/dev/null 2>&1 || true; fi
  rm -rf "$output"
}
trap cleanup EXIT
trap 'cleanup; exit 1' HUP INT TERM

fail() {
  echo "package check: $*" >&2
  exit 1
}

sh scripts/package.sh "$output" >"$output/build.log" 2>&1 || {
  tail -n 40 "$output/build.log" >&2
  fail "the package did not build (log above)"
}
deb="$(ls "$output"/vesk_*.deb)"
lintian --fail-on error "$deb" ||
  fail "lintian reports errors on $deb"

if dpkg-query -W -f='${Status}\n' vesk 2>/dev/null | grep -q ' installed$'; then
  echo "package check: a vesk package is installed already; built and checked $deb only"
  exit 0
fi

$sudo apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
installed=1
files="$(dpkg-query -L vesk)"

version="$(sed -n 's/^project(vesk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
shown="$(/usr/bin/vesk --version)" || fail "the installed vesk --version failed"
[ "$shown" = "vesk $version" ] || fail "the installed vesk says '$shown', not 'vesk $version'"
man -aw vesk | grep -qx /usr/share/man/man1/vesk.1.gz ||
  fail "man -w vesk does not find the installed manual page"

$sudo apt-get remove -y -qq vesk >/dev/null
installed=0
for file in $files; do
  if [ -f "$file" ] || [ -L "$file" ]; then fail "$file is still there after apt remove"; fi
done
echo "package check: $(basename "$deb") built, lintian-clean, installed, run and removed"
