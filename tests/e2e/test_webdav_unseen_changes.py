"""On the WebDAV servers users meet, including those that ignore If-Match and If-None-Match (nginx's
dav module, `rclone serve webdav`): no change replaces or removes a remote version this machine
has not seen, with a record or without one; and a notes folder that does not exist yet is made by
the first upload or rename, while a 404 for the folder itself never costs a local file."""

import itertools
import os
import shutil
import time

import pytest

from fake_webdav import MemoryDav
from github_fixture import known_umask, trash_dir, vesk  # noqa: F401
from test_sync_state import ADDED, RECORD, local_notes, note, record_entries
from test_webdav_refused_conditions import (COMMANDS, changed_elsewhere,
                                            changed_on_another_machine, moved_on,
                                            upload_elsewhere, write)
from webdav_servers import (apache, apache_server, configure, lighttpd,  # noqa: F401
                            lighttpd_server, nginx, nginx_server, shared_rclone,
                            shared_rclone_server)

SERVERS = ["apache", "nginx", "shared_rclone", "lighttpd"]

# Modification times well in the past and never the same twice: Apache's ETag is weak for a file
# changed within the last second, and nginx's is made of the second and the size.
_stamps = itertools.count(int(time.time()) - 30 * 24 * 3600, 13)


@pytest.fixture(params=SERVERS)
def server(request, known_umask):
    return request.getfixturevalue(request.param)


def put_aged(server, name, content: bytes):
    """Puts a note as another machine's upload would have left it, some time ago."""
    path = server.put(name, content)
    stamp = next(_stamps)
    os.utime(path, (stamp, stamp))


def in_step(server, home, notes: dict):
    for name, content in notes.items():
        put_aged(server, name, content)
    configure(home, server.url)
    run = vesk(home, "-s")
    assert (run.status, run.err) == (0, ""), run.err


def untouched_since_put(server, name) -> bool:
    """Whether the store's copy still has the modification time that put_aged gave it: no
    upload wrote it again."""
    return (server.notes / name).stat().st_mtime < time.time() - 24 * 3600


OUT = {"edit": "", "push": "Pushing notes... [KOOFR]\n", "delete": "Delete 'todo.md'? [y/N] ",
       "rename": ""}


@pytest.mark.parametrize("command", COMMANDS)
def test_a_change_made_on_another_machine_is_never_replaced(server, home, tmp_path, command):
    in_step(server, home, {"todo.md": b"base\n"})
    theirs, mine, editing = changed_on_another_machine(server.url, home, tmp_path, command)

    run = vesk(home, *COMMANDS[command], input="y\n", **editing)

    assert (run.status, run.out, run.err) == (1, OUT[command], moved_on(home, command))
    assert server.files() == {"todo.md": theirs}
    assert local_notes(home) == {"todo.md": mine}


def other_version(command) -> str:
    return {"push": "Error: could not upload todo.md: the remote store holds another version; "
                    "vesk -s keeps both versions\n",
            "delete": "Error: could not delete todo.md: the remote store holds another version; "
                      "vesk todo.md shows it\n",
            "rename": "Error: could not rename todo.md to done.md: the remote store holds "
                      "another version; vesk todo.md shows it\n"}[command]


# What a command does without a record entry, when the store holds other content than the local
# file, or the same: (local notes after it, the store's notes after it, exit status, output).
# None: as before the command.
WITHOUT_RECORD = {
    ("push", "other"): (None, None, 1, OUT["push"]),
    ("push", "same"): (None, None, 0, OUT["push"] + "Push complete.\n"),
    ("delete", "other"): (None, None, 1, OUT["delete"]),
    ("delete", "same"): ({}, {}, 0, OUT["delete"] + "Deleted.\n"),
    ("rename", "other"): (None, None, 1, ""),
    ("rename", "same"): ({"done.md": b"mine\n"}, {"done.md": b"mine\n"}, 0, "Renamed.\n"),
}


@pytest.mark.parametrize("command, store_holds", WITHOUT_RECORD)
@pytest.mark.parametrize("server_name", ["apache", "nginx"])
def test_without_a_record_a_change_goes_ahead_only_over_the_local_content(
        request, home, known_umask, server_name, command, store_holds):
    server = request.getfixturevalue(server_name)
    in_step(server, home, {"todo.md": b"base\n"})
    note(home, RECORD).unlink()  # a new machine, or a record lost
    write(home, "todo.md", b"mine\n")
    put_aged(server, "todo.md", b"mine\n" if store_holds == "same" else b"theirs\n")
    local_before, store_before = local_notes(home), server.files()

    run = vesk(home, *COMMANDS[command], input="y\n")

    local_after, store_after, status, out = WITHOUT_RECORD[(command, store_holds)]
    assert (run.status, run.out) == (status, out)
    assert run.err == (other_version(command) if status else "")
    assert local_notes(home) == (local_before if local_after is None else local_after)
    assert server.files() == (store_before if store_after is None else store_after)
    if command == "push":  # at most recorded: the store's copy was not written again
        assert untouched_since_put(server, "todo.md")
        recorded = note(home, RECORD).exists() and "todo.md" in record_entries(home)
        assert recorded == (store_holds == "same")


