"""Fixtures and helpers for the end-to-end tests of vesk against the fake GitHub: a running fake, a
HOME whose vesk.conf points at it, and a way to run vesk there with an editor script.

Test modules import what they use: `from github_fixture import github, gh_home, vesk, ...`."""

import datetime
import os
import re
import socket

import pytest

from conftest import data_dir, editor, run_vesk, write_config
from fake_github import FakeGitHub

UMASK = 0o022


@pytest.fixture
def github():
    """A fake GitHub on 127.0.0.1, stopped after the test."""
    fake = FakeGitHub().start()
    yield fake
    fake.stop()


@pytest.fixture
def known_umask():
    """Runs the test (and so every vesk it starts) with umask 022, so file modes are predictable."""
    old = os.umask(UMASK)
    yield UMASK
    os.umask(old)


@pytest.fixture
def gh_home(home, github, known_umask):
    """A HOME whose vesk.conf points at the fake GitHub."""
    write_config(home, github.config_text())
    return home


def refused_api_url() -> str:
    """A GIT_API on a loopback port where nothing listens (the port was free a moment ago)."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
    return f"http://127.0.0.1:{port}/repos/alice/notes/contents"


def vesk(home, *args, editor_script="noop.sh", input=b"", timeout=120, **env):
    """Runs vesk in `home` with EDITOR set to one of the editor scripts and the clock in UTC."""
    env.setdefault("TZ", "UTC")
    return run_vesk(home, *args, input=input, timeout=timeout, EDITOR=editor(editor_script), **env)


def note_path(home, name: str):
    return data_dir(home) / name


def write_note(home, name: str, content, mode=None):
    path = note_path(home, name)
    path.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
    path.write_bytes(content.encode() if isinstance(content, str) else content)
    if mode is not None:
        path.chmod(mode)
    return path


def mode_of(path) -> int:
    return os.stat(path).st_mode & 0o777


def trash_dir(home):
    return data_dir(home) / ".trash"


def write_requests(fake) -> list:
    """The requests that would change the repository."""
    return [r for r in fake.requests if r.method in ("PUT", "DELETE")]


UPDATE_MESSAGE = re.compile(r"vesk: update (.*) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")


def check_update_message(message: str, name: str, before: datetime.datetime,
                         after: datetime.datetime):
    """A push's commit message names the note and the time of the push (UTC, as the runs use)."""
    match = UPDATE_MESSAGE.fullmatch(message)
    assert match, message
    assert match.group(1) == name
    stamp = datetime.datetime.strptime(match.group(2), "%Y-%m-%d %H:%M:%S")
    assert before.replace(microsecond=0) <= stamp <= after, (stamp, before, after)


def utc_now() -> datetime.datetime:
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
