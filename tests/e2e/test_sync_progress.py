"""The progress line of `vesk -s`: shown on standard error only when that is a terminal,
rewritten in place, and erased before anything else is written there. (With standard error on a
pipe it is absent: the sync tests check that standard error stays empty.)"""

import os
import pty
import subprocess

from conftest import clean_env, vesk_binary
from github_fixture import gh_home, github, known_umask  # noqa: F401

ERASE = "\r\x1b[K"


def sync_with_terminal_stderr(home):
    """Runs `vesk -s` with standard error on a pseudo-terminal; gives (status, stdout, screen)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([vesk_binary(), "-s"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=slave, env=clean_env(home), cwd=home)
    os.close(slave)
    screen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closes once the program has ended
            break
        if not chunk:
            break
        screen += chunk
    out = proc.stdout.read()
    status = proc.wait(timeout=60)
    os.close(master)
    return status, out.decode(), screen.decode().replace("\r\n", "\n")


def test_progress_is_shown_per_note_and_erased_at_the_end(gh_home, github):
    github.seed("a.md", "a\n")
    github.seed("b.md", "b\n")

    status, out, screen = sync_with_terminal_stderr(gh_home)

    assert status == 0
    assert out == "Syncing paths... [GITHUB]\nSync complete.\n"
    assert screen == f"{ERASE}Pulling 1/2: a.md{ERASE}Pulling 2/2: b.md{ERASE}"


def test_an_error_line_never_shares_the_screen_line_with_the_progress(gh_home, github):
    github.seed("a.md", "a\n")
    github.seed("b.md", "b\n")
    github.fail("GET", "a.md", status=500, body={"message": "Server Error"})

    status, out, screen = sync_with_terminal_stderr(gh_home)

    assert status == 1
    assert out == "Syncing paths... [GITHUB]\n"
    assert screen == (f"{ERASE}Pulling 1/2: a.md{ERASE}Error: could not download a.md: "
                      f"HTTP 500 (Server Error)\n"
                      f"{ERASE}Pulling 2/2: b.md{ERASE}")

