"""The keys of encrypted stores: one identity per store, kept in ~/vesk/.vesk-key beside the
identities of other stores and never replaced; a mistyped store gets no key; two `vesk --encrypt`
at once end with one key; the passphrase is used as typed, also when it is piped in; Ctrl-C says
how to go on; `vesk -c` takes the keys with it."""

import os
import re
import signal
import subprocess
import threading

import pytest

from conftest import clean_env, data_dir, vesk_binary
from fake_github import FakeGitHub
from github_fixture import github, known_umask, vesk  # noqa: F401
from test_encryption import (KEY, NOTES, PASSPHRASE, STORE_KEY, age_decrypt, age_installed,  # noqa: F401
                             encrypt, identity_of, local_notes, machines, on_terminal,
                             questions_asked, setup_store, stored_notes)
from test_secret_prompt import Terminal
from test_sync_state import dav_proxy, store  # noqa: F401 (the stores of these tests)
from webdav_servers import (apache, apache_server, configure, lighttpd,  # noqa: F401
                            lighttpd_server, nginx, nginx_server, shared_rclone,
                            shared_rclone_server)

# Blanks at both ends, as a password manager may give them: they belong to the passphrase.
SPACED = "  blanks at both ends\t "


def piped(home, *args, lines=(), **env):
    """vesk with its standard input piped: each line a line of input."""
    return vesk(home, *args, input="".join(line + "\n" for line in lines), **env)


def key_identities(home) -> list:
    key = data_dir(home) / KEY
    if not key.exists():
        return []
    return [line for line in key.read_text().splitlines() if line.startswith("AGE-SECRET-KEY-1")]


# ---- the passphrase, piped and as typed ----------------------------------------------------------

def test_a_piped_passphrase_is_used_as_typed(store, machines):
    home = machines()
    setup_store(store, home)
    run = piped(home, "--encrypt", lines=(SPACED, SPACED))
    assert run.status == 0, run.err
    lines = run.out.splitlines()
    assert lines[-2:] == ["Encryption complete.",
                          f"The passphrase (or this machine's {data_dir(home) / KEY}) is the only "
                          "way to read the notes."], run.out
    # Debian's age opens the store's key with the passphrase as it was typed.
    assert key_identities(home) == [identity_of(store.notes()[STORE_KEY], SPACED)]
    assert stored_notes(store, home) == NOTES

    # A new machine set up from a script: the passphrase is the first line piped in.
    second = machines()
    store.configure(second)
    run = piped(second, "-s", lines=(SPACED,))
    assert run.status == 0, run.err
    assert local_notes(second) == NOTES
    assert key_identities(second) == key_identities(home)


@pytest.mark.parametrize("given, error", [
    # Trimmed, it is another passphrase: one error line says so.
    (SPACED.strip(), "Error: wrong passphrase\n"),
    # Nothing given: the one line says how to give it once on this machine.
    (None, "Error: the store's notes are encrypted, and no passphrase was given; give it once on "
           "this machine: run vesk -s at a terminal, or pipe it in (pass show notes | vesk -s)\n"),
])
@pytest.mark.parametrize("command", [("-s",), ("todo.md",), ("-p",)])
def test_a_passphrase_that_does_not_open_the_key_is_one_error_line(store, machines, given, error,
                                                                   command):
    home = machines()
    setup_store(store, home)
    assert piped(home, "--encrypt", lines=(SPACED, SPACED)).status == 0
    second = machines()
    store.configure(second)
    (data_dir(second) / "new.md").write_bytes(b"to push\n")
    before = store.notes()
    run = piped(second, *command, lines=() if given is None else (given,))
    assert (run.status, run.err) == (1, error)
    assert store.notes() == before
    assert not (data_dir(second) / KEY).exists()


