"""`vesk NOTE` against GitHub: the pull before the editor, the editor, the push after it, and exactly
what goes over the wire."""

import base64
import random
import time

import pytest

from conftest import data_dir, run_vesk, write_config
from github_fixture import (check_update_message, gh_home, github, known_umask, mode_of,  # noqa: F401
                            note_path, refused_api_url, trash_dir, utc_now, vesk, write_note,
                            write_requests)

ADDED = b"added by the editor\n"


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


# ---- the whole road: pull, edit, push -------------------------------------------------------------

def test_edit_pulls_edits_and_pushes_the_change_on_kept_connections(gh_home, github):
    remote = b"# todo\n- milk\n"
    old_sha = github.seed("todo.md", remote)

    before = utc_now()
    run = vesk(gh_home, "todo", editor_script="append.sh")
    after = utc_now()

    assert (run.status, run.out, run.err) == (0, "", "")
    assert note_path(gh_home, "todo.md").read_bytes() == remote + ADDED
    assert github.read("todo.md") == remote + ADDED
    note = github.note_url_path("todo.md")
    assert github.wire() == [f"GET {note}", f"GET {note}", f"PUT {note}"]
    # The look at the store's key went beside the first GET, on a connection of its own; the
    # later requests took one of the two.
    assert github.connections_opened == 2 and len(github.key_requests) == 1

    put = github.requests[2]
    message = put.json()["message"]
    check_update_message(message, "todo.md", before, after)
    assert put.body == ('{"content":"%s","message":"%s","sha":"%s"}'
                        % (b64(remote + ADDED), message, old_sha)).encode()
    assert [c.message for c in github.commits] == [message]


def test_a_note_new_on_both_sides_is_created_by_a_put_without_sha(gh_home, github):
    run = vesk(gh_home, "ideas", editor_script="append.sh")

    assert (run.status, run.err) == (0, "")
    assert github.read("ideas.md") == ADDED
    assert [r.status for r in github.requests] == [404, 404, 201]
    put = github.requests[2]
    assert list(put.json()) == ["content", "message"]
    assert put.body.startswith(b'{"content":"%s","message":"vesk: update ideas.md ' % b64(ADDED).encode())
    assert not trash_dir(gh_home).exists()


@pytest.mark.parametrize("fault", [dict(status=500), dict(drop=True)], ids=["500", "dropped"])
def test_a_new_note_is_created_when_its_lookup_fails(gh_home, github, fault):
    # A PUT without a sha can only create a note on GitHub: a lookup that fails before the upload
    # of a note the pull found absent does not stop it.
    github.fail("GET", "ideas.md", after=1, **fault)

    run = vesk(gh_home, "ideas", editor_script="append.sh")

    assert (run.status, run.err) == (0, "")
    assert github.read("ideas.md") == ADDED
    [put] = github.sent("PUT", "ideas.md")
    assert list(put.json()) == ["content", "message"] and put.status == 201


def test_a_new_note_whose_lookup_fails_never_replaces_one_made_meanwhile(gh_home, github):
    github.fail("GET", "ideas.md", after=1, status=500)
    github.on_request = lambda r: r.method == "PUT" and github.seed("ideas.md", b"made elsewhere\n")

    run = vesk(gh_home, "ideas", editor_script="append.sh")

    assert run.status == 1
    assert "Error: could not upload ideas.md: HTTP 422" in run.err
    assert github.read("ideas.md") == b"made elsewhere\n"
    assert note_path(gh_home, "ideas.md").read_bytes() == ADDED


def test_every_request_carries_the_token_one_user_agent_and_no_accept_header(gh_home, github):
    github.seed("todo.md", "remote\n")
    assert vesk(gh_home, "todo", editor_script="append.sh").status == 0
    assert vesk(gh_home, "-d", "todo", input="y\n").status == 0
    assert [r.method for r in github.requests] == ["GET", "GET", "PUT", "GET", "DELETE"]

    agents = set()
    for request in github.requests:
        assert request.header("Authorization") == [f"Bearer {github.token}"], request
        assert request.header("Accept") == [], request
        body_type = ["application/json"] if request.method in ("PUT", "DELETE") else []
        assert request.header("Content-Type") == body_type, request
        [agent] = request.header("User-Agent")
        assert agent.startswith("vesk-") and " " not in agent
        agents.add(agent)
        assert any("gzip" in value for value in request.header("Accept-Encoding")), request
    assert len(agents) == 1


