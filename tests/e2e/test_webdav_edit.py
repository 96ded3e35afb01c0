"""Editing a note kept in a WebDAV folder: the pull before the editor, the upload after it, what
lands on the server's disk, and what happens to the local file when the server says no."""

import gzip
import os
import stat

import pytest

from conftest import data_dir, editor, run_vesk
from webdav_servers import (apache, apache_server, configure, fake, umask,  # noqa: F401
                            unreachable_url)

ADDED = b"added by the editor\n"


def edit(home, name, script="noop.sh", **env):
    return run_vesk(home, name, EDITOR=editor(script), **env)


def local_names(home):
    return sorted(str(p.relative_to(data_dir(home))) for p in data_dir(home).rglob("*"))


@pytest.mark.parametrize("script", ["append.sh", "fail_after_save.sh"])
def test_a_new_note_is_uploaded_after_the_editor(apache, home, script):
    configure(home, apache.url)
    run = edit(home, "todo", script)
    assert (run.status, run.out, run.err) == (0, "", "")
    assert apache.files() == {"todo.md": ADDED}
    assert (data_dir(home) / "todo.md").read_bytes() == ADDED


def test_the_remote_copy_replaces_a_stale_local_one_before_the_editor(apache, home):
    apache.put("todo.md", "stale\n")
    configure(home, apache.url)
    assert edit(home, "todo").status == 0  # in step with the store: the local copy is "stale"
    apache.put("todo.md", "remote\n")  # changed elsewhere since
    run = edit(home, "todo", "append.sh")
    assert (run.status, run.err) == (0, "")
    assert apache.files() == {"todo.md": b"remote\n" + ADDED}
    assert (data_dir(home) / "todo.md").read_bytes() == b"remote\n" + ADDED
    assert not (data_dir(home) / ".trash").exists()


def test_a_local_copy_that_differs_without_a_record_is_kept_in_the_trash(apache, home):
    # No record says what the two copies had in common: both versions are kept.
    apache.put("todo.md", "remote\n")
    configure(home, apache.url)
    (data_dir(home) / "todo.md").write_text("mine\n")
    run = edit(home, "todo", "append.sh")
    trashed = data_dir(home) / ".trash" / "todo.md"
    assert (run.status, run.out) == (0, "")
    # Said before the editor and once more after it, where the user sees it.
    assert run.err == (f"Warning: todo.md changed both here and in the remote store; your "
                       f"version was moved to {trashed}\n") * 2
    assert trashed.read_bytes() == b"mine\n"
    assert apache.files() == {"todo.md": b"remote\n" + ADDED}
    assert (data_dir(home) / "todo.md").read_bytes() == b"remote\n" + ADDED


def test_an_unchanged_note_is_not_uploaded(apache, home):
    apache.put("todo.md", "stale\n")
    configure(home, apache.url)
    assert edit(home, "todo").status == 0  # in step with the store
    # Changed elsewhere: the pull changes the local file, the editor does not.
    remote = apache.put("todo.md", "remote\n")
    os.utime(remote, (1_000_000, 1_000_000))
    run = edit(home, "todo")
    assert (run.status, run.out, run.err) == (0, "", "")
    assert (data_dir(home) / "todo.md").read_bytes() == b"remote\n"
    assert remote.stat().st_mtime == 1_000_000


def test_an_empty_note_is_uploaded_as_an_empty_file(apache, home):
    configure(home, apache.url)
    run = run_vesk(home, "empty", EDITOR="/usr/bin/touch")
    assert run.status == 0, run.err
    assert apache.files() == {"empty.md": b""}


# Typed name -> the file that must appear in the server's notes folder.
ODD_NAMES = [
    ("my note", "my note.md"),
    ("x;y,z", "x;y,z.md"),
    ("a?b", "a?b.md"),
    ("a#b", "a#b.md"),
    ("100%", "100%.md"),
    ("ü", "ü.md"),
    ("a+b=c@d$e&f:g~h", "a+b=c@d$e&f:g~h.md"),
    ("//lead/b c", "lead/b c.md"),
]


