"""Deleting and renaming notes kept in a WebDAV folder: both places change together, and when the
server refuses, the local file stays where it was."""

import stat

import pytest

from conftest import data_dir, run_vesk
from webdav_servers import (apache, apache_server, configure, fake, umask,  # noqa: F401
                            unreachable_url)


def failing_server(kind, apache, fake, home, name, content):
    """Settings under which every change fails one way, the store holding `content` as the note
    `name`: (url, password or None, reason)."""
    if kind == "wrong password":
        return apache.url, "wrong", \
            f"HTTP 401: check vesk_USER and vesk_PASS in {data_dir(home) / 'vesk.conf'}"
    if kind == "server error":
        fake.on("GET", f"/dav/notes/{name}", 200, content)
        for method in ("DELETE", "MOVE"):
            fake.default(method, 500, "boom")
        return fake.url, None, "HTTP 500"
    url = unreachable_url()
    return url, None, f"could not connect to {url[len('http://'):].split('/')[0]}"


FAILURES = ["wrong password", "server error", "down"]


def settings(home, url, password):
    configure(home, url, **({"password": password} if password else {}))


@pytest.mark.parametrize("typed, stored", [("x", "x.md"), ("my note", "my note.md"),
                                           ("sub/ü", "sub/ü.md")])
def test_delete_removes_the_note_on_the_server_and_locally(apache, home, typed, stored):
    apache.put(stored, "same\n")
    apache.put("other.md", "other\n")
    configure(home, apache.url)
    local = data_dir(home) / stored
    local.parent.mkdir(parents=True, exist_ok=True)
    local.write_text("same\n")
    run = run_vesk(home, "-d", typed, input="y\n")
    assert (run.status, run.out, run.err) == (0, f"Delete '{stored}'? [y/N] Deleted.\n", "")
    assert apache.files() == {"other.md": b"other\n"}
    assert not local.exists()


def test_delete_of_a_note_the_server_does_not_have_still_removes_the_local_file(apache, home):
    configure(home, apache.url)
    (data_dir(home) / "x.md").write_text("local\n")
    run = run_vesk(home, "-d", "x", input="y\n")
    assert (run.status, run.out, run.err) == (0, "Delete 'x.md'? [y/N] Deleted.\n", "")
    assert not (data_dir(home) / "x.md").exists()


@pytest.mark.parametrize("kind", FAILURES)
def test_a_failed_remote_delete_keeps_the_local_file(apache, fake, home, kind):
    url, password, reason = failing_server(kind, apache, fake, home, "x.md", "local\n")
    apache.put("x.md", "local\n")
    settings(home, url, password)
    local = data_dir(home) / "x.md"
    local.write_text("local\n")
    run = run_vesk(home, "-d", "x", input="y\n")
    assert run.status == 1
    assert run.out == "Delete 'x.md'? [y/N] "
    assert run.err == f"Error: could not delete x.md: {reason}; the local file was kept\n"
    assert local.read_bytes() == b"local\n"
    assert apache.files() == {"x.md": b"local\n"}


def test_rename_moves_the_note_on_the_server_and_locally(apache, home):
    apache.put("a b.md", "content\n")
    configure(home, apache.url)
    (data_dir(home) / "a b.md").write_text("content\n")
    run = run_vesk(home, "-r", "a b", "c;d")
    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    assert apache.files() == {"c;d.md": b"content\n"}
    assert not (data_dir(home) / "a b.md").exists()
    assert (data_dir(home) / "c;d.md").read_bytes() == b"content\n"


def test_rename_into_a_remote_sub_folder_creates_the_local_one(apache, home, umask):
    apache.put("a.md", "content\n")
    apache.mkdir("sub/deep")
    configure(home, apache.url)
    (data_dir(home) / "a.md").write_text("content\n")
    run = run_vesk(home, "-r", "a", "sub/deep/b")
    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    assert apache.files() == {"sub/deep/b.md": b"content\n"}
    assert (data_dir(home) / "sub/deep/b.md").read_bytes() == b"content\n"
    assert stat.S_IMODE((data_dir(home) / "sub").stat().st_mode) == 0o700


def test_rename_onto_an_existing_remote_note_is_refused_and_nothing_moves(apache, home):
    apache.put("a.md", "a\n")
    apache.put("b.md", "b\n")
    configure(home, apache.url)
    (data_dir(home) / "a.md").write_text("a\n")
    (data_dir(home) / "b.md").write_text("b\n")
    run = run_vesk(home, "-r", "a", "b")
    assert (run.status, run.out) == (1, "")
    assert run.err == "Error: could not rename a.md to b.md: b.md already exists\n"
    assert apache.files() == {"a.md": b"a\n", "b.md": b"b\n"}
    assert (data_dir(home) / "a.md").read_bytes() == b"a\n"
    assert (data_dir(home) / "b.md").read_bytes() == b"b\n"


def test_rename_into_folders_the_server_lacks_creates_them_first(apache, home):
    # Without them mod_dav_fs answers the MOVE with 500 (its rename fails with ENOENT).
    apache.put("ideas.md", "a\n")
    configure(home, apache.url)
    (data_dir(home) / "ideas.md").write_text("a\n")
    run = run_vesk(home, "-r", "ideas", "archive/2024/ideas-2024")
    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    assert apache.files() == {"archive/2024/ideas-2024.md": b"a\n"}
    assert (data_dir(home) / "archive/2024/ideas-2024.md").read_bytes() == b"a\n"


@pytest.mark.parametrize("kind", FAILURES)
def test_a_failed_remote_rename_leaves_the_local_file(apache, fake, home, kind):
    url, password, reason = failing_server(kind, apache, fake, home, "a.md", "a\n")
    apache.put("a.md", "a\n")
    settings(home, url, password)
    (data_dir(home) / "a.md").write_text("a\n")
    run = run_vesk(home, "-r", "a", "b")
    assert (run.status, run.out) == (1, "")
    assert run.err == f"Error: could not rename a.md to b.md: {reason}; the local file was not moved\n"
    assert (data_dir(home) / "a.md").read_bytes() == b"a\n"
    assert not (data_dir(home) / "b.md").exists()
    assert apache.files() == {"a.md": b"a\n"}
