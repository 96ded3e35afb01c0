"""Encrypted stores on the fake GitHub and on Apache: `vesk --encrypt` turns a store's notes into
NAME.md.age files for the owner's age key, every command then works on plain files locally, a
second machine opens the key with the passphrase, and Debian's `age` reads and writes what vesk
does. The passphrase is typed at a pseudo terminal, the only place vesk reads it from."""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

from conftest import data_dir, run_vesk
from github_fixture import github, known_umask, vesk  # noqa: F401
from sync_stores import DavSide, GitHubSide, dav_proxy_fixture
from test_sync_state import dav_proxy  # noqa: F401
from test_age_interop import in_terminal
from test_secret_prompt import Terminal
from webdav_servers import (apache, apache_server, lighttpd, lighttpd_server,  # noqa: F401
                            nginx, nginx_server, shared_rclone, shared_rclone_server)
from webdav_servers import configure as configure_dav

PASSPHRASE = "correct horse battery staple"
KEY = ".vesk-key"
STORE_KEY = ".vesk-key.age"
NOTES = {"todo.md": b"buy milk\n", "ideas/deep/plan.md": b"a plan\n", "empty.md": b""}


nginx_proxy = dav_proxy_fixture("nginx_server")
lighttpd_proxy = dav_proxy_fixture("lighttpd_server")
rclone_proxy = dav_proxy_fixture("shared_rclone_server", root_path="/dav/Koofr",
                                 folder_path="/dav/Koofr/notes")


# The WebDAV servers, each behind the recording proxy: Apache, nginx (which leaves dot files out of
# its listings and ignores conditions), lighttpd, and rclone (which ignores conditions too).
DAV_STORES = {"webdav": ("apache", "dav_proxy"), "nginx": ("nginx", "nginx_proxy"),
              "lighttpd": ("lighttpd", "lighttpd_proxy"),
              "rclone": ("shared_rclone", "rclone_proxy")}


@pytest.fixture(params=["github", *DAV_STORES])
def store(request, known_umask):
    """One remote store, empty: the fake GitHub or a WebDAV server behind the recording proxy."""
    if request.param == "github":
        side = GitHubSide(request.getfixturevalue("github"))
    else:
        server, proxy_name = DAV_STORES[request.param]
        proxy = request.getfixturevalue(proxy_name)
        with proxy.lock:
            proxy.seen.clear()
            proxy.probe_seen.clear()
        proxy.offline = False
        side = DavSide(request.getfixturevalue(server), proxy)
    yield side
    side.open_gates()


@pytest.fixture
def machines(tmp_path):
    """Homes of machines that share one store, made on demand."""
    made = []

    def make():
        home = tmp_path / f"machine{len(made)}"
        home.mkdir()
        made.append(home)
        return home

    return make


# vesk's questions for a passphrase: a store's, and a new one's two.
PASSPHRASE_QUESTION = re.compile(rb"(?:Passphrase|New passphrase|Same passphrase again): ")


def questions_asked(shown: bytes) -> int:
    return len(PASSPHRASE_QUESTION.findall(shown))


def on_terminal(home, *args, answers=(), timeout=120):
    """Runs vesk on a pseudo terminal, typing each answer once a passphrase is asked for; gives
    the exit status and what the terminal showed."""
    term = Terminal(home, *args)
    try:
        for typed, answer in enumerate(answers):
            while questions_asked(term.shown) <= typed:
                assert term.read_some(timeout), term.shown
            term.wait_for_echo(False)
            term.type(answer + "\n")
        status = term.finish(timeout)
        return status, term.shown.decode("utf-8", "replace").replace("\r\n", "\n")
    finally:
        term.close()


def encrypt(home, answers=(PASSPHRASE, PASSPHRASE)):
    return on_terminal(home, "--encrypt", answers=answers)


def local_notes(home) -> dict:
    base = data_dir(home)
    return {str(p.relative_to(base)): p.read_bytes() for p in sorted(base.rglob("*.md"))
            if p.is_file() and p.relative_to(base).parts[0] != ".trash"}


