"""The sync record at work, against the fake GitHub and against Apache's mod_dav: a change made here
is never overwritten by a pull, a change made on both sides keeps both versions, an upload never
goes over a remote change vesk has not seen, and a sync fetches only what changed. Every scenario
runs on both stores (see sync_stores.py for the one face they share)."""

import hashlib
import json
import os
import re
import signal
import subprocess

import pytest

from conftest import clean_env, data_dir, editor, vesk_binary
from github_fixture import github, known_umask, trash_dir, vesk  # noqa: F401
from sync_stores import DavProxy, DavSide, GitHubSide
from webdav_servers import apache, apache_server  # noqa: F401

ADDED = b"added by the editor\n"
RECORD = ".vesk-sync"
ENGINES = ["github", "webdav"]


@pytest.fixture(scope="module")
def dav_proxy(apache_server):
    proxy = DavProxy(apache_server.port)
    yield proxy
    proxy.stop()


@pytest.fixture(params=ENGINES)
def store(request, known_umask):
    """One remote store, empty: the fake GitHub, or the shared Apache behind the recording proxy."""
    if request.param == "github":
        side = GitHubSide(request.getfixturevalue("github"))
    else:
        proxy = request.getfixturevalue("dav_proxy")
        with proxy.lock:
            proxy.seen.clear()
        proxy.offline = False
        side = DavSide(request.getfixturevalue("apache"), proxy)
    yield side
    side.open_gates()


# ---- helpers -----------------------------------------------------------------------------------

def note(home, name):
    return data_dir(home) / name


def blob_id(content: bytes) -> str:
    return hashlib.sha1(b"blob %d\0" % len(content) + content).hexdigest()


def local_notes(home) -> dict:
    """The notes in the data directory: every file but the settings, the record, the trash and
    the temporary files of a pull."""
    base = data_dir(home)
    notes = {}
    for path in sorted(base.rglob("*")):
        relative = path.relative_to(base)
        if (not path.is_file() or str(relative) in ("vesk.conf", RECORD)
                or relative.parts[0] == ".trash" or path.name.startswith(".vesk-tmp-")):
            continue
        notes[str(relative)] = path.read_bytes()
    return notes


def trashed(home) -> dict:
    base = trash_dir(home)
    return {str(p.relative_to(base)): p.read_bytes() for p in sorted(base.rglob("*")) if p.is_file()}


def mtimes(home) -> dict:
    """The modification time of every file in the data directory, the record included."""
    base = data_dir(home)
    return {str(p.relative_to(base)): p.stat().st_mtime_ns for p in base.rglob("*") if p.is_file()}


def record_entries(home) -> dict:
    """The record's entries, note name -> (blob id, ETag or "-"); the record must be whole."""
    lines = note(home, RECORD).read_text().split("\n")
    assert lines[0] == "vesk sync record 1" and lines[1].startswith("store ")
    assert lines[-2:] == ["end", ""], lines
    entries = {}
    for line in lines[2:-2]:
        blob, etag, name = line.split(" ")
        entries[name] = (blob, etag)
    return entries


def synced(store) -> str:
    return f"Syncing paths... [{store.label}]\nSync complete.\n"


def in_step(store, home, notes: dict):
    """Puts the notes into the store and brings `home` in step with it by a sync."""
    for name, content in notes.items():
        store.put(name, content)
    store.configure(home)
    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, synced(store), ""), run.err
    assert local_notes(home) == {n: c if isinstance(c, bytes) else c.encode()
                                 for n, c in notes.items()}
    store.clear_log()


def conflict_warning(home, name="todo.md", copy=None) -> str:
    copy = copy or trash_dir(home) / name
    return (f"Warning: {name} changed both here and in the remote store; your version was moved "
            f"to {copy}\n")


def kept_warning(home, name) -> str:
    return (f"Warning: {name} has local changes that are not uploaded yet; kept "
            f"{note(home, name)}\n")


def moved_on_error(home, name="todo.md") -> str:
    return (f"Error: could not upload {name}: it changed in the remote store meanwhile; your "
            f"version stays in {note(home, name)}\n")


# ---- a change made while the store was out of reach ----------------------------------------------

@pytest.mark.parametrize("way", ["refused port", "dropped connections"])
def test_a_change_made_offline_is_uploaded_by_the_next_edit(store, home, way):
    in_step(store, home, {"todo.md": b"remote\n"})
    path = note(home, "todo.md")
    if way == "refused port":
        store.configure_refused(home)
    else:
        store.go_offline()

    offline = vesk(home, "todo", editor_script="append.sh")

    assert (offline.status, offline.out) == (1, "")
    assert re.fullmatch(
        r"Warning: could not download todo\.md: [^;\n]+; editing the local copy\n"
        r"Error: could not upload todo\.md: [^;\n]+; the change stays in "
        + re.escape(str(path)) + "\n", offline.err), offline.err
    assert path.read_bytes() == b"remote\n" + ADDED
    assert store.read("todo.md") == b"remote\n"

    if way == "refused port":
        store.configure(home)
    else:
        store.go_online()
    store.clear_log()
    online = vesk(home, "todo")

    assert (online.status, online.out, online.err) == (0, "", "")
    assert store.read("todo.md") == b"remote\n" + ADDED
    assert path.read_bytes() == b"remote\n" + ADDED
    assert len(store.uploads()) == 1
    assert not trash_dir(home).exists()

    # Once up, the change is what both sides have in common: no further upload.
    store.clear_log()
    again = vesk(home, "todo")
    assert (again.status, again.err) == (0, "")
    assert store.uploads() == []


