"""`vesk -p` against the fake GitHub and Apache's mod_dav: every local change and every note made
here goes up, nothing else is sent, a change made elsewhere is never overwritten, and a later sync
keeps both versions. Also the ways a note made offline reaches the store, rename onto a taken
name, delete and rename after a remote change, and one note however its name is typed."""

import itertools
import os
import time

import pytest

from fake_github import blob_sha
from github_fixture import github, known_umask, trash_dir, vesk  # noqa: F401
from sync_stores import LISTING
from test_sync_state import (ADDED, dav_proxy, in_step, kept_warning, local_notes,  # noqa: F401
                             note, record_entries, store, synced, trashed)
from webdav_servers import (apache, apache_deflate, apache_deflate_server,  # noqa: F401
                            apache_server, configure, nginx_gzip, nginx_gzip_server)


def pushed(store) -> str:
    return f"Pushing notes... [{store.label}]\n"


def write(home, name, content: bytes):
    path = note(home, name)
    path.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
    path.write_bytes(content)


def touched(store) -> set:
    """The notes that a request named (the listing and folders aside)."""
    return {r.name for r in store.requests() if r.name not in (None, LISTING)}


def went_up(store) -> list:
    """The notes that an upload changed (WebDAV refuses a conditional one with 412)."""
    return sorted(r.name for r in store.uploads() if 200 <= r.status < 300)


def moved_on(name) -> str:
    return (f"Error: could not upload {name}: it changed in the remote store meanwhile; "
            f"vesk -s keeps both versions\n")


def other_version(name) -> str:
    return (f"Error: could not upload {name}: the remote store holds another version; "
            f"vesk -s keeps both versions\n")


def test_a_push_uploads_what_the_store_lacks_and_nothing_else(store, home):
    in_step(store, home, {"changed.md": b"base\n", "same.md": b"same\n", "theirs.md": b"base\n"})
    # Offline work: edits, new notes (one two folders deep), and files no note is made of.
    write(home, "changed.md", b"base\nchanged here\n")
    write(home, "new.md", b"new here\n")
    write(home, "a/b/deep.md", b"deep\n")
    write(home, "theirs.md", b"base\nmine\n")
    write(home, "bad\tname.md", b"tab\n")
    write(home, ".hidden/x.md", b"hidden\n")
    write(home, "notes.txt", b"not markdown\n")
    write(home, "equal.md", b"made on both\n")
    write(home, "other.md", b"made here\n")
    # Meanwhile, elsewhere:
    store.put("theirs.md", b"base\ntheirs\n")
    store.put("equal.md", b"made on both\n")
    store.put("other.md", b"made there\n")
    store.clear_log()
    before = local_notes(home)

    run = vesk(home, "-p")

    assert (run.status, run.out) == (1, pushed(store))
    assert run.err == ("Error: could not upload bad\\x09name.md: refused name\n"
                       + other_version("other.md") + moved_on("theirs.md"))
    assert local_notes(home) == before  # a push writes no note
    assert store.read("changed.md") == b"base\nchanged here\n"
    assert store.read("new.md") == b"new here\n"
    assert store.read("a/b/deep.md") == b"deep\n"
    assert store.read("theirs.md") == b"base\ntheirs\n"
    assert store.read("other.md") == b"made there\n"
    assert store.read(".hidden/x.md") is None and store.read("notes.txt") is None
    assert went_up(store) == ["a/b/deep.md", "changed.md", "new.md"]
    assert "same.md" not in touched(store)
    assert set(record_entries(home)) == {"a/b/deep.md", "changed.md", "equal.md", "new.md",
                                         "same.md", "theirs.md"}

    # A sync settles the refused ones, keeping both versions; then nothing is left to push.
    note(home, "bad\tname.md").unlink()
    assert vesk(home, "-s").status == 0
    assert trashed(home) == {"other.md": b"made here\n", "theirs.md": b"base\nmine\n"}
    store.clear_log()
    run = vesk(home, "-p")
    assert (run.status, run.out, run.err) == (0, pushed(store) + "Push complete.\n", "")
    assert store.requests() == []


def test_a_push_with_nothing_to_upload_sends_nothing(store, home):
    in_step(store, home, {"a.md": b"a\n", "sub/b.md": b"b\n"} if store.label == "KOOFR"
            else {"a.md": b"a\n", "b.md": b"b\n"})

    run = vesk(home, "-p")

    assert (run.status, run.out, run.err) == (0, pushed(store) + "Push complete.\n", "")
    assert store.requests() == []


def test_a_note_uploaded_before_its_record_was_saved_is_only_recorded(store, home):
    """A push killed between an upload and the record: the next one finds the content there."""
    in_step(store, home, {"todo.md": b"base\n"})
    write(home, "todo.md", b"base\nmine\n")
    store.put("todo.md", b"base\nmine\n")
    store.clear_log()

    run = vesk(home, "-p")

    assert (run.status, run.err) == (0, "")
    assert went_up(store) == []
    assert record_entries(home)["todo.md"][0] == blob_sha(b"base\nmine\n")
    assert vesk(home, "-s").err == ""


def test_a_note_first_edited_offline_is_kept_and_uploaded_by_the_next_edit(store, home):
    store.configure(home)
    store.go_offline()
    offline = vesk(home, "idea", editor_script="append.sh")
    assert offline.status == 1 and "the change stays in" in offline.err
    store.go_online()
    store.clear_log()

    online = vesk(home, "idea")

    assert (online.status, online.out, online.err) == (0, "", "")
    assert store.read("idea.md") == ADDED
    assert note(home, "idea.md").read_bytes() == ADDED
    assert not trash_dir(home).exists()
    put = store.uploads()[-1]  # after a 412 that shows whether the server honours conditions
    if store.label == "KOOFR":
        assert put.header("If-None-Match") == "*"


