"""Deletions and renames reach every machine, on the fake GitHub, Apache and nginx (which ignores
If-Match): two machines share one store, one deletes or renames a note (with vesk, or with rm and
mv and then vesk -p), the other's sync follows. Nothing is removed on a listing that may leave notes
out, nor on a store that answers 404 for itself, nor from an emptied data directory; many removals
wait for the user's word; `vesk --status` tells what a push would send without a request."""

import os
import pty
import subprocess

import pytest

from conftest import clean_env, data_dir, vesk_binary
from github_fixture import github, known_umask, trash_dir, vesk  # noqa: F401
from sync_stores import DavSide, GitHubSide, dav_proxy_fixture
from test_sync_state import RECORD, local_notes, note, trashed
from test_encryption import (PASSPHRASE, encrypted, machines, on_terminal,  # noqa: F401
                             stored_notes)
from webdav_servers import (apache, apache_server, configure, fake, multistatus,  # noqa: F401
                            nginx, nginx_server)


apache_proxy = dav_proxy_fixture("apache_server")
nginx_proxy = dav_proxy_fixture("nginx_server")


def open_store(request, name):
    if name == "github":
        return GitHubSide(request.getfixturevalue("github"))
    proxy = request.getfixturevalue(f"{name}_proxy")
    with proxy.lock:
        proxy.seen.clear()
    proxy.offline = False
    return DavSide(request.getfixturevalue(name), proxy)


@pytest.fixture(params=["github", "apache", "nginx"])
def store(request, known_umask):
    side = open_store(request, request.param)
    yield side
    side.open_gates()


@pytest.fixture(params=["github", "apache"])
def some_store(request, known_umask):
    """For what the engines share once the listing is in: one of each kind."""
    side = open_store(request, request.param)
    yield side
    side.open_gates()


@pytest.fixture
def other(tmp_path):
    """The home of a second machine on the same store."""
    path = tmp_path / "other"
    path.mkdir()
    return path


BASE = {"todo.md": b"base\n", "other.md": b"other\n"}


def in_step(store, homes, notes=BASE):
    """Puts the notes into the store and syncs every machine with it."""
    for name, content in notes.items():
        store.put(name, content)
    for home in homes:
        store.configure(home)
        run = vesk(home, "-s")
        assert (run.status, run.err) == (0, ""), run.err
        assert local_notes(home) == notes
    store.clear_log()


def syncing(store) -> str:
    return f"Syncing paths... [{store.label}]\n"


def done(store) -> str:
    return syncing(store) + "Sync complete.\n"


def pushing(store) -> str:
    return f"Pushing notes... [{store.label}]\n"


def removed(home, name) -> str:
    return f"Removed {name}: deleted in the remote store; kept in {trash_dir(home) / name}\n"


def changed_after_deletion(home, name) -> str:
    return (f"Warning: {name} was deleted in the remote store but changed here; kept "
            f"{note(home, name)}; vesk -p uploads it again\n")


def deleted_here(name) -> str:
    return f"{name} was deleted here; vesk -p deletes it in the remote store\n"


def deletes(store) -> list:
    return [r for r in store.requests() if r.method in ("DELETE", "MOVE")]


# ---- what one machine did, as the other's sync sees it ------------------------------------------

# What machine A does; then B's sync, with B's todo.md unchanged or changed: (B's output, B's notes
# after, B's trash after). None for the content B made.
ELSEWHERE = {
    ("deleted", "unchanged here"): (
        lambda b: removed(b, "todo.md"), "",
        {"other.md": b"other\n"}, {"todo.md": b"base\n"}),
    ("deleted", "changed here"): (
        lambda b: "", lambda b: changed_after_deletion(b, "todo.md"),
        {"todo.md": None, "other.md": b"other\n"}, {}),
    ("renamed", "unchanged here"): (
        lambda b: "Renamed todo.md to archive/todo.md in the remote store\n", "",
        {"archive/todo.md": b"base\n", "other.md": b"other\n"}, {}),
    ("renamed", "changed here"): (
        lambda b: "", lambda b: changed_after_deletion(b, "todo.md"),
        {"archive/todo.md": b"base\n", "todo.md": None, "other.md": b"other\n"}, {}),
}
COMMAND = {"deleted": (("-d", "todo"), "y\n"), "renamed": (("-r", "todo", "archive/todo"), "")}