def test_the_question_never_shares_a_line_with_the_progress_line(store, machines):
    home = machines()
    notes = {f"n{i}.md": f"note {i}\n".encode() for i in range(6)}
    setup_store(store, home, notes)
    assert piped(home, "--encrypt", lines=(PASSPHRASE, PASSPHRASE)).status == 0
    second = machines()
    store.configure(second)
    for name in notes:
        (data_dir(second) / name).write_bytes(b"written here\n")
    status, shown = on_terminal(second, "-p", answers=(PASSPHRASE,))
    assert questions_asked(shown.encode()) == 1, shown
    # The question starts its own line: a progress line before it was erased or ended.
    assert re.search(r"(^|\n|\r\x1b\[K)This store's notes are encrypted\. Passphrase: ", shown), shown
    assert not re.search(r"Pushing [^\r\n]*This store's", shown), shown


# ---- one identity per store ----------------------------------------------------------------------

@pytest.fixture
def other_github():
    fake = FakeGitHub(repo="other-notes").start()
    yield fake
    fake.stop()


def use(home, fake):
    data_dir(home).mkdir(exist_ok=True)
    (data_dir(home) / "vesk.conf").write_text(fake.config_text())


def test_each_store_keeps_its_own_key_and_none_is_replaced(github, other_github, machines):
    """Two stores from one HOME, and a key that age-keygen made there before: each store's key is
    used with that store alone, and `age -d -i ~/vesk/.vesk-key` opens the notes of both."""
    first = {"todo.md": b"first store\n"}
    second = {"todo.md": b"second store\n", "more.md": b"more\n"}
    for name, content in first.items():
        github.seed(name, content)
    for name, content in second.items():
        other_github.seed(name, content)
    home = machines()
    data_dir(home).mkdir(exist_ok=True)
    key = data_dir(home) / KEY
    subprocess.run(["age-keygen", "-o", str(key)], check=True, capture_output=True)
    own = key.read_bytes()

    use(home, github)
    assert piped(home, "--encrypt", lines=("first pass", "first pass")).status == 0
    use(home, other_github)
    run = piped(home, "--encrypt", lines=("second pass", "second pass"))
    assert run.status == 0, run.err
    # Every identity that was there stays, byte for byte, ahead of the new ones.
    assert key.read_bytes().startswith(own)
    assert os.stat(key).st_mode & 0o777 == 0o600
    assert len(key_identities(home)) == 3
    for fake, notes in ((github, first), (other_github, second)):
        assert {name[:-len(".age")]: age_decrypt(key, data) for name, data in fake.files.items()
                if name != STORE_KEY} == notes

    # Back on the first store, its own key opens it: no passphrase asked, none needed.
    use(home, github)
    run = piped(home, "-s")
    assert run.status == 0, run.err
    assert (data_dir(home) / "todo.md").read_bytes() == first["todo.md"]


def test_a_key_for_another_store_is_not_used(github, other_github, machines):
    """A machine that holds the first store's key meets a second store encrypted elsewhere: it
    asks for that store's passphrase, as a new machine does, and keeps both keys."""
    github.seed("todo.md", b"first store\n")
    other_github.seed("todo.md", b"second store\n")
    home = machines()
    use(home, github)
    assert piped(home, "--encrypt", lines=("first pass", "first pass")).status == 0
    elsewhere = machines()
    use(elsewhere, other_github)
    assert piped(elsewhere, "--encrypt", lines=("second pass", "second pass")).status == 0

    use(home, other_github)
    run = piped(home, "-s")
    assert run.status == 1 and "no passphrase was given" in run.err, run.err
    run = piped(home, "-s", lines=("second pass",))
    assert run.status == 0, run.err
    assert (data_dir(home) / "todo.md").read_bytes() == b"second store\n"
    assert set(key_identities(home)) == set(key_identities(elsewhere)) | {key_identities(home)[0]}
    assert len(key_identities(home)) == 2