# ---- both sides changed ---------------------------------------------------------------------------

@pytest.mark.parametrize("command", ["todo", "-s"])
@pytest.mark.parametrize("how_b_changed", ["by hand", "edited offline"])
def test_a_note_changed_on_two_machines_keeps_both_versions(store, tmp_path, command,
                                                            how_b_changed):
    a, b = tmp_path / "a", tmp_path / "b"
    a.mkdir()
    b.mkdir()
    store.put("todo.md", b"base\n")
    for machine in (a, b):
        store.configure(machine)
        assert vesk(machine, "-s").status == 0

    # A changes the note and uploads it (the file changed by hand, then `vesk todo`).
    note(a, "todo.md").write_bytes(b"base\nfrom a\n")
    run = vesk(a, "todo")
    assert (run.status, run.out, run.err) == (0, "", "")
    assert store.read("todo.md") == b"base\nfrom a\n"

    # B changes its copy without seeing A's.
    if how_b_changed == "by hand":
        note(b, "todo.md").write_bytes(b"base\nfrom b\n")
        mine = b"base\nfrom b\n"
    else:
        store.go_offline()
        run = vesk(b, "todo", editor_script="append.sh")
        store.go_online()
        assert run.status == 1 and "the change stays in" in run.err
        mine = b"base\n" + ADDED

    store.clear_log()
    run = vesk(b, command)

    assert run.status == 0
    assert run.out == ("" if command == "todo" else synced(store))
    assert run.err == conflict_warning(b)
    assert note(b, "todo.md").read_bytes() == b"base\nfrom a\n"
    assert trashed(b) == {"todo.md": mine}
    assert store.read("todo.md") == b"base\nfrom a\n"
    assert store.uploads() == []
    assert note(a, "todo.md").read_bytes() == b"base\nfrom a\n"


# ---- an upload that would go over a change it has not seen ------------------------------------

def check_lookup_stopped_the_push(store, existed):
    assert [method for method, _ in store.wire()] == ["GET", "GET"]


def check_github_answered_409(store, existed):
    [put] = store.uploads()
    assert (json.loads(put.body)["sha"], put.status) == (blob_id(b"base\n"), 409)


def check_if_match_answered_412(store, existed):
    [pull] = [r for r in store.requests() if r.method == "GET"]
    [put] = store.uploads()
    etag = pull.answer_header("ETag")
    assert etag and not etag.startswith("W/"), etag
    assert (put.header("If-Match"), put.header("If-None-Match"), put.status) == (etag, None, 412)


def check_if_none_match_answered_412(store, existed):
    [put] = store.uploads()
    assert (put.header("If-None-Match"), put.header("If-Match"), put.status) == ("*", None, 412)


# The store, whether the note existed before, the request before whose answer the other version
# arrives (method, how many of them on the note), and what the wire must show.
REFUSED = [
    pytest.param("github", True, ("GET", 2), check_lookup_stopped_the_push, id="github-lookup"),
    pytest.param("github", True, ("PUT", 1), check_github_answered_409, id="github-409"),
    pytest.param("webdav", True, ("PUT", 1), check_if_match_answered_412, id="webdav-if-match"),
    pytest.param("github", False, ("GET", 2), check_lookup_stopped_the_push, id="github-new"),
    pytest.param("webdav", False, ("PUT", 1), check_if_none_match_answered_412,
                 id="webdav-if-none-match"),
]


@pytest.mark.parametrize("store, existed, moment, check_wire", REFUSED, indirect=["store"])
def test_an_upload_over_an_unseen_remote_change_is_refused(store, home, existed, moment,
                                                           check_wire):
    if existed:
        in_step(store, home, {"todo.md": b"base\n"})
    else:
        store.configure(home)
    method, nth = moment
    store.when(method, "todo.md", lambda: store.put("todo.md", b"theirs\n"), nth=nth)
    path = note(home, "todo.md")
    mine = (b"base\n" if existed else b"") + ADDED

    run = vesk(home, "todo", editor_script="append.sh")

    assert (run.status, run.out, run.err) == (1, "", moved_on_error(home))
    assert store.read("todo.md") == b"theirs\n"
    assert path.read_bytes() == mine
    check_wire(store, existed)

    # The next edit finds both sides changed: both versions are kept.
    store.clear_log()
    run = vesk(home, "todo")
    assert (run.status, run.out, run.err) == (0, "", conflict_warning(home))
    assert path.read_bytes() == b"theirs\n"
    assert trashed(home) == {"todo.md": mine}
    assert store.read("todo.md") == b"theirs\n"
    assert store.uploads() == []