@pytest.mark.parametrize("done_there, here", ELSEWHERE)
def test_a_note_deleted_or_renamed_on_another_machine(store, home, other, done_there, here):
    in_step(store, [home, other])
    args, answer = COMMAND[done_there]
    assert vesk(home, *args, input=answer).status == 0
    store.clear_log()
    mine = b"base\nmine\n"
    if here == "changed here":
        note(other, "todo.md").write_bytes(mine)
    out, err, notes, trash = ELSEWHERE[(done_there, here)]

    run = vesk(other, "-s")

    assert (run.status, run.out, run.err) == (
        0, syncing(store) + out(other) + "Sync complete.\n", err(other) if err else "")
    assert local_notes(other) == {n: mine if c is None else c for n, c in notes.items()}
    assert trashed(other) == trash
    assert deletes(store) == []
    # The record forgot the note: the next sync says nothing more, and a change kept here goes
    # up with the next push as a new note.
    again = vesk(other, "-s")
    assert (again.status, again.out, again.err) == (0, done(store), "")
    if here == "changed here":
        assert vesk(other, "-p").status == 0
        assert store.read("todo.md") == mine


def test_a_note_removed_here_stays_away_until_a_push_deletes_it_everywhere(store, home, other):
    in_step(store, [home, other])
    note(other, "todo.md").unlink()

    run = vesk(other, "-s")
    assert (run.status, run.out, run.err) == (
        0, syncing(store) + deleted_here("todo.md") + "Sync complete.\n", "")
    assert local_notes(other) == {"other.md": b"other\n"}
    assert store.read("todo.md") == b"base\n"

    status = vesk(other, "--status")
    assert (status.status, status.out, status.err) == (0, "deleted here: todo.md\n", "")

    run = vesk(other, "-p")
    assert (run.status, run.out, run.err) == (
        0, pushing(store) + "Deleted todo.md in the remote store\nPush complete.\n", "")
    assert store.notes() == {"other.md": b"other\n"}
    assert vesk(other, "--status").out == "Nothing to send.\n"

    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (
        0, syncing(store) + removed(home, "todo.md") + "Sync complete.\n", "")


def test_an_edit_brings_back_a_note_removed_here(store, home):
    in_step(store, [home])
    note(home, "todo.md").unlink()
    assert vesk(home, "todo").status == 0
    assert local_notes(home) == BASE


def test_a_note_in_a_hidden_folder_is_not_taken_for_removed_here(some_store, home):
    # Pushes leave hidden folders alone; a note there that the record knows is still there.
    in_step(some_store, [home])
    assert vesk(home, ".private/plan", editor_script="append.sh").status == 0
    assert some_store.read(".private/plan.md") == b"added by the editor\n"

    assert vesk(home, "--status").out == "Nothing to send.\n"
    run = vesk(home, "-p")
    assert (run.status, run.out, run.err) == (0, pushing(some_store) + "Push complete.\n", "")
    assert some_store.read(".private/plan.md") == b"added by the editor\n"


def test_a_note_removed_here_but_changed_elsewhere_comes_back(store, home, other):
    in_step(store, [home, other])
    note(other, "todo.md").unlink()
    assert vesk(home, "todo", editor_script="append.sh").status == 0
    theirs = store.read("todo.md")
    assert theirs == b"base\nadded by the editor\n"
    store.clear_log()

    # The push deletes only the version this machine saw: the store's newer one stays.
    run = vesk(other, "-p")
    assert (run.status, run.out) == (1, pushing(store))
    assert run.err == ("Error: could not delete todo.md: it changed in the remote store "
                       "meanwhile; it stays there, and vesk -s brings it back\n")
    assert store.read("todo.md") == theirs

    run = vesk(other, "-s")
    assert (run.status, run.out, run.err) == (0, done(store), "")
    assert local_notes(other) == {"todo.md": theirs, "other.md": b"other\n"}


