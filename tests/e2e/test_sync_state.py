"""The sync record at work, against the fake GitHub and against Apache's mod_dav: a change made here
is never overwritten by a pull, a change made on both sides keeps both versions, an upload never
goes over a remote change vesk has not seen, and a sync fetches only what changed. Every scenario
runs on both stores (see sync_stores.py for the one face they share)."""

import json
import os
import re
import signal
import subprocess
import time

import pytest

from conftest import clean_env, data_dir, vesk_binary
from fake_github import TARBALL, blob_sha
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
            proxy.probe_seen.clear()
        proxy.offline = False
        side = DavSide(request.getfixturevalue("apache"), proxy)
    yield side
    side.open_gates()


# ---- helpers -------------------------------------------------------------------------------------

def note(home, name):
    return data_dir(home) / name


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
    return {str(p.relative_to(base)): p.read_bytes()
            for p in sorted(base.rglob("*")) if p.is_file()}


def mtimes(home) -> dict:
    """The modification time of every file in the data directory, the record included."""
    base = data_dir(home)
    return {str(p.relative_to(base)): p.stat().st_mtime_ns for p in base.rglob("*") if p.is_file()}


def record_entries(home) -> dict:
    """The record's entries, note name -> (blob id, ETag or "-"); the record must be whole. (A
    record of the second version also holds the known listing, before the entries; one of a
    store that has shown how it treats conditional requests says so there; the third keeps the
    conflict copies of the last sync there too.)"""
    lines = note(home, RECORD).read_text().split("\n")
    assert lines[0] == "vesk sync record 3" and lines[1].startswith("store ")
    assert lines[-2:] == ["end", ""], lines
    entries = {}
    for line in lines[2:-2]:
        if line.startswith(("listing ", "listed ", "conditions ", "kept ")):
            continue
        blob, etag, name = line.split(" ")
        entries[name] = (blob, etag)
    return entries


