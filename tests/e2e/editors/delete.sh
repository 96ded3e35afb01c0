#!/bin/sh
# Stands in for a person who removes the note file from inside the editor.
rm -f "$1"