def test_a_rename_with_mv_and_a_push_is_a_rename_on_every_machine(store, home, other):
    in_step(store, [home, other])
    note(other, "done").mkdir()
    note(other, "todo.md").rename(note(other, "done/todo.md"))
    assert vesk(other, "--status").out == "new here: done/todo.md\ndeleted here: todo.md\n"

    run = vesk(other, "-p")
    assert (run.status, run.out, run.err) == (
        0, pushing(store) + "Deleted todo.md in the remote store\nPush complete.\n", "")
    assert store.notes() == {"done/todo.md": b"base\n", "other.md": b"other\n"}

    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (
        0, syncing(store) + "Renamed todo.md to done/todo.md in the remote store\n"
        "Sync complete.\n", "")
    assert local_notes(home) == {"done/todo.md": b"base\n", "other.md": b"other\n"}
    assert not trash_dir(home).exists()


# ---- the three-way table ------------------------------------------------------------------------

BASE_TEXT, MINE, THEIRS = b"base\n", b"mine\n", b"theirs\n"
SIDE = {"unchanged": BASE_TEXT, "changed": None, "absent": False}

# (record entry, here, there) -> (after vesk -s: local todo.md, trash; after vesk -p from the same
# start: the store's todo.md, exit status). None: no such file. Without a record entry "changed"
# stands for a note made on that side.
TABLE = {
    ("entry", "unchanged", "unchanged"): (BASE_TEXT, {}, BASE_TEXT, 0),
    ("entry", "unchanged", "changed"): (THEIRS, {}, THEIRS, 0),
    ("entry", "unchanged", "absent"): (None, {"todo.md": BASE_TEXT}, None, 0),
    ("entry", "changed", "unchanged"): (MINE, {}, MINE, 0),
    ("entry", "changed", "changed"): (THEIRS, {"todo.md": MINE}, THEIRS, 1),
    ("entry", "changed", "absent"): (MINE, {}, MINE, 0),
    ("entry", "absent", "unchanged"): (None, {}, None, 0),
    ("entry", "absent", "changed"): (THEIRS, {}, THEIRS, 1),
    ("entry", "absent", "absent"): (None, {}, None, 0),
    ("none", "changed", "changed"): (THEIRS, {"todo.md": MINE}, THEIRS, 1),
    ("none", "changed", "absent"): (MINE, {}, MINE, 0),
    ("none", "absent", "changed"): (THEIRS, {}, THEIRS, 0),
}


def set_up(store, home, record, here, there):
    """todo.md on both sides as the case has it, other.md in step."""
    if record == "entry":
        in_step(store, [home])
    else:
        store.put("other.md", b"other\n")
        store.configure(home)
    path = note(home, "todo.md")
    if here == "changed":
        path.write_bytes(MINE)
    elif here == "absent" and path.exists():
        path.unlink()
    if there == "changed":
        store.put("todo.md", THEIRS)
    elif there == "absent" and store.read("todo.md") is not None:
        store.remove("todo.md")
    store.clear_log()


def file_or_none(path):
    return path.read_bytes() if path.exists() else None


@pytest.mark.parametrize("record, here, there", TABLE)
def test_the_three_way_table_in_a_sync(store, home, record, here, there):
    local_after, trash_after, _, _ = TABLE[(record, here, there)]
    set_up(store, home, record, here, there)
    before = store.read("todo.md")

    run = vesk(home, "-s")

    assert run.status == 0, run.err
    assert file_or_none(note(home, "todo.md")) == local_after
    assert trashed(home) == trash_after
    assert store.read("todo.md") == before
    assert deletes(store) == [] and store.uploads() == []


def status_line(record, here) -> str:
    if here == "changed":
        return "changed here: todo.md\n" if record == "entry" else "new here: todo.md\n"
    if here == "absent" and record == "entry":
        return "deleted here: todo.md\n"
    return "Nothing to send.\n"


