#!/bin/sh
# Stands in for an editor that saves a change and then ends with a failure status.
printf '%s\n' "added by the editor" >>"$1"
exit 3