@pytest.mark.parametrize("typed, note, segment", [
    ("sub/todo", "sub/todo.md", "sub%2Ftodo.md"),
    ("my notes/é", "my notes/é.md", "my%20notes%2F%C3%A9.md"),
    ("a$&+:=@b-_.~", "a$&+:=@b-_.~.md", "a$&+:=@b-_.~.md"),
    ("semi;comma,what?pct%", "semi;comma,what?pct%.md", "semi%3Bcomma%2Cwhat%3Fpct%25.md"),
])
def test_the_note_name_travels_as_one_escaped_url_segment(gh_home, github, typed, note, segment):
    github.seed(note, "remote\n")

    run = vesk(gh_home, typed, editor_script="append.sh")

    assert (run.status, run.err) == (0, "")
    path = github.note_url_path(segment)
    assert github.wire() == [f"GET {path}", f"GET {path}", f"PUT {path}"]
    assert github.read(note) == b"remote\n" + ADDED
    assert note_path(gh_home, note).read_bytes() == b"remote\n" + ADDED


def test_angle_brackets_and_ampersand_are_escaped_in_the_json_text(gh_home, github):
    run = vesk(gh_home, "a<b>&c", editor_script="append.sh")

    assert run.status == 0, run.err
    [put] = write_requests(github)
    assert b'"message":"vesk: update a\\u003cb\\u003e\\u0026c.md ' in put.body
    assert not any(c in put.body for c in b"<>&")
    assert github.commits[0].message.startswith("vesk: update a<b>&c.md ")


def test_gzip_compressed_answers_are_decoded(gh_home, github):
    content = b"a line that compresses well\n" * 200
    github.seed("todo.md", content)

    run = vesk(gh_home, "todo")

    assert (run.status, run.err) == (0, "")
    assert github.requests[0].gzipped
    assert note_path(gh_home, "todo.md").read_bytes() == content


# ---- pull -----------------------------------------------------------------------------------------

def test_pull_writes_the_decoded_bytes_exactly_into_a_new_file_of_mode_0644(gh_home, github):
    content = bytes(range(256)) * 3 + b"\r\nno final line feed"
    github.seed("bin.md", content)

    run = vesk(gh_home, "bin")

    assert (run.status, run.err) == (0, "")
    assert note_path(gh_home, "bin.md").read_bytes() == content
    assert mode_of(note_path(gh_home, "bin.md")) == 0o644
    assert [r.method for r in github.requests] == ["GET"]


def test_pull_over_an_existing_file_keeps_its_mode(gh_home, github):
    path = write_note(gh_home, "todo.md", "old local\n", mode=0o600)
    github.seed("todo.md", "old local\n")
    assert vesk(gh_home, "todo").status == 0  # in step with the store
    github.seed("todo.md", "newer remote\n")

    run = vesk(gh_home, "todo")

    assert (run.status, run.err) == (0, "")

    assert path.read_bytes() == b"newer remote\n"
    assert mode_of(path) == 0o600


def test_pull_into_a_symbolic_link_replaces_its_target_and_keeps_the_link(gh_home, github, tmp_path):
    target = tmp_path / "elsewhere" / "todo.md"
    target.parent.mkdir()
    target.write_text("old target\n")
    target.chmod(0o600)
    link = note_path(gh_home, "todo.md")
    link.symlink_to(target)
    github.seed("todo.md", "old target\n")
    assert vesk(gh_home, "todo").status == 0  # in step with the store
    github.seed("todo.md", "newer remote\n")

    run = vesk(gh_home, "todo")

    assert (run.status, run.err) == (0, "")

    assert link.is_symlink() and link.resolve() == target
    assert target.read_bytes() == b"newer remote\n"
    assert mode_of(target) == 0o600


def test_a_note_emptied_elsewhere_is_pulled_as_the_empty_note_and_not_uploaded_again(gh_home,
                                                                                   github):
    # GitHub answers an empty file with "content": "" and "encoding": "base64": the empty note.
    github.seed("todo.md", "local text\n")
    assert vesk(gh_home, "todo").status == 0  # in step: the record holds "local text"
    path = note_path(gh_home, "todo.md")
    github.seed("todo.md", b"")
    github.clear_log()

    run = vesk(gh_home, "todo")

    assert (run.status, run.out, run.err) == (0, "", "")
    assert path.read_bytes() == b""
    assert write_requests(github) == []  # the old text does not go back over the emptied note
    assert github.read("todo.md") == b""
    assert not trash_dir(gh_home).exists()