@pytest.mark.parametrize("record, here, there", TABLE)
def test_the_three_way_table_in_a_push(store, home, record, here, there):
    _, _, store_after, push_status = TABLE[(record, here, there)]
    set_up(store, home, record, here, there)
    local = local_notes(home)

    status = vesk(home, "--status")
    assert (status.status, status.out, status.err) == (0, status_line(record, here), "")
    run = vesk(home, "-p")

    assert run.status == push_status, run.err
    assert store.read("todo.md") == store_after
    assert local_notes(home) == local  # a push writes no note here


# ---- a record written before removals were tracked ----------------------------------------------

def as_older_record(home):
    """Rewrites the record as the vesk before this one wrote it: the first version of the format,
    its entries alone."""
    path = note(home, RECORD)
    lines = path.read_text().split("\n")
    assert lines[0] == "vesk sync record 3"
    kept = [line for line in lines[2:] if not line.startswith(("listing ", "listed ", "kept "))]
    path.write_text("\n".join(["vesk sync record 1", lines[1], *kept]))


def test_an_older_records_notes_are_not_taken_for_removals(store, home):
    in_step(store, [home])
    as_older_record(home)
    note(home, "other.md").unlink()  # that vesk brought a note removed by hand back
    store.remove("todo.md")

    run = vesk(home, "-s")

    assert (run.status, run.out) == (0, done(store))
    assert run.err == (f"Warning: todo.md is not in the remote store; kept {note(home, 'todo.md')}"
                       "; vesk -p uploads it\n")
    assert local_notes(home) == BASE
    assert not trash_dir(home).exists()
    # From now on the record tracks them.
    note(home, "other.md").unlink()
    assert vesk(home, "-s").out == syncing(store) + deleted_here("other.md") + "Sync complete.\n"


# ---- only a complete answer removes anything ----------------------------------------------------

def test_a_store_that_answers_404_for_itself_removes_nothing(some_store, home):
    in_step(some_store, [home])
    if isinstance(some_store, GitHubSide):
        some_store.fake.hidden = True
        expected = (1, syncing(some_store),
                    "Error: could not list the remote notes: the remote store answers 404 for the "
                    "repository itself; check GIT_OWNER, GIT_REPO and the token's access\n")
    else:
        for name in BASE:
            some_store.remove(name)
        some_store.apache.notes.rmdir()
        expected = (0, done(some_store),
                    "Note: the remote folder /notes does not exist yet; the first upload creates "
                    "it\nWarning: 2 notes of the sync record are not in the listing, but the "
                    "remote folder /notes does not exist; nothing was removed here\n")

    run = vesk(home, "-s")

    assert (run.status, run.out, run.err) == expected
    assert local_notes(home) == BASE
    assert not trash_dir(home).exists()


def test_a_listing_cut_short_removes_nothing(fake, home):
    configure(home, fake.url)
    listing = multistatus("/dav/notes/a.md", "/dav/notes/b.md", "/dav/notes/c.md")
    fake.listing(listing)
    fake.default("GET", 200, "note\n")
    fake.on("GET", "/dav/notes/.vesk-key.age", 404)
    assert vesk(home, "-s").status == 0
    assert sorted(local_notes(home)) == ["a.md", "b.md", "c.md"]

    fake.listing(listing, cut=listing.index(b"/dav/notes/b.md"))
    run = vesk(home, "-s")

    assert (run.status, run.out) == (1, "Syncing paths... [KOOFR]\n")
    assert run.err.startswith("Error: could not list the remote notes: ")
    assert run.err.count("\n") == 1
    assert sorted(local_notes(home)) == ["a.md", "b.md", "c.md"]
    assert not trash_dir(home).exists()