@pytest.mark.parametrize("typed, stored", ODD_NAMES)
def test_odd_names_reach_the_server_and_come_back(apache, tmp_path, typed, stored):
    if "/" in stored:
        apache.mkdir(stored.rsplit("/", 1)[0])
    writer, reader = tmp_path / "writer", tmp_path / "reader"
    for home in (writer, reader):
        home.mkdir()
        configure(home, apache.url)
    run = edit(writer, typed, "append.sh")
    assert run.status == 0, run.err
    assert apache.files() == {stored: ADDED}

    run = edit(reader, typed)
    assert run.status == 0, run.err
    assert (data_dir(reader) / stored).read_bytes() == ADDED


def test_a_note_in_a_sub_folder_creates_the_remote_folder(apache, home):
    configure(home, apache.url)
    run = edit(home, "sub/x", "append.sh")
    assert run.status == 0, run.err
    assert apache.files() == {"sub/x.md": ADDED}
    assert (apache.notes / "sub").is_dir()


def test_the_local_sub_folder_exists_with_mode_0700_when_the_editor_starts(apache, home, tmp_path,
                                                                           umask):
    configure(home, apache.url)
    record = tmp_path / "parent"
    run = edit(home, "sub/deeper/x", "record_parent.sh", VESK_TEST_RECORD=str(record))
    assert run.status == 0, run.err
    assert record.read_text().startswith("drwx------")
    assert stat.S_IMODE((data_dir(home) / "sub").stat().st_mode) == 0o700


def test_a_new_file_gets_mode_0666_less_the_umask_and_an_existing_one_keeps_its_mode(apache, home,
                                                                                    umask):
    apache.put("new.md", "n\n")
    apache.put("old.md", "stale\n")
    configure(home, apache.url)
    assert edit(home, "old").status == 0  # in step with the store
    old = data_dir(home) / "old.md"
    old.chmod(0o600)
    apache.put("old.md", "fresh\n")
    assert edit(home, "new").status == 0
    run = edit(home, "old")
    assert (run.status, run.err) == (0, "")
    assert stat.S_IMODE((data_dir(home) / "new.md").stat().st_mode) == 0o664
    assert old.read_bytes() == b"fresh\n"
    assert stat.S_IMODE(old.stat().st_mode) == 0o600


def test_a_pull_through_a_symbolic_link_replaces_the_target_and_keeps_the_link(apache, home):
    apache.put("todo.md", "stale\n")
    configure(home, apache.url)
    target = home / "elsewhere.md"
    target.write_text("stale\n")
    link = data_dir(home) / "todo.md"
    link.symlink_to(target)
    assert edit(home, "todo").status == 0  # in step with the store
    apache.put("todo.md", "fresh\n")
    run = edit(home, "todo")
    assert (run.status, run.err) == (0, "")
    assert link.is_symlink()
    assert target.read_bytes() == b"fresh\n"


@pytest.mark.parametrize("body, headers, content", [
    (b"", {}, b""),
    (gzip.compress(b"packed\n"), {"Content-Encoding": "gzip"}, b"packed\n"),
], ids=["empty", "gzip"])
def test_a_pulled_body_replaces_the_local_copy(fake, home, body, headers, content):
    fake.on("GET", "/dav/notes/todo.md", 200, "old\n")
    configure(home, fake.url)
    assert edit(home, "todo").status == 0  # in step with the store: the local copy is "old"
    fake.on("GET", "/dav/notes/todo.md", 200, body, headers)
    run = edit(home, "todo")
    assert (run.status, run.err) == (0, "")
    assert (data_dir(home) / "todo.md").read_bytes() == content


def test_an_editor_that_cannot_be_started_is_an_error_and_uploads_nothing(fake, home):
    fake.on("GET", "/dav/notes/todo.md", 200, "remote\n")
    configure(home, fake.url)
    assert edit(home, "todo").status == 0  # in step with the store
    local = data_dir(home) / "todo.md"
    local.write_text("remote\nchanged offline\n")  # not uploaded yet
    run = run_vesk(home, "todo", EDITOR="vesk-test-no-such-editor")
    assert (run.status, run.out) == (1, "")
    assert run.err == ("Error: could not start the editor vesk-test-no-such-editor: "
                       "No such file or directory\n")
    assert [method for method, _ in fake.calls()] == ["GET", "GET"]  # the two pulls, no upload
    assert local.read_bytes() == b"remote\nchanged offline\n"