def wait_for(condition, timeout=60):
    """Waits until `condition()` holds (the timeout only guards against a hang)."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "gave up waiting"
        time.sleep(0.01)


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


def conflict_warning(home, name="todo.md") -> str:
    return (f"Warning: {name} changed both here and in the remote store; your version was moved "
            f"to {trash_dir(home) / name}\n")


def kept_warning(home, name) -> str:
    return (f"Warning: {name} has local changes that are not uploaded yet; kept "
            f"{note(home, name)}; vesk -p uploads it\n")


def moved_on_error(home, name="todo.md") -> str:
    return (f"Error: could not upload {name}: it changed in the remote store meanwhile; your "
            f"version stays in {note(home, name)}; vesk -s keeps both versions\n")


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


# ---- both sides changed --------------------------------------------------------------------------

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
    # An edit says it again once the editor is closed: the editor hid the first one.
    assert run.err == conflict_warning(b) * (2 if command == "todo" else 1)
    assert note(b, "todo.md").read_bytes() == b"base\nfrom a\n"
    assert trashed(b) == {"todo.md": mine}
    assert store.read("todo.md") == b"base\nfrom a\n"
    assert store.uploads() == []
    assert note(a, "todo.md").read_bytes() == b"base\nfrom a\n"


# ---- an upload that would go over a change it has not seen ---------------------------------------

def check_lookup_stopped_the_push(store):
    assert [method for method, _ in store.wire()] == ["GET", "GET"]


def check_github_answered_409(store):
    [put] = store.uploads()
    assert (json.loads(put.body)["sha"], put.status) == (blob_sha(b"base\n"), 409)


def check_if_match_answered_412(store):
    # The pull, and the look at the store's copy that tells a change from another validator.
    [pull, _] = [r for r in store.requests() if r.method == "GET"]
    [put] = store.uploads()
    etag = pull.answer_header("ETag")
    assert etag and not etag.startswith("W/"), etag
    assert (put.header("If-Match"), put.header("If-None-Match"), put.status) == (etag, None, 412)


def check_if_none_match_answered_412(store):
    # Before it, a PUT of a file that holds no note, with an If-Match that nothing meets, has
    # shown at no risk that the server enforces conditions: the upload goes with its own alone.
    [probe] = store.proxy.probe_seen
    assert (probe.method, probe.header("If-Match"), probe.status) == (
        "PUT", '"vesk-condition-probe"', 412)
    [put] = store.uploads()
    assert (put.header("If-None-Match"), put.header("If-Match"), put.status) == ("*", None, 412)


# The store, whether the note existed before, the request before whose answer the other version
# arrives (method, how many of them on the note), and what the wire must show. On GitHub the
# second GET is the lookup before the upload: the other version arrived while the editor ran.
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
    check_wire(store)

    # The next edit finds both sides changed: both versions are kept.
    store.clear_log()
    run = vesk(home, "todo")
    assert (run.status, run.out, run.err) == (0, "", conflict_warning(home) * 2)  # and after the editor
    assert path.read_bytes() == b"theirs\n"
    assert trashed(home) == {"todo.md": mine}
    assert store.read("todo.md") == b"theirs\n"
    assert store.uploads() == []


@pytest.mark.parametrize("store", ["webdav"], indirect=True)
def test_a_weak_etag_is_never_sent_in_if_match(store, home):
    """Apache's ETag is weak while the file changed within the last second (here: a modification
    time in the future, so it stays weak); it would never match, and the upload always fail."""
    in_step(store, home, {"todo.md": b"base\n"})
    future = time.time() + 3600
    os.utime(store.apache.notes / "todo.md", (future, future))
    store.clear_log()

    run = vesk(home, "todo", editor_script="append.sh")

    assert (run.status, run.out, run.err) == (0, "", "")
    assert store.read("todo.md") == b"base\n" + ADDED
    # The pull, and the look at the store's copy right before the upload that stands in for it.
    [pull, check, *_] = [r for r in store.requests() if r.method in ("GET", "HEAD")]
    [put] = store.uploads()
    assert pull.answer_header("ETag").startswith("W/")
    assert check.answer_header("ETag") == pull.answer_header("ETag")
    assert store.requests().index(check) < store.requests().index(put)
    assert (put.header("If-Match"), put.header("If-None-Match")) == (None, None)
    assert 200 <= put.status < 300


def test_a_note_emptied_elsewhere_is_emptied_here(store, home):
    in_step(store, home, {"todo.md": b"text\n"})
    store.put("todo.md", b"")

    run = vesk(home, "todo")

    assert (run.status, run.out, run.err) == (0, "", "")
    assert note(home, "todo.md").read_bytes() == b""
    assert store.read("todo.md") == b""
    assert store.uploads() == []


# ---- a sync transfers only what changed ----------------------------------------------------------

def test_a_sync_of_an_unchanged_store_costs_the_listing_alone(store, home):
    notes = {f"n{i}.md": f"note {i}\n".encode() for i in range(6)}
    in_step(store, home, notes)
    before = mtimes(home)

    run = vesk(home, "-s")

    assert (run.status, run.out, run.err) == (0, synced(store), "")
    assert store.wire() == [store.listing]
    assert mtimes(home) == before

    # A few notes change in the store: those alone are fetched and written.
    store.put("n1.md", "changed 1\n")
    store.put("n4.md", "changed 4, longer\n")
    store.clear_log()
    run = vesk(home, "-s")

    assert (run.status, run.out, run.err) == (0, synced(store), "")
    assert sorted(store.fetched()) == ["n1.md", "n4.md"]
    assert local_notes(home) == store.notes()
    after = mtimes(home)
    assert {name for name in notes if after[name] != before[name]} == {"n1.md", "n4.md"}

    store.clear_log()
    assert vesk(home, "-s").status == 0
    assert store.wire() == [store.listing]


def test_sync_keeps_a_local_change_the_store_does_not_have(store, home):
    in_step(store, home, {"a.md": b"a\n", "b.md": b"b\n"})
    note(home, "a.md").write_bytes(b"a\nmine\n")

    # A second sync still knows it for a local change: the first did not take it for the base.
    for _ in range(2):
        run = vesk(home, "-s")
        assert (run.status, run.out, run.err) == (0, synced(store), kept_warning(home, "a.md"))
        assert local_notes(home) == {"a.md": b"a\nmine\n", "b.md": b"b\n"}
        assert store.notes() == {"a.md": b"a\n", "b.md": b"b\n"}
        assert not trash_dir(home).exists()
        assert store.uploads() == []

    # The next edit of the note brings it up.
    run = vesk(home, "a")
    assert (run.status, run.out, run.err) == (0, "", "")
    assert store.read("a.md") == b"a\nmine\n"


@pytest.mark.parametrize("changed_here", [True, False], ids=["changed here", "unchanged here"])
def test_a_note_deleted_in_the_store(store, home, changed_here):
    in_step(store, home, {"todo.md": b"base\n", "other.md": b"other\n"})
    store.remove("todo.md")
    path = note(home, "todo.md")
    if changed_here:
        path.write_bytes(b"base\nmine\n")
    local = path.read_bytes()
    store.clear_log()

    # The edit's pull finds it gone (a sync's handling of the same is in test_deletions.py).
    run = vesk(home, "todo")

    assert (run.status, run.out) == (0, "")
    if changed_here:
        # Deleted there while it changed here: the local file stays and the edit brings it back.
        assert run.err == ""
        assert path.read_bytes() == local
        assert store.read("todo.md") == local
        put = store.uploads()[-1]  # after a 412 that shows whether the server honours conditions
        if store.label == "GITHUB":
            assert "sha" not in json.loads(put.body) and put.status == 201
        else:
            assert (put.header("If-None-Match"), put.header("If-Match")) == ("*", None)
        assert not trash_dir(home).exists()
    else:
        copy = trash_dir(home) / "todo.md"
        assert run.err == ("Warning: todo.md is not in the remote store; the local copy was moved "
                           f"to {copy}\n")
        assert not path.exists()
        assert trashed(home) == {"todo.md": local}
        assert store.read("todo.md") is None
        assert store.uploads() == []


# ---- the record itself ---------------------------------------------------------------------------

def other_store_line(text: bytes) -> bytes:
    """The record with its store line naming a store of the other kind."""
    lines = text.split(b"\n")
    if lines[1].startswith(b"store github"):
        other = b"store webdav%20http://127.0.0.1:9/dav%20/notes"
    else:
        other = b"store github%20http://127.0.0.1:9/repos/alice/notes/contents"
    return b"\n".join([lines[0], other, *lines[2:]])


# How the record is damaged: a function of its whole text giving the new text (None: no file).
# Those made from the real record name the notes' real blob ids: taken at their word, they would
# make the stale note below look unchanged here.
DAMAGE = {
    "missing": lambda text: None,
    "empty": lambda text: b"",
    "without its end line": lambda text: text[:text.rindex(b"end\n")],
    "cut within a line": lambda text: text[:text.rindex(b"end\n") - 7],
    "garbage": lambda text: b"\x00\xff\xfe garbage \x1b[2J\nend\n",
    "another store's": other_store_line,
}


@pytest.mark.parametrize("damage", DAMAGE.values(), ids=DAMAGE.keys())
def test_a_damaged_record_counts_as_none(store, home, damage):
    in_step(store, home, {"a.md": b"a v1\n", "b.md": b"b\n"})
    record = note(home, RECORD)
    text = damage(record.read_bytes())
    record.unlink()
    if text is not None:
        record.write_bytes(text)
    store.put("a.md", b"a v2 from elsewhere\n")

    run = vesk(home, "-s")

    # Without a base, the local a.md (the old version) cannot be told from a change made here:
    # it is kept in the trash, never lost; b.md equals the store's and stays.
    assert (run.status, run.out, run.err) == (0, synced(store), conflict_warning(home, "a.md"))
    assert local_notes(home) == {"a.md": b"a v2 from elsewhere\n", "b.md": b"b\n"}
    assert trashed(home) == {"a.md": b"a v1\n"}

    # The record is whole again: the next sync costs the listing alone.
    store.clear_log()
    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, synced(store), "")
    assert store.wire() == [store.listing]


def test_a_record_that_cannot_be_read_or_written_stops_nothing(store, home):
    in_step(store, home, {"a.md": b"a\n"})
    note(home, RECORD).unlink()
    note(home, RECORD).mkdir()

    run = vesk(home, "-s")
    assert (run.status, run.out) == (0, synced(store))
    assert re.fullmatch(r"Warning: could not save the sync record: [^\n]+\n", run.err), run.err

    run = vesk(home, "a", editor_script="append.sh")
    assert run.status == 0
    assert store.read("a.md") == b"a\n" + ADDED


def test_the_record_is_private_and_each_run_rewrites_only_its_own_entries(store, home):
    store.put("a.md", b"a\n")
    store.put("b.md", b"b\n")
    store.configure(home)
    old_umask = os.umask(0)
    try:
        # A sync waits on its second fetch while another run creates a note.
        gate = store.hold("GET", None, nth=2)
        sync = subprocess.Popen([vesk_binary(), "-s"], env=clean_env(home), cwd=home,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            assert gate.reached.wait(60)
            run = vesk(home, "c", editor_script="append.sh")
            assert (run.status, run.err) == (0, "")
        finally:
            gate.open()
            out, err = sync.communicate(timeout=60)
        assert (sync.returncode, err) == (0, b"")
    finally:
        os.umask(old_umask)

    record = note(home, RECORD)
    assert record.stat().st_mode & 0o777 == 0o600
    assert record_entries(home).keys() == {"a.md", "b.md", "c.md"}
    assert record_entries(home)["c.md"][0] == blob_sha(ADDED)

    # A record left readable by others is made private by the next run that saves it.
    record.chmod(0o644)
    assert vesk(home, "b", editor_script="append.sh").status == 0
    assert record.stat().st_mode & 0o777 == 0o600
    entries = record_entries(home)
    assert entries.keys() == {"a.md", "b.md", "c.md"}
    assert entries["b.md"][0] == blob_sha(b"b\n" + ADDED)


def test_rename_moves_the_base_and_delete_drops_it(store, home):
    in_step(store, home, {"a.md": b"a\n", "c.md": b"c\n", "d.md": b"d\n"})

    run = vesk(home, "-r", "a", "b")
    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    run = vesk(home, "-d", "d", input="y\n")
    assert (run.status, run.out, run.err) == (0, "Delete 'd.md'? [y/N] Deleted.\n", "")
    entries = record_entries(home)
    assert entries.keys() == {"b.md", "c.md"}
    assert entries["b.md"][0] == blob_sha(b"a\n")

    store.clear_log()
    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, synced(store), "")
    assert store.fetched() == []

    # b's base is a's: a change of b made here is known as such.
    note(home, "b.md").write_bytes(b"a\nmine\n")
    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, synced(store), kept_warning(home, "b.md"))
    assert not trash_dir(home).exists()


def test_local_copies_equal_to_the_store_without_a_record(store, home):
    """A folder kept in step by another tool (git, rclone): nothing is written, nothing goes to
    the trash; GitHub's listing names each note's blob id, so nothing is even fetched there."""
    notes = {"a.md": b"a\n", "b.md": b"b\n", "c.md": b"c\n"}
    store.configure(home)
    for name, content in notes.items():
        store.put(name, content)
        note(home, name).write_bytes(content)
    before = {name: note(home, name).stat().st_mtime_ns for name in notes}

    run = vesk(home, "-s")

    assert (run.status, run.out, run.err) == (0, synced(store), "")
    if store.label == "GITHUB":
        assert store.fetched() == []
    else:
        assert sorted(store.fetched()) == sorted(notes)
    assert {name: note(home, name).stat().st_mtime_ns for name in notes} == before
    assert not trash_dir(home).exists()

    # From now on they are in step: a change made here is kept as one.
    note(home, "b.md").write_bytes(b"b\nmine\n")
    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, synced(store), kept_warning(home, "b.md"))
    assert not trash_dir(home).exists()


# ---- a sync stopped halfway ----------------------------------------------------------------------

# The store, the signal, and whether it comes while vesk waits for a note's answer or halfway
# through the note's body (so that the pull is writing its temporary file).
STOPPED = [
    pytest.param("github", signal.SIGKILL, False, id="github-kill-waiting"),
    pytest.param("webdav", signal.SIGKILL, False, id="webdav-kill-waiting"),
    pytest.param("webdav", signal.SIGKILL, True, id="webdav-kill-midway"),
    pytest.param("webdav", signal.SIGTERM, True, id="webdav-term-midway"),
    pytest.param("webdav", signal.SIGINT, True, id="webdav-int-midway"),
]


@pytest.mark.parametrize("store, signal_number, midway", STOPPED, indirect=["store"])
def test_a_sync_stopped_halfway_loses_nothing(store, home, signal_number, midway):
    names = [f"n{i:03}.md" for i in range(300)]
    in_step(store, home, {name: f"v1 {name}\n" for name in names})
    changed = names[::2]
    for name in changed:
        store.put(name, f"v2 {name} " + "x" * 200 + "\n")
    mine = b"v1 n001.md\nmine\n"
    note(home, "n001.md").write_bytes(mine)
    if store.label == "GITHUB":
        # The notes are fetched one by one (the archive is test_github_archive.py's).
        store.fake.fail("GET", TARBALL, status=404, times=None)

    # The 75th of the 150 fetches is held until vesk has been stopped.
    gate = store.hold("GET", None, nth=75, midway=midway)
    stopped = subprocess.Popen([vesk_binary(), "-s"], env=clean_env(home), cwd=home,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert gate.reached.wait(60)
        if midway:
            wait_for(lambda: any(data_dir(home).glob(".vesk-tmp-*")))
        stopped.send_signal(signal_number)
        stopped.wait(60)
    finally:
        gate.open()
    assert stopped.returncode == -signal_number

    # It was stopped halfway, and each note is whole: the old version or the new one.
    notes_now = local_notes(home)
    assert 0 < sum(content.startswith(b"v2 ") for content in notes_now.values()) < len(changed)
    for name, content in notes_now.items():
        assert content in (f"v1 {name}\n".encode(), store.read(name), mine), name
    leftovers = [p.name for p in data_dir(home).rglob(".vesk-tmp-*")]
    if signal_number == signal.SIGKILL:
        # A killed run has no chance to remove the temporary file of the pull it was in. Such a
        # file is never taken for a note: its name does not end in .md, it is never uploaded.
        assert not [name for name in leftovers if name.endswith(".md")]
    else:
        assert leftovers == []

    store.clear_log()
    run = vesk(home, "-s")

    assert (run.status, run.out, run.err) == (0, synced(store), kept_warning(home, "n001.md"))
    expected = store.notes()
    assert sorted(expected) == names
    expected["n001.md"] = mine
    assert local_notes(home) == expected
    assert not trash_dir(home).exists()
    assert store.uploads() == []
