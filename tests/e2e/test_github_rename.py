"""`vesk -r OLD NEW` against GitHub: the new name is pushed before the old one is deleted, and the
note's content survives every case. Failures of the remote steps are in the fault table
(test_github_faults.py)."""

import base64

import pytest

from github_fixture import (gh_home, github, known_umask, mode_of, note_path, utc_now,  # noqa: F401
                            check_update_message, vesk, write_note, write_requests)
from conftest import data_dir


def test_rename_checks_both_names_then_pushes_the_new_and_deletes_the_old(gh_home, github):
    old_sha = github.seed("a.md", "remote a\n")
    assert vesk(gh_home, "a").status == 0  # in step with the store
    write_note(gh_home, "a.md", "local a, edited offline\n")
    github.clear_log()
    new_local = note_path(gh_home, "b.md")
    b_seen = []
    github.on_request = lambda request: b_seen.append(new_local.exists())

    before = utc_now()
    run = vesk(gh_home, "-r", "a", "b")
    after = utc_now()

    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    a, b = github.note_url_path("a.md"), github.note_url_path("b.md")
    assert github.wire() == [f"GET {b}", f"GET {a}", f"PUT {b}", f"DELETE {a}"]
    assert b_seen == [False] * 4  # pushed from memory, no temporary local b.md
    assert github.connection_ids() == {1}

    put, delete = github.requests[2], github.requests[3]
    assert list(put.json()) == ["content", "message"]
    assert base64.b64decode(put.json()["content"]) == b"local a, edited offline\n"
    check_update_message(put.json()["message"], "b.md", before, after)
    assert delete.body == b'{"message":"vesk: delete a.md","sha":"%s"}' % old_sha.encode()

    assert github.read("b.md") == b"local a, edited offline\n" and github.read("a.md") is None
    assert new_local.read_bytes() == b"local a, edited offline\n"
    assert not note_path(gh_home, "a.md").exists()


def test_rename_onto_an_existing_note_changes_nothing(gh_home, github):
    github.seed("a.md", "note a\n")
    github.seed("b.md", "note b\n")
    write_note(gh_home, "a.md", "note a\n")

    run = vesk(gh_home, "-r", "a", "b")

    assert (run.status, run.out) == (1, "")
    assert run.err == "Error: could not rename a.md to b.md: b.md already exists\n"
    assert write_requests(github) == []
    assert github.read("b.md") == b"note b\n" and github.read("a.md") == b"note a\n"
    assert note_path(gh_home, "a.md").read_bytes() == b"note a\n"
    assert not note_path(gh_home, "b.md").exists()


@pytest.mark.parametrize(
    "old, new", [("a", "a.md"), ("a.md", "a"), ("a", "a"), ("/a", "a"), ("./a", "a")])
def test_rename_to_the_same_note_changes_nothing(gh_home, github, old, new):
    github.seed("a.md", "note a\n")
    write_note(gh_home, "a.md", "note a\n")

    run = vesk(gh_home, "-r", old, new)

    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    assert write_requests(github) == []
    assert github.read("a.md") == b"note a\n"
    assert note_path(gh_home, "a.md").read_bytes() == b"note a\n"


def test_rename_without_a_local_copy_takes_the_content_from_github(gh_home, github):
    github.seed("a.md", "only on github\n")

    run = vesk(gh_home, "-r", "a", "b")

    assert run.status == 0, run.err
    assert github.read("b.md") == b"only on github\n"
    assert github.read("a.md") is None
    put = [r for r in github.requests if r.method == "PUT"][0]
    assert base64.b64decode(put.json()["content"]) == b"only on github\n"


def test_rename_into_a_missing_local_subdirectory_creates_it(gh_home, github):
    github.seed("a.md", "note a\n")
    write_note(gh_home, "a.md", "note a\n")

    run = vesk(gh_home, "-r", "a", "archive/2024/b")

    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    assert github.read("archive/2024/b.md") == b"note a\n" and github.read("a.md") is None
    assert write_requests(github)[0].raw_path == github.note_url_path("archive%2F2024%2Fb.md")
    assert note_path(gh_home, "archive/2024/b.md").read_bytes() == b"note a\n"
    assert mode_of(data_dir(gh_home) / "archive") == 0o700
    assert mode_of(data_dir(gh_home) / "archive/2024") == 0o700
    assert not note_path(gh_home, "a.md").exists()