def failing_server(kind, apache, fake):
    """Settings that make every request fail in one way: (url, password, reason in the message)."""
    if kind == "wrong password":
        return apache.url, "wrong", "HTTP 401: check vesk_USER and vesk_PASS in "
    if kind == "server error":
        fake.default("GET", 500, "boom")
        fake.default("PUT", 500, "boom")
        return fake.url, None, "HTTP 500"
    if kind == "207 instead of 200":
        fake.default("GET", 207, "<x/>")
        return fake.url, None, "HTTP 207"
    return unreachable_url(), None, "could not connect"


KINDS = ["wrong password", "server error", "down"]


@pytest.mark.parametrize("kind", KINDS + ["207 instead of 200"])
def test_a_failed_pull_keeps_the_local_copy_with_a_warning(apache, fake, home, kind):
    url, password, reason = failing_server(kind, apache, fake)
    configure(home, url, **({"password": password} if password else {}))
    local = data_dir(home) / "todo.md"
    local.write_text("mine\n")
    run = edit(home, "todo")
    assert run.status == 0
    assert run.err.startswith("Warning: could not download todo.md: ")
    assert reason in run.err and "editing the local copy" in run.err
    assert local.read_bytes() == b"mine\n"


@pytest.mark.parametrize("kind", KINDS)
def test_a_failed_upload_is_an_error_and_the_change_stays_local(apache, fake, home, kind):
    url, password, reason = failing_server(kind, apache, fake)
    configure(home, url, **({"password": password} if password else {}))
    local = data_dir(home) / "todo.md"
    local.write_text("mine\n")
    run = edit(home, "todo", "append.sh")
    assert run.status == 1
    assert f"Error: could not upload todo.md: {reason}" in run.err
    assert f"; the change stays in {local}" in run.err
    assert local.read_bytes() == b"mine\n" + ADDED
    if kind == "wrong password":
        assert apache.files() == {}


def test_a_body_that_breaks_off_leaves_the_local_file_exactly_as_it_was(fake, home):
    fake.on("GET", "/dav/notes/todo.md", 200, b"new content " * 1000, cut=5000)
    configure(home, fake.url)
    local = data_dir(home) / "todo.md"
    local.write_text("mine\n")
    local.chmod(0o640)
    run = edit(home, "todo")
    assert run.status == 0
    assert "Warning: could not download todo.md: connection broke off" in run.err
    assert local.read_bytes() == b"mine\n"
    assert stat.S_IMODE(local.stat().st_mode) == 0o640
    assert local_names(home) == ["todo.md", "vesk.conf"]


def test_a_body_that_breaks_off_creates_no_note_where_there_was_none(fake, home):
    fake.on("GET", "/dav/notes/todo.md", 200, b"new content " * 1000, cut=5000)
    configure(home, fake.url)
    run = edit(home, "todo")
    assert "could not download todo.md" in run.err
    assert local_names(home) == ["vesk.conf"]


@pytest.mark.parametrize("name, note", [("todo", "todo.md"), ("sub/x", "sub/x.md")])
def test_a_note_missing_remotely_moves_the_local_copy_to_the_trash(apache, home, name, note):
    configure(home, apache.url)
    local = data_dir(home) / note
    trashed = data_dir(home) / ".trash" / note
    for content in ("first\n", "second\n"):
        # In step with the store, then deleted there.
        apache.put(note, content)
        assert edit(home, name).status == 0
        (apache.notes / note).unlink()
        run = edit(home, name)
        assert run.status == 0
        if content == "first\n":
            assert run.err == (f"Warning: {note} is not in the remote store; "
                               f"the local copy was moved to {trashed}\n")
            assert trashed.read_bytes() == b"first\n"
        assert not local.exists()
        assert apache.files() == {}
    # A second copy never overwrites the first.
    contents = sorted(p.read_bytes() for p in (data_dir(home) / ".trash").rglob("*") if p.is_file())
    assert contents == [b"first\n", b"second\n"]


def test_a_note_made_here_and_missing_remotely_is_kept_and_uploaded(apache, home):
    configure(home, apache.url)
    (data_dir(home) / "todo.md").write_text("made here\n")
    run = edit(home, "todo")
    assert (run.status, run.err) == (0, "")
    assert apache.files() == {"todo.md": b"made here\n"}
    assert not (data_dir(home) / ".trash").exists()