def age_decrypt(key_file, data: bytes) -> bytes:
    proc = subprocess.run(["age", "-d", "-i", str(key_file)], input=data, capture_output=True,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr.decode()
    return proc.stdout


def identity_of(wrapped: bytes, passphrase=PASSPHRASE) -> str:
    """The identity in a store's wrapped key, as `age -d` opens it with the passphrase typed."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "key.age")
        opened = os.path.join(scratch, "key.txt")
        with open(path, "wb") as file:
            file.write(wrapped)
        in_terminal(["age", "-d", "-o", opened, path], [passphrase])
        with open(opened) as file:
            identities = [line for line in file.read().splitlines()
                          if line.startswith("AGE-SECRET-KEY-1")]
    assert len(identities) == 1, identities
    return identities[0]


def stored_notes(store, home) -> dict:
    """The store's notes, each decrypted by `age` with the machine's key; the store must hold
    nothing but encrypted notes and the wrapped key."""
    files = store.notes()
    assert STORE_KEY in files
    plain = [name for name in files if name.endswith(".md")]
    assert plain == [], f"plain notes in the store: {plain}"
    return {name[:-len(".age")]: age_decrypt(data_dir(home) / KEY, data)
            for name, data in files.items() if name != STORE_KEY}


def setup_store(store, home, notes=NOTES):
    for name, content in notes.items():
        store.put(name, content)
    store.configure(home)


@pytest.fixture
def encrypted(store, machines):
    """A store whose notes were encrypted from the first machine, which had synced them before."""
    home = machines()
    setup_store(store, home)
    assert vesk(home, "-s").status == 0
    status, shown = encrypt(home)
    assert status == 0, shown
    assert "Encryption complete." in shown
    return home


# ---- --encrypt, then every command ---------------------------------------------------------------

def test_encrypt_then_every_command_works_on_plain_local_files(store, encrypted):
    home = encrypted
    key = data_dir(home) / KEY
    assert os.stat(key).st_mode & 0o777 == 0o600
    assert PASSPHRASE not in key.read_text()
    assert stored_notes(store, home) == NOTES

    # The record knows the encrypted files, at every depth: a sync fetches nothing and writes
    # nothing. (nginx lists no ETags: there a sync fetches each note to compare it.)
    before = local_notes(home)
    assert before == NOTES
    store.clear_log()
    run = vesk(home, "-s")
    assert (run.status, run.err) == (0, ""), run.err
    nginx = getattr(getattr(store, "apache", None), "name", "") == "nginx"
    assert [r for r in store.requests()
            if r.method in (("PUT", "DELETE") if nginx else ("GET", "PUT", "DELETE"))
            and r.name and r.name != STORE_KEY] == []
    assert local_notes(home) == before

    run = vesk(home, "todo.md", editor_script="append.sh")
    assert run.status == 0, run.err
    edited = (data_dir(home) / "todo.md").read_bytes()
    assert edited != NOTES["todo.md"]
    (data_dir(home) / "new.md").write_bytes(b"pushed\n")
    assert vesk(home, "-p").status == 0
    run = vesk(home, "-r", "new.md", "ideas/renamed.md")
    assert run.status == 0, run.err
    run = vesk(home, "-d", "empty.md", input=b"y\n")
    assert run.status == 0, run.err
    assert stored_notes(store, home) == {"todo.md": edited, "ideas/deep/plan.md": b"a plan\n",
                                         "ideas/renamed.md": b"pushed\n"}

    # The key file holds the store's identity, which the passphrase opens from the store.
    assert [line for line in key.read_text().splitlines() if not line.startswith("#")] == \
        [identity_of(store.notes()[STORE_KEY])]
    # The key is never a note, here or there.
    run = vesk(home, "-p")
    assert run.status == 0 and KEY not in run.out + run.err
    assert not any(name.startswith(KEY + ".") and name != STORE_KEY for name in store.notes())


def test_encrypt_on_an_encrypted_store_changes_nothing(store, encrypted):
    before = store.notes()
    store.clear_log()
    status, shown = encrypt(encrypted, answers=())
    assert status == 0, shown
    assert "The store's notes are encrypted already; nothing changed." in shown
    assert store.notes() == before
    assert [r for r in store.requests() if r.method in ("PUT", "DELETE", "MOVE")] == []


@pytest.mark.parametrize("answers, why", [
    (("", ), "no passphrase given; nothing changed"),
    ((PASSPHRASE, "another one"), "the passphrases differ; nothing changed"),
])
def test_no_passphrase_or_a_mismatch_changes_nothing(store, machines, answers, why):
    home = machines()
    setup_store(store, home)
    before = store.notes()
    status, shown = encrypt(home, answers=answers)
    assert status == 1 and f"Error: {why}" in shown, shown
    assert store.notes() == before
    assert not (data_dir(home) / KEY).exists()


@pytest.mark.parametrize("finisher", ["same machine", "another machine"])
def test_an_interrupted_encrypt_loses_nothing_and_a_second_run_finishes(store, machines,
                                                                        finisher):
    home = machines()
    notes = {f"n{i}.md": f"note {i}\n".encode() for i in range(6)}
    setup_store(store, home, notes)
    # Killed while the plain copy of the third note is being removed.
    gate = store.hold("DELETE", "n2.md")
    term = Terminal(home, "--encrypt")
    try:
        for typed in range(2):
            while questions_asked(term.shown) <= typed:
                assert term.read_some(60), term.shown
            term.wait_for_echo(False)
            term.type(PASSPHRASE + "\n")
        assert gate.reached.wait(60)
        term.proc.kill()
        term.proc.wait()
    finally:
        term.close()
    gate.open()
    files = store.notes()
    for name, content in notes.items():  # every note is there, plain or encrypted
        assert files.get(name) == content or name + ".age" in files
    if finisher == "same machine":  # the machine's key: no passphrase asked
        status, shown = encrypt(home, answers=())
    else:  # the store's key, opened with the passphrase
        home = machines()
        store.configure(home)
        status, shown = encrypt(home, answers=(PASSPHRASE,))
        assert shown.count("Passphrase: ") == 1, shown
    assert status == 0 and "Encryption complete." in shown, shown
    assert stored_notes(store, home) == notes


# ---- other machines ------------------------------------------------------------------------------

def test_a_second_machine_opens_the_key_with_the_passphrase(store, encrypted, machines):
    home = machines()
    store.configure(home)
    status, shown = on_terminal(home, "-s", answers=(PASSPHRASE,))
    assert status == 0 and "This store's notes are encrypted. Passphrase: " in shown, shown
    assert PASSPHRASE not in shown
    assert local_notes(home) == local_notes(encrypted)
    key = data_dir(home) / KEY
    assert os.stat(key).st_mode & 0o777 == 0o600
    assert key.read_text() == (data_dir(encrypted) / KEY).read_text()
    # Known now: no question asked again; an edit goes up encrypted.
    run = vesk(home, "todo.md", editor_script="append.sh")
    assert run.status == 0, run.err
    assert stored_notes(store, home)["todo.md"] == (data_dir(home) / "todo.md").read_bytes()


@pytest.mark.parametrize("command", [("-s",), ("todo.md",)])
def test_a_wrong_passphrase_changes_nothing(store, encrypted, machines, command):
    home = machines()
    store.configure(home)
    before = store.notes()
    status, shown = on_terminal(home, *command, answers=("not the passphrase",))
    assert status == 1 and "Error: wrong passphrase" in shown, shown
    assert local_notes(home) == {}
    assert not (data_dir(home) / KEY).exists()
    assert store.notes() == before


def test_a_machine_without_a_terminal_gets_an_error(store, encrypted, machines):
    home = machines()
    store.configure(home)
    before = store.notes()
    run = vesk(home, "todo.md", editor_script="append.sh")
    assert run.status == 1 and "no passphrase was given" in run.err, run.err
    assert local_notes(home) == {} and store.notes() == before


@pytest.mark.parametrize("command, refusal", [
    (("todo.md",), "no passphrase was given"),
    (("-p",), "no passphrase was given"),
    (("-r", "todo.md", "done.md"), "no passphrase was given"),
    # The record knows the note's plain version: only its encrypted file's content tells whether
    # that is the version there now.
    (("-d", "empty.md"), "no passphrase was given"),
])
def test_a_machine_that_saw_the_store_plain_uploads_nothing_plain_once_it_is_encrypted(
        store, machines, command, refusal):
    """The record of a machine in step with the plain store does not say it is encrypted now:
    the command learns it from the look at the key that goes beside its first request, before
    any change goes out."""
    home = machines()
    setup_store(store, home)
    assert vesk(home, "-s").status == 0
    encrypter = machines()
    store.configure(encrypter)
    assert vesk(encrypter, "-s").status == 0
    status, shown = encrypt(encrypter)
    assert status == 0, shown
    before = store.notes()
    (data_dir(home) / "todo.md").write_bytes(b"changed here\n")
    # Only a removal asks its question; nothing else reads standard input but for a passphrase.
    confirmation = b"y\n" if command[0] == "-d" else b""
    run = vesk(home, *command, input=confirmation, editor_script="append.sh")
    assert run.status == 1 and refusal in run.err, run.err
    assert store.notes() == before
    # With the passphrase, the command works on the encrypted notes: at once for an edit (which
    # pulls first), after a sync for the others.
    if command[0] != "todo.md":
        status, shown = on_terminal(home, "-s", answers=(PASSPHRASE,))
        assert status == 0, shown
        run = vesk(home, *command, input=b"y\n")
    else:
        status, shown = on_terminal(home, *command, answers=(PASSPHRASE,))
        run = vesk(home, "-s")
    assert (status, run.status) == (0, 0), shown + run.err
    expected = dict(NOTES)
    if command[0] == "-d":
        del expected["empty.md"]
    elif command[0] == "-r":
        # WebDAV moves the stored file, the local change stays to be pushed; GitHub writes the
        # local file anew under the new name.
        del expected["todo.md"]
        expected["done.md"] = ((data_dir(home) / "done.md").read_bytes()
                               if store.label == "GITHUB" else NOTES["todo.md"])
    else:
        expected["todo.md"] = (data_dir(home) / "todo.md").read_bytes()
        assert expected["todo.md"].startswith(b"changed here\n")
    assert stored_notes(store, home) == expected


def test_a_rename_that_fetches_the_note_itself_uploads_nothing_plain(store, machines):
    """No local copy, and a record from before the store was encrypted, on a machine that has the
    key: the rename fetches the note through the store while the look at the key is on its way
    (GitHub writes the note anew under the new name). What that fetch learns holds for the whole
    rename."""
    home = machines()
    setup_store(store, home)
    assert vesk(home, "-s").status == 0
    encrypter = machines()
    store.configure(encrypter)
    status, shown = encrypt(encrypter)
    assert status == 0, shown
    shutil.copy(data_dir(encrypter) / KEY, data_dir(home) / KEY)
    (data_dir(home) / "todo.md").unlink()
    run = vesk(home, "-r", "todo.md", "done.md")
    assert "done.md" not in store.notes()
    assert (run.status, run.out.splitlines()[-1:]) == (0, ["Renamed."]), run.err
    expected = dict(NOTES)
    expected["done.md"] = expected.pop("todo.md")
    assert stored_notes(store, home) == expected


def test_no_change_goes_out_before_the_look_at_the_key_answered(store, machines):
    """The store becomes encrypted while the look at its key is on its way: the upload that the
    push would make waits for that look, and then makes nothing plain."""
    home = machines()
    setup_store(store, home, {"todo.md": b"plain\n"})
    assert vesk(home, "-s").status == 0
    (data_dir(home) / "todo.md").write_bytes(b"changed here\n")
    gate = store.hold("GET", STORE_KEY)
    pushed = []
    push = threading.Thread(target=lambda: pushed.append(vesk(home, "-p")))
    push.start()
    try:
        assert gate.reached.wait(60)
        time.sleep(0.5)  # what does not wait for the look would have gone out by now
        store.put(STORE_KEY, b"the wrapped key of another machine")
    finally:
        gate.open()
        push.join(120)
    assert pushed[0].status == 1 and "no passphrase was given" in pushed[0].err, pushed[0].err
    assert store.notes() == {"todo.md": b"plain\n", STORE_KEY: b"the wrapped key of another machine"}


def test_a_store_whose_listing_hides_the_key_is_still_known_encrypted(nginx, machines):
    """nginx leaves dot files out of PROPFIND: from its listing alone, an encrypted store looks
    plain and empty. The look at the key beside the listing tells."""
    notes = {"todo.md": b"buy milk\n", "ideas/plan.md": b"a plan\n"}
    older = machines()
    configure_dav(older, nginx.url)
    for name, content in notes.items():
        nginx.put(name, content)
    assert vesk(older, "-s").status == 0
    encrypter = machines()
    configure_dav(encrypter, nginx.url)
    status, shown = encrypt(encrypter)
    assert status == 0, shown
    assert STORE_KEY in nginx.files() and "todo.md" not in nginx.files()

    new = machines()
    configure_dav(new, nginx.url)
    status, shown = on_terminal(new, "-s", answers=(PASSPHRASE,))
    assert status == 0 and "This store's notes are encrypted. Passphrase: " in shown, shown
    assert local_notes(new) == notes
    run = vesk(new, "todo.md", editor_script="append.sh")
    assert run.status == 0, run.err
    edited = (data_dir(new) / "todo.md").read_bytes()
    assert edited != notes["todo.md"]
    # A machine that saw the store plain learns it too, and gets the edit.
    status, shown = on_terminal(older, "-s", answers=(PASSPHRASE,))
    assert status == 0, shown
    assert local_notes(older) == {**notes, "todo.md": edited}


# ---- what other programs put there ---------------------------------------------------------------

def test_a_note_encrypted_by_age_is_read(store, encrypted):
    store.put("from-age.md.age", sealed_by_age(encrypted, b"from age\n"))
    run = vesk(encrypted, "-s")
    assert run.status == 0, run.err
    assert (data_dir(encrypted) / "from-age.md").read_bytes() == b"from age\n"


def test_the_wrapped_key_opens_with_age_and_the_passphrase(store, encrypted, tmp_path):
    wrapped = tmp_path / "key.age"
    wrapped.write_bytes(store.notes()[STORE_KEY])
    assert identity_of(wrapped.read_bytes()) in (data_dir(encrypted) / KEY).read_text()


@pytest.fixture
def half_encrypted(store, machines):
    """A store that an --encrypt stopped in (or another program put plain notes into), and a
    machine that saw it plain before and has its key: a.md and b.md are still plain files only,
    c.md has a plain file of other content beside its encrypted one."""
    notes = {"a.md": b"note a\n", "b.md": b"note b\n", "c.md": b"note c\n"}
    home = machines()
    setup_store(store, home, notes)
    assert vesk(home, "-s").status == 0
    encrypter = machines()
    store.configure(encrypter)
    status, shown = encrypt(encrypter)
    assert status == 0, shown
    for name in ("a.md", "b.md"):
        store.remove(name + ".age")
        store.put(name, notes[name])
    store.put("c.md", b"put there by another program\n")
    shutil.copy(data_dir(encrypter) / KEY, data_dir(home) / KEY)
    return home


def test_a_half_encrypted_store_loses_nothing_and_misleads_no_one(store, half_encrypted):
    home = half_encrypted
    # A plain file alone is the note: edited here, it goes up encrypted, and the plain file goes.
    run = vesk(home, "a.md", editor_script="append.sh")
    assert run.status == 0, run.err
    assert not (data_dir(home) / ".trash").exists()
    edited = (data_dir(home) / "a.md").read_bytes()
    assert edited.startswith(b"note a\n") and edited != b"note a\n"
    assert "a.md" not in store.notes()
    assert age_decrypt(data_dir(home) / KEY, store.notes()["a.md.age"]) == edited
    # ... and deleted, it is gone.
    run = vesk(home, "-d", "b.md", input=b"y\n")
    assert run.status == 0 and run.out.endswith("Deleted.\n"), run.err
    assert "b.md" not in store.notes() and "b.md.age" not in store.notes()
    # A plain file beside an encrypted one is no note: a sync says so once and leaves it.
    run = vesk(home, "-s")
    assert run.status == 0, run.err
    assert run.err == ("Warning: 1 note of this encrypted store is still a plain file; "
                       "vesk --encrypt finishes the job\n")
    assert (data_dir(home) / "c.md").read_bytes() == b"note c\n"
    assert store.notes()["c.md"] == b"put there by another program\n"


@pytest.mark.parametrize("plain, kept, warning", [
    # Left by an --encrypt that stopped: the same note, which must not come back as a plain one.
    (NOTES["todo.md"], False, ""),
    (b"put there by another program\n", True,
     "Warning: the plain todo.md in the remote store holds another version; it was left alone\n"),
])
def test_a_deleted_note_takes_a_plain_copy_of_its_version_along(store, encrypted, plain, kept,
                                                                 warning):
    store.put("todo.md", plain)
    run = vesk(encrypted, "-d", "todo.md", input=b"y\n")
    assert (run.status, run.err) == (0, warning), run.err
    assert run.out.endswith("Deleted.\n")
    assert "todo.md.age" not in store.notes()
    assert store.notes().get("todo.md") == (plain if kept else None)


def test_a_sync_of_a_half_encrypted_store_pulls_its_plain_notes(store, half_encrypted, machines):
    home = machines()
    store.configure(home)
    shutil.copy(data_dir(half_encrypted) / KEY, data_dir(home) / KEY)
    run = vesk(home, "-s")
    assert run.status == 0, run.err
    assert "3 notes of this encrypted store are still plain files" in run.err
    assert local_notes(home) == {"a.md": b"note a\n", "b.md": b"note b\n", "c.md": b"note c\n"}


def damaged(data: bytes, how: str) -> bytes:
    if how == "cut":
        return data[:-5]
    flipped = bytearray(data)
    flipped[-3] ^= 0x01
    return bytes(flipped)


# A sync fails for the note; an edit goes on with the local copy, as after any failed download.
@pytest.mark.parametrize("how", ["altered", "cut"])
@pytest.mark.parametrize("command, status", [(("-s",), 1), (("todo.md",), 0)])
def test_a_damaged_note_is_an_error_and_nothing_is_written(store, encrypted, how, command, status):
    home = encrypted
    store.put("todo.md.age", damaged(store.notes()["todo.md.age"], how))
    local = data_dir(home) / "todo.md"
    local.unlink()
    run = vesk(home, *command)
    assert run.status == status and "todo.md: could not decrypt: " in run.err, run.err
    assert not local.exists()
    assert not (data_dir(home) / ".trash").exists()


@pytest.fixture(scope="module", autouse=True)
def age_installed():
    for tool in ("age", "age-keygen"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is missing: scripts/setup.sh test installs Debian's age package")


# ---- what learning it costs ----------------------------------------------------------------------

def key_looks(store) -> int:
    if isinstance(store, GitHubSide):
        with store.fake._lock:
            return len(store.fake.key_requests)
    with store.proxy.lock:
        return len(store.proxy.key_seen)


def test_a_plain_store_costs_one_look_at_the_key_beside_a_command(store, machines):
    """GitHub's listing names every file; a WebDAV server may leave dot files out of it, so
    WebDAV's sync looks at the key beside its listing."""
    home = machines()
    setup_store(store, home, {"todo.md": b"plain\n"})
    looks = key_looks(store)
    assert vesk(home, "-s").status == 0
    looks += 0 if isinstance(store, GitHubSide) else 1
    assert key_looks(store) == looks
    run = vesk(home, "todo.md", editor_script="append.sh")
    assert run.status == 0, run.err
    assert key_looks(store) == looks + 1
    assert set(store.notes()) == {"todo.md"}  # a plain store stays plain


def test_a_machine_that_knows_the_store_is_encrypted_does_not_look_again(store, encrypted):
    looks = key_looks(store)
    run = vesk(encrypted, "todo.md", editor_script="append.sh")
    assert run.status == 0, run.err
    assert key_looks(store) == looks


def sealed_by_age(home, content: bytes) -> bytes:
    recipient = subprocess.run(["age-keygen", "-y", str(data_dir(home) / KEY)], check=True,
                               capture_output=True).stdout.decode().strip()
    return subprocess.run(["age", "-r", recipient], input=content, check=True,
                          capture_output=True).stdout


def test_a_note_changed_on_both_sides_keeps_both_copies(store, encrypted):
    home = encrypted
    (data_dir(home) / "todo.md").write_bytes(b"mine\n")
    store.put("todo.md.age", sealed_by_age(home, b"theirs\n"))
    run = vesk(home, "-s")
    assert run.status == 0 and "changed both here and in the remote store" in run.err, run.err
    assert (data_dir(home) / "todo.md").read_bytes() == b"theirs\n"
    assert [p.read_bytes() for p in (data_dir(home) / ".trash").rglob("*") if p.is_file()] == \
        [b"mine\n"]
    # A local change is never uploaded over an encrypted version not seen here.
    (data_dir(home) / "todo.md").write_bytes(b"mine again\n")
    store.put("todo.md.age", sealed_by_age(home, b"theirs again\n"))
    run = vesk(home, "-p")
    assert run.status == 1 and "vesk -s keeps both versions" in run.err, run.err
    assert age_decrypt(data_dir(home) / KEY, store.notes()["todo.md.age"]) == b"theirs again\n"


def test_a_push_killed_before_its_record_recognises_its_upload_next_time(store, encrypted):
    """The encrypted file went up, the record was not written: encrypted anew, the same content
    makes another stored file, so only its content tells that the store holds this very note."""
    home = encrypted
    (data_dir(home) / "todo.md").write_bytes(b"buy milk\nand bread\n")
    store.put("todo.md.age", sealed_by_age(home, b"buy milk\nand bread\n"))
    stored = store.notes()["todo.md.age"]
    store.clear_log()
    run = vesk(home, "-p")
    assert (run.status, run.err) == (0, ""), run.err
    assert store.notes()["todo.md.age"] == stored
    assert [r for r in store.uploads() if 200 <= r.status < 300] == []
    run = vesk(home, "-s")
    assert (run.status, run.err) == (0, ""), run.err


def test_many_encrypted_notes_come_by_the_archive_or_in_parallel(store, machines):
    """GitHub's archive holds the stored files under their stored names and ids; WebDAV fetches
    several at a time. Either way each note is decrypted before the pull decides."""
    first = machines()
    notes = {f"n{i:02d}.md": f"note {i}\n".encode() for i in range(12)}
    setup_store(store, first, notes)
    status, shown = encrypt(first)
    assert status == 0, shown
    second = machines()
    store.configure(second)
    store.clear_log()
    status, shown = on_terminal(second, "-s", answers=(PASSPHRASE,))
    assert status == 0, shown
    assert local_notes(second) == notes
    if isinstance(store, GitHubSide):
        with store.fake._lock:
            assert store.fake.archive_requests
        assert [r.name for r in store.requests() if r.method == "GET" and r.name] == []