def test_a_store_whose_key_changed_asks_for_the_passphrase_again(github, machines):
    """The store's wrapped key was replaced since this machine opened it (its notes encrypted
    again from scratch elsewhere): the identity this machine keeps is not used there."""
    github.seed("todo.md", b"old\n")
    home = machines()
    use(home, github)
    assert piped(home, "--encrypt", lines=("old pass", "old pass")).status == 0
    with github._lock:
        github.files.clear()
    github.seed("todo.md", b"new\n")
    elsewhere = machines()
    use(elsewhere, github)
    assert piped(elsewhere, "--encrypt", lines=("new pass", "new pass")).status == 0

    (data_dir(home) / "todo.md").write_bytes(b"old here\n")
    before = dict(github.files)
    run = piped(home, "-s")
    assert run.status == 1 and "the store's key changed since this machine last opened it" in \
        run.err, run.err
    assert github.files == before
    run = piped(home, "-s", lines=("new pass",))
    assert run.status == 0, run.err
    assert len(key_identities(home)) == 2


# ---- what --encrypt refuses ----------------------------------------------------------------------

def test_encrypt_refuses_a_mistyped_store(store, machines):
    """A store that answers 404 for itself (a mistyped repository or folder) is not an empty,
    plain store: no key is made, here or there, and no passphrase is asked."""
    home = machines()
    setup_store(store, home)
    config = data_dir(home) / "vesk.conf"
    if store.label == "GITHUB":
        store.fake.hidden = True
        missing = "the remote store answers 404 for the repository itself"
    else:
        config.write_text(config.read_text().replace("vesk_PATH=/notes", "vesk_PATH=/nots"))
        missing = "the remote store answers 404 for the folder itself"
    before = store.notes()
    store.clear_log()
    run = piped(home, "--encrypt", lines=(PASSPHRASE, PASSPHRASE))
    assert run.status == 1 and missing in run.err and "nothing changed" in run.err, run.err
    assert "passphrase:" not in run.out
    assert not (data_dir(home) / KEY).exists()
    assert store.notes() == before
    assert [r for r in store.requests() if r.method in ("PUT", "DELETE", "MOVE", "MKCOL")] == []


def test_no_identity_is_kept_before_the_store_holds_its_key(github, machines):
    github.seed("todo.md", b"plain\n")
    github.fail("PUT", STORE_KEY, status=500, times=None)
    home = machines()
    use(home, github)
    run = piped(home, "--encrypt", lines=(PASSPHRASE, PASSPHRASE))
    assert run.status == 1 and f"could not upload {STORE_KEY}" in run.err, run.err
    assert "nothing was encrypted" in run.err
    assert not (data_dir(home) / KEY).exists()
    assert github.files == {"todo.md": b"plain\n"}


# ---- two --encrypt at once -----------------------------------------------------------------------

class RaceStore:
    """A store for the race: a real WebDAV server's folder, or the fake GitHub."""

    def __init__(self, server=None, fake=None):
        self.server, self.fake = server, fake

    def configure(self, home):
        if self.fake is not None:
            use(home, self.fake)
        else:
            data_dir(home).mkdir(exist_ok=True)
            configure(home, self.server.url)

    def reset(self, notes):
        if self.fake is not None:
            with self.fake._lock:
                self.fake.files.clear()
            for name, content in notes.items():
                self.fake.seed(name, content)
        else:
            self.server.reset()
            for name, content in notes.items():
                self.server.put(name, content)

    def files(self) -> dict:
        if self.fake is not None:
            with self.fake._lock:
                return dict(self.fake.files)
        return self.server.files()


@pytest.fixture(params=["nginx", "rclone", "apache", "lighttpd", "github"])
def race_store(request, known_umask):
    if request.param == "github":
        return RaceStore(fake=request.getfixturevalue("github"))
    name = "shared_rclone" if request.param == "rclone" else request.param
    return RaceStore(server=request.getfixturevalue(name))


