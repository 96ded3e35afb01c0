#!/bin/sh
# Stands in for a person who looks at the note and quits without saving.
exit 0
