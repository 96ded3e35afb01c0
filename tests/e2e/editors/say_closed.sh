#!/bin/sh
# Says on standard error that the editor ran, so a test sees what was printed before and after it.
echo "(editor)" >&2
exit 0