def test_an_empty_remote_file_over_a_different_local_one_without_a_record_is_a_conflict(gh_home,
                                                                                        github):
    path = write_note(gh_home, "todo.md", "local text\n")
    github.seed("todo.md", b"")

    run = vesk(gh_home, "todo")

    trashed = trash_dir(gh_home) / "todo.md"
    assert (run.status, run.out) == (0, "")
    assert run.err == (f"Warning: todo.md changed both here and in the remote store; your version "
                       f"was moved to {trashed}\n") * 2  # before the editor, and after it
    assert trashed.read_bytes() == b"local text\n"
    assert path.read_bytes() == b""
    assert write_requests(github) == []


def test_pull_of_content_that_is_not_base64_keeps_the_local_file_and_warns(gh_home, github):
    path = write_note(gh_home, "todo.md", "local text\n")
    github.seed("todo.md", "remote\n")
    github.fail("GET", "todo.md", status=200, body={
        "type": "file", "encoding": "base64", "name": "todo.md", "path": "todo.md",
        "content": "this is *not* base64!\n", "sha": github.sha("todo.md")})

    run = vesk(gh_home, "todo")

    assert run.status == 0
    assert "Warning: could not download todo.md: invalid content" in run.err
    assert path.read_bytes() == b"local text\n"


def test_a_body_cut_short_leaves_the_local_file_exactly_as_before(gh_home, github):
    path = write_note(gh_home, "todo.md", "local v1\n", mode=0o640)
    github.seed("todo.md", random.Random(7).randbytes(100_000))  # gzip cannot shrink it
    github.fail("GET", "todo.md", cut=True)

    run = vesk(gh_home, "todo")

    assert run.status == 0
    assert "Warning: could not download todo.md" in run.err
    assert path.read_bytes() == b"local v1\n"
    assert mode_of(path) == 0o640
    assert sorted(p.name for p in data_dir(gh_home).iterdir()) == ["todo.md", "vesk.conf"]


@pytest.mark.parametrize("name", ["todo.md", "projects/todo.md"])
def test_a_note_gone_from_github_is_moved_to_the_trash_and_a_new_note_opens(gh_home, github, name):
    seen_then_deleted(gh_home, github, name, b"only here\n")

    run = vesk(gh_home, name, editor_script="append.sh")

    assert run.status == 0
    trashed = trash_dir(gh_home) / name
    assert trashed.read_bytes() == b"only here\n"
    assert (f"Warning: {name} is not in the remote store; the local copy was moved to {trashed}"
            in run.err)
    assert note_path(gh_home, name).read_bytes() == ADDED  # the editor got a new, empty note
    assert github.read(name) == ADDED


def seen_then_deleted(home, github, name, content):
    """A note that this machine had in common with the store, then deleted elsewhere."""
    github.seed(name, content)
    assert vesk(home, name).status == 0
    with github._lock:
        del github.files[name]


def test_a_note_never_uploaded_is_kept_opened_and_uploaded(gh_home, github):
    write_note(gh_home, "todo.md", "made offline\n")

    run = vesk(gh_home, "todo", editor_script="append.sh")

    assert (run.status, run.out, run.err) == (0, "", "")
    assert not trash_dir(gh_home).exists()
    assert github.read("todo.md") == b"made offline\n" + ADDED


def test_trashing_again_keeps_the_older_trash_copy(gh_home, github):
    older = write_note(gh_home, ".trash/todo.md", "trashed before\n")
    seen_then_deleted(gh_home, github, "todo.md", b"trashed now\n")

    run = vesk(gh_home, "todo")

    assert run.status == 0
    assert older.read_bytes() == b"trashed before\n"
    copies = {p.name: p.read_bytes() for p in trash_dir(gh_home).iterdir()}
    assert len(copies) == 2 and sorted(copies.values()) == [b"trashed before\n", b"trashed now\n"]
    [newer] = [name for name, data in copies.items() if data == b"trashed now\n"]
    assert f"the local copy was moved to {trash_dir(gh_home) / newer}" in run.err
    assert not note_path(gh_home, "todo.md").exists()


def test_a_note_missing_on_both_sides_changes_nothing(gh_home, github):
    run = vesk(gh_home, "todo")

    assert (run.status, run.out, run.err) == (0, "", "")
    assert not note_path(gh_home, "todo.md").exists()
    assert not trash_dir(gh_home).exists()