def test_a_walk_that_lost_a_folder_removes_nothing(fake, home):
    configure(home, fake.url)
    fake.listing(multistatus("/dav/notes/a.md", "/dav/notes/sub/b.md"))
    fake.default("GET", 200, "note\n")
    fake.on("GET", "/dav/notes/.vesk-key.age", 404)
    assert vesk(home, "-s").status == 0
    assert sorted(local_notes(home)) == ["a.md", "sub/b.md"]

    # The server refuses a listing of the whole tree, and names the folder on another origin.
    fake.listing(b"", status=403, depth="infinity")
    folders = ("/dav/notes/", "http://elsewhere.example/dav/notes/sub/")
    fake.listing(multistatus(folders[0], "/dav/notes/a.md", folders[1], collections=folders),
                 depth="1")
    run = vesk(home, "-s")

    assert (run.status, run.out) == (0, "Syncing paths... [KOOFR]\nSync complete.\n")
    assert run.err == ("Warning: 1 note of the sync record is not in the listing, but the remote "
                       "store's listing may leave notes out; nothing was removed here\n")
    assert sorted(local_notes(home)) == ["a.md", "sub/b.md"]
    assert not trash_dir(home).exists()


# ---- the guard against many removals ------------------------------------------------------------

def in_terminal(home, *args, answer: str, **env):
    """Runs vesk with a terminal as standard input, `answer` typed ahead; output goes to pipes."""
    controller, terminal = pty.openpty()
    try:
        os.write(controller, answer.encode())
        proc = subprocess.run([vesk_binary(), *args], stdin=terminal, capture_output=True,
                              env=clean_env(home, TZ="UTC", **env), cwd=home, timeout=120)
    finally:
        os.close(terminal)
        os.close(controller)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def many(count):
    return {f"n{i:02}.md": f"note {i}\n".encode() for i in range(count)}


# (notes in step, removed elsewhere): 21 of 30 is many; 3 of 4 more than half; 20 of 50 neither.
GUARDED = {"21 of 30": (30, 21), "3 of 4": (4, 3)}


@pytest.mark.parametrize("case", GUARDED)
def test_many_removals_wait_for_the_users_word(some_store, home, case):
    total, gone = GUARDED[case]
    in_step(some_store, [home], many(total))
    for name in list(many(total))[:gone]:
        some_store.remove(name)
    kept = dict(list(many(total).items())[gone:])
    refused = (f"Warning: {gone} notes deleted in the remote store were not removed here; to "
               f"confirm, run vesk -s at a terminal and answer y, or run "
               f"VESK_CONFIRM_REMOVALS={gone} vesk -s\n")
    question = f"Remove {gone} notes here that were deleted in the remote store? [y/N] "

    # Without a terminal nothing goes, and the rest of the sync does its work.
    some_store.put("new.md", b"new\n")
    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, done(some_store), refused)
    assert local_notes(home) == {**many(total), "new.md": b"new\n"}

    # At a terminal, any answer but yes keeps them; the names come first.
    status, out, err = in_terminal(home, "-s", answer="n\n")
    names = "".join(f"  {n}\n" for n in sorted(many(total))[:min(gone, 10)])
    more = f"  and {gone - 10} more\n" if gone > 10 else ""
    assert (status, out, err) == (0, syncing(some_store) + names + more + question +
                                  "Sync complete.\n", refused)
    assert len(local_notes(home)) == total + 1

    # A variable with another count confirms nothing; the very count does.
    run = vesk(home, "-s", VESK_CONFIRM_REMOVALS=str(gone + 1))
    assert run.err == refused
    run = vesk(home, "-s", VESK_CONFIRM_REMOVALS=str(gone))
    assert (run.status, run.err) == (0, "")
    assert run.out.count("Removed ") == gone
    assert local_notes(home) == {**kept, "new.md": b"new\n"}


def test_a_yes_at_the_terminal_removes_them(some_store, home):
    in_step(some_store, [home], many(4))
    for name in list(many(4))[:3]:
        some_store.remove(name)
    status, out, err = in_terminal(home, "-s", answer="y\n")
    assert (status, err) == (0, "")
    assert out.count("Removed ") == 3
    assert sorted(trashed(home)) == sorted(many(4))[:3]