def test_two_encrypts_at_once_end_with_one_key(race_store, machines):
    notes = {f"n{i}.md": f"note {i}\n".encode() for i in range(5)}
    passphrases = ["first machine's", "second machine's"]
    for round_number in range(3):
        race_store.reset(notes)
        homes = [machines(), machines()]
        for home in homes:
            race_store.configure(home)
        runs = [subprocess.Popen([vesk_binary(), "--encrypt"], env=clean_env(home), cwd=home,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
                for home in homes]
        for run, passphrase in zip(runs, passphrases):
            run.stdin.write(f"{passphrase}\n{passphrase}\n".encode())
            run.stdin.close()
        results = [(run.wait(120), run.stdout.read().decode(), run.stderr.read().decode())
                   for run in runs]
        for run in runs:
            run.stdout.close()
            run.stderr.close()
        won = [i for i, (status, _, _) in enumerate(results) if status == 0]
        assert len(won) == 1, (round_number, results)
        winner, loser = won[0], 1 - won[0]
        assert "run vesk --encrypt again" in results[loser][2], results[loser]
        assert key_identities(homes[loser]) == []
        # The store's key is the winner's, and opens with its passphrase; every note is
        # encrypted to it, none is left plain.
        files = race_store.files()
        assert key_identities(homes[winner]) == [identity_of(files[STORE_KEY],
                                                             passphrases[winner])]
        assert sorted(files) == sorted([STORE_KEY] + [name + ".age" for name in notes])
        key = data_dir(homes[winner]) / KEY
        assert {name[:-len(".age")]: age_decrypt(key, data) for name, data in files.items()
                if name != STORE_KEY} == notes


# ---- Ctrl-C, -c ----------------------------------------------------------------------------------

@pytest.mark.parametrize("command, held, typed", [
    ("-s", "GET", (PASSPHRASE,)),
    ("-p", "PUT", (PASSPHRASE,)),
    ("--encrypt", "PUT", (PASSPHRASE, PASSPHRASE)),
])
def test_ctrl_c_says_that_the_command_goes_on_where_it_stopped(store, machines, command, held,
                                                                typed):
    home = machines()
    notes = {f"n{i}.md": f"note {i}\n".encode() for i in range(4)}
    setup_store(store, home, notes)
    if command != "--encrypt":
        assert piped(home, "--encrypt", lines=(PASSPHRASE, PASSPHRASE)).status == 0
        home = machines()
        store.configure(home)
        if command == "-p":
            for i in range(4):
                (data_dir(home) / f"new{i}.md").write_bytes(b"written here\n")
    gate = store.hold(held, None)
    term = Terminal(home, command)
    try:
        for count, answer in enumerate(typed):
            while questions_asked(term.shown) <= count:
                assert term.read_some(60), term.shown
            term.wait_for_echo(False)
            term.type(answer + "\n")
        assert gate.reached.wait(60)
        term.proc.send_signal(signal.SIGINT)
        status = term.finish(60)
    finally:
        gate.open()
        term.close()
    assert status == -signal.SIGINT
    shown = term.shown.decode("utf-8", "replace")
    said = f"Stopped: vesk {command} again goes on where this one stopped."
    assert shown.count(said) == 1, shown
    assert [p.name for p in data_dir(home).rglob(".vesk-tmp-*")] == []


def test_clear_removes_the_key_and_the_passphrase_brings_it_back(store, machines):
    home = machines()
    setup_store(store, home)
    assert piped(home, "--encrypt", lines=(PASSPHRASE, PASSPHRASE)).status == 0
    config = (data_dir(home) / "vesk.conf").read_text()
    run = piped(home, "-c")
    assert run.status == 0, run.err
    assert run.out == ("Config cleared.\n"
                       f"Removed {data_dir(home) / KEY}; the store's passphrase brings it back.\n")
    assert not (data_dir(home) / KEY).exists()
    (data_dir(home) / "vesk.conf").write_text(config)
    run = piped(home, "-s", lines=(PASSPHRASE,))
    assert run.status == 0, run.err
    assert (data_dir(home) / "todo.md").read_bytes() == NOTES["todo.md"]
