#!/bin/sh
# Writes the arguments it was started with, one per line, to the file named by VESK_TEST_RECORD,
# and leaves the note alone.
: >"$VESK_TEST_RECORD"
for arg in "$@"; do
  printf '%s\n' "$arg" >>"$VESK_TEST_RECORD"
done
exit 0