@pytest.mark.parametrize("theirs", [b"theirs\n", ADDED], ids=["other", "same"])
@pytest.mark.parametrize("server_name", ["apache", "nginx"])
def test_a_new_note_made_on_another_machine_while_editing_is_never_replaced(
        request, home, known_umask, tmp_path, server_name, theirs):
    server = request.getfixturevalue(server_name)
    configure(home, server.url)

    run = vesk(home, "todo", **changed_elsewhere(server.url, "todo.md", theirs, tmp_path))

    assert server.files() == {"todo.md": theirs}
    assert local_notes(home) == {"todo.md": ADDED}
    if theirs == ADDED:  # the same content: only recorded
        assert (run.status, run.out, run.err) == (0, "", "")
        assert "todo.md" in record_entries(home)
    else:
        assert (run.status, run.out) == (1, "")
        assert run.err == moved_on(home, "edit")


# ---- what a server shows of conditions ----------------------------------------------------------

# What each server does with a wrong If-Match, as the record keeps it.
CONDITIONS = {"apache": "honoured", "lighttpd": "honoured", "nginx": "ignored",
              "shared_rclone": "ignored"}


def recorded_conditions(home):
    return next((line.split(" ", 1)[1] for line in note(home, RECORD).read_text().splitlines()
                 if line.startswith("conditions ")), None)


def test_the_first_change_learns_how_the_server_meets_conditions_at_no_risk(request, server,
                                                                           home):
    in_step(server, home, {"todo.md": b"base\n"})
    write(home, "todo.md", b"base\nchanged here\n")

    run = vesk(home, "-p")

    assert (run.status, run.err) == (0, "")
    assert server.files() == {"todo.md": b"base\nchanged here\n"}  # nothing left behind
    assert recorded_conditions(home) == CONDITIONS[request.node.callspec.params["server"]]


def apache_requests(apache, since: int) -> list:
    """Apache's log lines after the first `since`, once it has logged every answer, the looks at
    an encrypted store's key left out."""
    lines = apache.access_log()
    while True:
        time.sleep(0.2)
        now = apache.access_log()
        if len(now) == len(lines):
            return sorted(line for line in now[since:] if not line.endswith("/.vesk-key.age"))
        lines = now


