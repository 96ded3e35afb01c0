#!/bin/sh
# Writes the `ls -ld` line of the note's parent directory, as it is while the editor runs, to the
# file named by VESK_TEST_RECORD (or "missing"), and leaves the note alone.
parent=$(dirname "$1")
if [ -d "$parent" ]; then
  ls -ld "$parent" >"$VESK_TEST_RECORD"
else
  echo missing >"$VESK_TEST_RECORD"
fi
exit 0