def test_a_sync_names_the_push_for_a_local_change(store, home):
    in_step(store, home, {"todo.md": b"base\n"})
    write(home, "todo.md", b"base\nmine\n")
    run = vesk(home, "-s")
    assert (run.status, run.out) == (0, synced(store))
    assert run.err == kept_warning(home, "todo.md")
    assert run.err.endswith("; vesk -p uploads it\n")


# ---- rename never replaces, delete and rename never remove an unseen change -------------------

@pytest.mark.parametrize("where", ["local", "remote", "both"])
def test_a_rename_onto_an_existing_note_changes_nothing(store, home, where):
    in_step(store, home, {"a.md": b"a\n"})
    if where in ("local", "both"):
        write(home, "b.md", b"local b\n")
    if where in ("remote", "both"):
        store.put("b.md", b"remote b\n")
    store.clear_log()

    run = vesk(home, "-r", "a", "b")

    assert (run.status, run.out) == (1, "")
    assert run.err == "Error: could not rename a.md to b.md: b.md already exists\n"
    assert note(home, "a.md").read_bytes() == b"a\n"
    assert store.read("a.md") == b"a\n"
    assert store.read("b.md") == (b"remote b\n" if where != "local" else None)
    assert note(home, "b.md").exists() == (where != "remote")
    assert store.uploads() == [] and [r for r in store.requests() if r.method in ("DELETE",)] == []
    if where != "remote":
        assert store.requests() == []  # found here: nothing is asked of the store


@pytest.mark.parametrize("command", [["-d", "todo"], ["-r", "todo", "done"]],
                         ids=["delete", "rename"])
def test_delete_and_rename_never_remove_a_remote_change_not_seen_here(store, home, command):
    in_step(store, home, {"todo.md": b"base\n"})
    store.put("todo.md", b"base\ntheirs\n")

    run = vesk(home, *command, input="y\n")

    what = "delete todo.md" if command[0] == "-d" else "rename todo.md to done.md"
    assert run.status == 1
    assert run.err == (f"Error: could not {what}: it changed in the remote store meanwhile; "
                       f"vesk todo.md shows it\n")
    assert store.read("todo.md") == b"base\ntheirs\n"
    assert store.read("done.md") is None
    assert note(home, "todo.md").read_bytes() == b"base\n"
    assert not note(home, "done.md").exists()


@pytest.mark.parametrize("command", [["-d", "todo"], ["-r", "todo", "done"]],
                         ids=["delete", "rename"])
def test_delete_and_rename_of_a_note_seen_here_go_ahead(store, home, command):
    in_step(store, home, {"todo.md": b"base\n"})

    run = vesk(home, *command, input="y\n")

    assert (run.status, run.err) == (0, "")
    assert store.read("todo.md") is None
    assert store.read("done.md") == (None if command[0] == "-d" else b"base\n")
    assert set(record_entries(home)) == (set() if command[0] == "-d" else {"done.md"})


def test_one_note_however_its_name_is_typed(store, home):
    store.configure(home)
    for typed in ("todo", "/todo", "./todo", "//todo.md"):
        run = vesk(home, typed, editor_script="append.sh")
        assert (run.status, run.err) == (0, ""), typed

    assert local_notes(home) == {"todo.md": ADDED * 4}
    assert store.notes() == {"todo.md": ADDED * 4}
    assert list(record_entries(home)) == ["todo.md"]
    assert touched(store) == {"todo.md"}
    assert not trash_dir(home).exists()


# ---- servers that compress what they send --------------------------------------------------------

_stamps = itertools.count(int(time.time()) - 20 * 24 * 3600, 11)


def put_aged(server, name, content: bytes):
    """Puts a note as another client would, with a modification time well in the past (Apache's
    ETag is weak for a file changed within the last second)."""
    path = server.put(name, content)
    stamp = next(_stamps)
    os.utime(path, (stamp, stamp))


@pytest.mark.parametrize("server_name", ["apache_deflate", "nginx_gzip"])
def test_uploads_to_a_compressing_server_go_up_and_never_over_a_change(request, home, known_umask,
                                                                       server_name):
    server = request.getfixturevalue(server_name)
    configure(home, server.url)
    put_aged(server, "todo.md", b"base\n")
    assert vesk(home, "-s").status == 0

    run = vesk(home, "todo", editor_script="append.sh")
    assert (run.status, run.err) == (0, "")
    assert server.files()["todo.md"] == b"base\n" + ADDED

    note(home, "todo.md").write_bytes(b"pushed\n")
    run = vesk(home, "-p")
    assert (run.status, run.err) == (0, "")
    assert server.files()["todo.md"] == b"pushed\n"

    run = vesk(home, "-r", "todo", "done")
    assert (run.status, run.err) == (0, "")
    assert server.files() == {"done.md": b"pushed\n"}

    # Another client changes the note: neither an edit, a push, a rename nor a delete goes over it.
    put_aged(server, "done.md", b"theirs\n")
    note(home, "done.md").write_bytes(b"mine\n")
    run = vesk(home, "-p")
    assert (run.status, run.err) == (1, moved_on("done.md"))
    for command in (["-r", "done", "later"], ["-d", "done"]):
        run = vesk(home, *command, input="y\n")
        assert run.status == 1 and "it changed in the remote store meanwhile" in run.err, command
    assert server.files() == {"done.md": b"theirs\n"}

    run = vesk(home, "done")  # both changed: the remote copy comes, the local one is kept
    assert run.status == 0 and "changed both here and in the remote store" in run.err
    assert trashed(home) == {"done.md": b"mine\n"}
    assert note(home, "done.md").read_bytes() == b"theirs\n"