def test_twenty_removals_go_without_a_question(some_store, home):
    in_step(some_store, [home], many(50))
    for name in list(many(50))[:20]:
        some_store.remove(name)
    run = vesk(home, "-s")
    assert (run.status, run.err) == (0, "")
    assert run.out.count("Removed ") == 20


def test_many_deletions_by_a_push_wait_for_the_users_word(some_store, home):
    in_step(some_store, [home], many(4))
    for name in list(many(4))[:3]:
        note(home, name).unlink()

    run = vesk(home, "-p")
    assert (run.status, run.out) == (0, pushing(some_store) + "Push complete.\n")
    assert run.err == ("Warning: 3 notes deleted here were not deleted in the remote store; to "
                       "confirm, run vesk -p at a terminal and answer y, or run "
                       "VESK_CONFIRM_REMOVALS=3 vesk -p\n")
    assert some_store.notes() == many(4)
    assert deletes(some_store) == []

    status, out, err = in_terminal(home, "-p", answer="y\n")
    assert (status, err) == (0, "")
    assert "Delete 3 notes in the remote store that were deleted here? [y/N] " in out
    assert some_store.notes() == dict(list(many(4).items())[3:])


def test_an_emptied_data_directory_deletes_nothing_and_comes_back(some_store, home):
    in_step(some_store, [home], many(3))
    for name in many(3):
        note(home, name).unlink()

    run = vesk(home, "-p", VESK_CONFIRM_REMOVALS="3")
    assert (run.status, run.out) == (0, pushing(some_store) + "Push complete.\n")
    assert run.err == (f"Warning: the data directory {data_dir(home)} holds no notes while the "
                       "sync record knows 3; nothing is deleted in the remote store\n")
    assert deletes(some_store) == []

    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, done(some_store), "")
    assert local_notes(home) == many(3)


# ---- vesk --status ------------------------------------------------------------------------------

def test_status_tells_what_a_push_would_send_without_a_request(store, home, other):
    in_step(store, [home, other], {"todo.md": b"base\n", "gone.md": b"gone\n",
                                   "same.md": b"same\n"})
    # A conflict: changed on both machines, the other one first.
    assert vesk(home, "todo", editor_script="append.sh").status == 0
    note(other, "todo.md").write_bytes(b"mine\n")
    assert vesk(other, "-s").status == 0
    note(other, "same.md").write_bytes(b"changed\n")
    note(other, "gone.md").unlink()
    note(other, "sub").mkdir()
    note(other, "sub/new.md").write_bytes(b"new\n")
    store.clear_log()
    store.go_offline()

    run = vesk(other, "--status")

    assert (run.status, run.err) == (0, "")
    assert run.out == ("deleted here: gone.md\n"
                       "changed here: same.md\n"
                       "new here: sub/new.md\n"
                       f"conflict: todo.md; your version is in {trash_dir(other) / 'todo.md'}\n")
    assert store.requests() == []
    store.go_online()


# ---- an encrypted store -------------------------------------------------------------------------

@pytest.mark.parametrize("store", ["github", "apache"], indirect=True)
def test_deletions_and_renames_reach_another_machine_in_an_encrypted_store(
        store, encrypted, machines):
    first = encrypted
    second = machines()
    store.configure(second)
    status, shown = on_terminal(second, "-s", answers=[PASSPHRASE])
    assert status == 0, shown
    note(first, "todo.md").rename(note(first, "done.md"))
    note(first, "empty.md").unlink()

    run = vesk(first, "-p", VESK_CONFIRM_REMOVALS="2")
    assert (run.status, run.err) == (0, "")
    assert "Deleted todo.md in the remote store\n" in run.out
    assert "Deleted empty.md in the remote store\n" in run.out
    assert sorted(stored_notes(store, first)) == ["done.md", "ideas/deep/plan.md"]

    run = vesk(second, "-s")
    assert (run.status, run.err) == (0, "")
    assert run.out == (syncing(store) + "Renamed todo.md to done.md in the remote store\n"
                       + removed(second, "empty.md") + "Sync complete.\n")
    assert note(second, "done.md").read_bytes() == b"buy milk\n"
