#!/bin/sh
# Stands in for a person who adds one line to the note and saves; creates the note when missing.
printf '%s\n' "added by the editor" >>"$1"
