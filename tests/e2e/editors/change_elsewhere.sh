#!/bin/sh
# Stands in for a person who adds one line to the note while another machine changes the store's
# copy: runs the shell command in VESK_TEST_ELSEWHERE first.
sh -c "$VESK_TEST_ELSEWHERE" || exit 9
printf '%s\n' "added by the editor" >>"$1"
