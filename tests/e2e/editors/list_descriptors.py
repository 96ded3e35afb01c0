#!/usr/bin/python3
# Writes the numbers of the file descriptors it was started with, blank-separated, to the file
# named by VESK_TEST_RECORD (looked up with fstat, which opens nothing), and leaves the note alone.
import os

held = []
for fd in range(1024):
    try:
        os.fstat(fd)
        held.append(str(fd))
    except OSError:
        pass
with open(os.environ["VESK_TEST_RECORD"], "w") as record:
    record.write(" ".join(held) + "\n")