@pytest.mark.parametrize("reachable", [True, False], ids=["answered-404", "refused"])
def test_pull_creates_the_notes_directory_with_mode_0700_even_when_it_fails(
        home, github, known_umask, reachable):
    write_config(home, github.config_text(api_url=None if reachable else refused_api_url()))

    run = vesk(home, "sub/deeper/x")

    assert run.status == 0
    for directory in ("sub", "sub/deeper"):
        assert mode_of(data_dir(home) / directory) == 0o700


# ---- the editor -----------------------------------------------------------------------------------

@pytest.mark.parametrize("script, pushed", [
    ("noop.sh", False),
    ("delete.sh", False),
    ("append.sh", True),
    ("fail_after_save.sh", True),
])
def test_only_a_saved_change_is_pushed(gh_home, github, script, pushed):
    github.seed("todo.md", "remote\n")

    run = vesk(gh_home, "todo", editor_script=script)

    assert (run.status, run.err) == (0, "")
    if pushed:
        assert [r.method for r in write_requests(github)] == ["PUT"]
        assert github.read("todo.md") == b"remote\n" + ADDED
    else:
        assert write_requests(github) == []
        assert github.read("todo.md") == b"remote\n"


def test_the_editor_gets_the_full_path_of_the_note_as_its_only_argument(gh_home, github, tmp_path):
    record = tmp_path / "arguments"

    vesk(gh_home, "todo", editor_script="record.sh", VESK_TEST_RECORD=str(record))

    assert record.read_text() == f"{note_path(gh_home, 'todo.md')}\n"


def test_the_notes_directory_exists_with_mode_0700_when_the_editor_starts(gh_home, github, tmp_path):
    record = tmp_path / "parent"

    vesk(gh_home, "projects/2024/plan", editor_script="record_parent.sh",
         VESK_TEST_RECORD=str(record))

    assert record.read_text().startswith("drwx------ ")


def unstartable_editor(kind, tmp_path):
    """An EDITOR value that cannot be started, and the reason vesk gives."""
    if kind == "not on PATH":
        return "vesk-test-no-such-editor", "No such file or directory"
    if kind == "missing path":
        return str(tmp_path / "no" / "editor"), "No such file or directory"
    if kind == "directory":
        return str(tmp_path), "Permission denied"
    script = tmp_path / "not-executable.sh"
    script.write_text("#!/bin/sh\nprintf '%s\\n' 'added by the editor' >>\"$1\"\n")
    script.chmod(0o644)
    return str(script), "Permission denied"


@pytest.mark.parametrize("kind", ["not on PATH", "missing path", "directory", "not executable"])
def test_an_editor_that_cannot_be_started_is_an_error_and_uploads_nothing(gh_home, github,
                                                                           tmp_path, kind):
    github.seed("todo.md", "remote\n")
    assert vesk(gh_home, "todo").status == 0  # in step with the store
    path = write_note(gh_home, "todo.md", "remote\nchanged offline\n")  # not uploaded yet
    github.clear_log()
    program, reason = unstartable_editor(kind, tmp_path)

    run = run_vesk(gh_home, "todo", EDITOR=program)

    assert (run.status, run.out) == (1, "")
    assert run.err == f"Error: could not start the editor {program}: {reason}\n"
    assert write_requests(github) == []  # a change the user did not get to look at stays local
    assert github.read("todo.md") == b"remote\n"
    assert path.read_bytes() == b"remote\nchanged offline\n"


def test_a_failed_push_is_reported_and_the_change_stays_in_the_local_file(gh_home, github):
    github.seed("todo.md", "remote\n")
    github.fail("PUT", "todo.md", status=500)

    run = vesk(gh_home, "todo", editor_script="append.sh")

    assert run.status == 1
    path = note_path(gh_home, "todo.md")
    assert (f"Error: could not upload todo.md: HTTP 500 (Server Error); the change stays in {path}"
            in run.err)
    assert path.read_bytes() == b"remote\n" + ADDED
    assert github.read("todo.md") == b"remote\n"


# ---- the request time limit -----------------------------------------------------------------------

def test_a_request_that_hangs_is_given_up_after_the_time_limit(gh_home, github):
    path = write_note(gh_home, "todo.md", "local\n")
    github.seed("todo.md", "remote\n")
    github.fail("GET", "todo.md", delay=35)

    start = time.monotonic()
    run = vesk(gh_home, "todo", timeout=60)
    elapsed = time.monotonic() - start

    assert run.status == 0
    assert "Warning: could not download todo.md: timed out" in run.err
    assert path.read_bytes() == b"local\n"
    assert 25 < elapsed < 40
