"""The first-run dialogue on a real terminal (a pseudo-terminal): the password is typed without echo,
the terminal's echo comes back afterwards, also when the user presses Ctrl-C at the password."""

import fcntl
import os
import select
import signal
import subprocess
import termios
import time

import pytest

from conftest import clean_env, data_dir, vesk_binary

PASSWORD = "s3cr3t-pass"
USER = "alice@example.com"


class Terminal:
    """vesk started on a pseudo-terminal that is its controlling terminal, as in an interactive shell."""

    def __init__(self, home, *args, typed_ahead=""):
        self.master, self.slave = os.openpty()
        self.shown = b""
        # Typed before vesk runs: it waits in the terminal's input queue (and is echoed there).
        self.type(typed_ahead)

        def take_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            [vesk_binary(), *args], stdin=self.slave, stdout=self.slave, stderr=self.slave,
            env=clean_env(home), cwd=home, start_new_session=True, preexec_fn=take_terminal)

    def echo_on(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def read_until(self, text, timeout=10):
        """Collects what the terminal shows until `text` appears."""
        deadline = time.monotonic() + timeout
        while text.encode() not in self.shown:
            left = deadline - time.monotonic()
            assert left > 0, f"{text!r} never shown; the terminal shows {self.shown!r}"
            if not self.read_some(left):
                raise AssertionError(f"output ended before {text!r}: {self.shown!r}")

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # EIO: every other end of the terminal is closed
            return False
        self.shown += chunk
        return bool(chunk)

    def wait_for_echo(self, wanted, timeout=10):
        deadline = time.monotonic() + timeout
        while self.echo_on() != wanted:
            assert time.monotonic() < deadline, f"echo never turned {'on' if wanted else 'off'}"
            time.sleep(0.01)

    def type(self, text):
        os.write(self.master, text.encode())

    def finish(self, timeout=30):
        """Waits for vesk to end, collecting the rest of what it shows."""
        status = self.proc.wait(timeout=timeout)
        while select.select([self.master], [], [], 0.2)[0] and self.read_some(0):
            pass
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def terminal(home):
    terminals = []

    def start(*args, typed_ahead=""):
        terminals.append(Terminal(home, *args, typed_ahead=typed_ahead))
        return terminals[-1]

    yield start
    for t in terminals:
        t.close()


def answer_up_to_the_password(term):
    term.read_until("Choice [1-2]: ")
    term.type("2\n")
    term.read_until("Koofr email/username: ")
    term.type(USER + "\n")
    term.read_until("Koofr app password: ")
    # The password is typed only once echo is off, as a person would see the prompt and type.
    term.wait_for_echo(False)


def test_the_password_is_not_shown_and_echo_comes_back(home, terminal):
    term = terminal("-h")
    assert term.echo_on()
    answer_up_to_the_password(term)
    term.type(PASSWORD + "\n")
    term.read_until("Remote notes folder [/vesk]: ")
    assert term.echo_on()
    term.type("/n\n")
    term.read_until("Save this config for future runs? [Y/n]: ")
    term.type("y\n")
    assert term.finish() == 0

    shown = term.shown.decode()
    assert PASSWORD not in shown
    assert f"Koofr email/username: {USER}\r\n" in shown  # typed with echo on
    # The line ends after the hidden answer, so the next question starts on a line of its own.
    after_password = shown.split("Koofr app password: ", 1)[1]
    assert after_password.startswith("\r\n") or after_password.startswith("\n")
    assert after_password.lstrip("\r\n").startswith("Remote notes folder [/vesk]: ")
    assert "Remote: Koofr: https://app.koofr.net/dav/Koofr/n" in shown
    assert term.echo_on()
    assert f"vesk_PASS={PASSWORD}\n" in (data_dir(home) / "vesk.conf").read_text()


def test_the_token_is_not_shown(home, terminal):
    term = terminal("-h")
    term.read_until("Choice [1-2]: ")
    term.type("1\n")
    term.read_until("GitHub Personal Access Token: ")
    term.wait_for_echo(False)
    term.type("ghp_Sekrit\n")
    term.read_until("GitHub username (repo owner): ")
    assert term.echo_on()
    term.type("alice\n")
    term.read_until("Repository name: ")
    term.type("notes\n")
    term.read_until("[Y/n]: ")
    term.type("n\n")
    assert term.finish() == 0
    assert b"ghp_Sekrit" not in term.shown
    assert b"Remote: GitHub: alice/notes" in term.shown


def test_ctrl_c_at_the_password_ends_the_run_and_restores_echo(home, terminal):
    term = terminal("-h")
    answer_up_to_the_password(term)
    term.type("half-typ")
    term.type("\x03")  # the terminal's interrupt character: SIGINT to vesk
    status = term.finish(timeout=10)
    assert status in (-signal.SIGINT, 128 + signal.SIGINT)
    assert term.echo_on()
    assert b"half-typ" not in term.shown
    assert not (data_dir(home) / "vesk.conf").exists()


# Answers typed before the first question, the settings file they give, the remote the help shows.
TYPED_AHEAD = {
    "koofr": (f"2\n{USER}\n{PASSWORD}\n/n\ny\n",
              f"vesk_URL=https://app.koofr.net/dav/Koofr\nvesk_USER={USER}\nvesk_PASS={PASSWORD}\n"
              "vesk_PATH=/n\n", "Koofr: https://app.koofr.net/dav/Koofr/n"),
    "github": ("1\nghp_Sekrit\nalice\nnotes\n\n",
               "GIT_TOKEN=ghp_Sekrit\nGIT_OWNER=alice\nGIT_REPO=notes\n", "GitHub: alice/notes"),
}


@pytest.mark.parametrize("provider", TYPED_AHEAD)
def test_answers_typed_ahead_are_taken_in_order_secret_included(home, terminal, provider):
    # Turning echo off for the secret must not throw away what is already typed, and the answers
    # read before it must not swallow the lines that follow.
    answers, saved, remote = TYPED_AHEAD[provider]
    term = terminal("-h", typed_ahead=answers)

    assert term.finish() == 0

    assert (data_dir(home) / "vesk.conf").read_text() == saved
    assert f"Remote: {remote}\r\n".encode() in term.shown
    assert term.echo_on()