def test_a_push_to_a_server_that_enforces_conditions_sends_them_alone(apache, home):
    """No look before each change, and the ETags that Apache's PUT answers lack are learnt a
    folder at a time: a HEAD for a note alone in its folder, a listing for several."""
    in_step(apache, home, {"todo.md": b"todo\n", "sub/a.md": b"a\n", "sub/b.md": b"b\n"})
    for round_ in (1, 2):
        since = len(apache.access_log())
        for name in ("todo.md", "sub/a.md", "sub/b.md"):
            write(home, name, f"{name} changed in round {round_}\n".encode())

        run = vesk(home, "-p")

        assert (run.status, run.err) == (0, "")
        probe = ["PUT 412 depth=- /dav/notes/.vesk-probe"] if round_ == 1 else []
        assert apache_requests(apache, since) == sorted(probe + [
            "HEAD 200 depth=- /dav/notes/todo.md", "PROPFIND 207 depth=1 /dav/notes/sub/",
            "PUT 204 depth=- /dav/notes/sub/a.md", "PUT 204 depth=- /dav/notes/sub/b.md",
            "PUT 204 depth=- /dav/notes/todo.md"])
        time.sleep(1.1)  # Apache's ETags are weak, and never match, for a second after a change
    assert {name: etag for name, (_, etag) in record_entries(home).items()} == {
        name: '"%x-%x"' % (path.stat().st_size, path.stat().st_mtime_ns // 1000)
        for name, path in ((n, apache.notes / n) for n in ("todo.md", "sub/a.md", "sub/b.md"))}


# ---- tags that do not tell versions apart -------------------------------------------------------

@pytest.fixture(params=["nginx", "shared_rclone", "refusing"])
def racer(request, known_umask):
    """A server that does not enforce conditions: nginx and rclone ignore them; the fake refuses
    them as Koofr does, and gives nginx's ETags (the second of the last change and the size)."""
    if request.param == "refusing":
        with MemoryDav(refuse_conditions=405, second_tags=True) as dav:
            yield dav
    else:
        yield request.getfixturevalue(request.param)


@pytest.mark.parametrize("attempt", range(3))
def test_same_size_changes_within_one_second_never_overwrite(racer, tmp_path, attempt):
    """Two machines push changes of one size to a note right after each other, within the second
    in which they were in step: on nginx all three versions have one ETag. The second push finds
    the first one's version and keeps its own."""
    first, second = tmp_path / "first", tmp_path / "second"
    for machine in (first, second):
        configure(machine, racer.url)
    time.sleep(1 - time.time() % 1)  # at the start of a second: what follows falls within it
    write(first, "todo.md", b"base 0\n")
    assert vesk(first, "-p").status == 0
    assert vesk(second, "-s").status == 0
    write(first, "todo.md", b"base 1\n")
    write(second, "todo.md", b"base 2\n")

    pushed_first, pushed_second = vesk(first, "-p"), vesk(second, "-p")

    assert (pushed_first.status, pushed_first.err) == (0, "")
    assert (pushed_second.status, pushed_second.err) == (1, moved_on(second, "push"))
    assert racer.files() == {"todo.md": b"base 1\n"}
    assert note(second, "todo.md").read_bytes() == b"base 2\n"


def test_a_412_to_a_rename_says_nothing_of_conditions(home, tmp_path, known_umask):
    """A MOVE carries Overwrite: F, which servers that ignore If-Match enforce too: its 412 (the new
    name taken at that moment) must not make vesk trust If-Match there."""
    with MemoryDav(ignore_conditions=True) as dav:
        dav.put("todo.md", b"base\n")
        configure(home, dav.url)
        assert vesk(home, "-s").status == 0
        dav.answer("MOVE", 412)  # the new name is taken, and free again a moment later

        run = vesk(home, "-r", "todo", "done")

        assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
        assert [r.status for r in dav.sent("MOVE")] == [412, 201]
        theirs = b"base\nchanged on another machine\n"
        upload_elsewhere(dav.url, "done.md", theirs, tmp_path)
        write(home, "done.md", b"base\nchanged here\n")

        run = vesk(home, "-p")

        assert (run.status, run.err) == (
            1, "Error: could not upload done.md: it changed in the remote store meanwhile; "
               "vesk -s keeps both versions\n")
        assert dav.read("done.md") == theirs


# ---- a notes folder that is not there ------------------------------------------------------------

def test_a_sync_of_a_notes_folder_that_does_not_exist_is_an_empty_store(server, home):
    shutil.rmtree(server.notes)  # an empty account
    configure(home, server.url, path="/notes/vesk")

    run = vesk(home, "-s")

    assert (run.status, run.out, run.err) == (
        0, "Syncing paths... [KOOFR]\nSync complete.\n",
        "Note: the remote folder /notes/vesk does not exist yet; the first upload creates it\n")
    assert not server.notes.exists()


def test_the_first_uploads_create_a_notes_folder_two_levels_deep(server, home):
    shutil.rmtree(server.notes)  # an empty account
    configure(home, server.url, path="/notes/vesk")

    run = vesk(home, "todo", editor_script="append.sh")
    assert (run.status, run.out, run.err) == (0, "", "")
    write(home, "a/b/deep.md", b"deep\n")
    run = vesk(home, "-p")
    assert (run.status, run.out, run.err) == (0, "Pushing notes... [KOOFR]\nPush complete.\n", "")

    assert server.files() == {"vesk/todo.md": ADDED, "vesk/a/b/deep.md": b"deep\n"}
    run = vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, "Syncing paths... [KOOFR]\nSync complete.\n", "")


def test_a_rename_into_a_folder_the_store_lacks_creates_it(server, home):
    in_step(server, home, {"ideas.md": b"ideas\n"})

    run = vesk(home, "-r", "ideas", "archive/ideas-2024")

    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    assert server.files() == {"archive/ideas-2024.md": b"ideas\n"}
    assert local_notes(home) == {"archive/ideas-2024.md": b"ideas\n"}
    assert set(record_entries(home)) == {"archive/ideas-2024.md"}


@pytest.mark.parametrize("command", [["todo"], ["-d", "todo"]], ids=["edit", "delete"])
def test_a_404_for_the_notes_folder_itself_costs_no_local_file(apache, home, known_umask,
                                                               command):
    """The notes folder is gone (moved away on the server, a share no longer mounted): its 404s
    say nothing of the notes that were in it."""
    in_step(apache, home, {"todo.md": b"base\n"})
    moved = apache.notes.with_name("notes-moved")
    apache.notes.rename(moved)
    try:
        run = vesk(home, *command, input="y\n")
    finally:
        moved.rename(apache.notes)

    # The edit goes on with the local copy, unchanged by the editor here; the delete fails.
    assert run.status == (1 if command[0] == "-d" else 0)
    assert "the remote store answers 404 for the folder itself; check vesk_URL and vesk_PATH" \
        in run.err, run.err
    assert local_notes(home) == {"todo.md": b"base\n"}
    assert not trash_dir(home).exists()
    assert apache.files() == {"todo.md": b"base\n"}
    assert "todo.md" in record_entries(home)
