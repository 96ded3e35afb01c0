"""`vesk -d NOTE` against GitHub: the question, the answers that confirm, and the requests sent.
Failures of the remote delete are in the fault table (test_github_faults.py)."""

import pytest

from fake_github import REPOSITORY
from github_fixture import gh_home, github, known_umask, note_path, vesk, write_note  # noqa: F401

PROMPT = "Delete 'todo.md'? [y/N] "


@pytest.mark.parametrize("answer, confirmed", [
    ("y\n", True),
    ("Y\n", True),
    (" y\n", True),
    ("y more words\n", True),
    ("y", True),
    ("yes\n", False),
    ("n\n", False),
    ("\n", False),
    ("   \n", False),
    ("", False),
    ("\ny\n", False),
])
def test_delete_asks_and_only_a_y_deletes(gh_home, github, answer, confirmed):
    sha = github.seed("todo.md", "remote\n")
    local = write_note(gh_home, "todo.md", "remote\n")

    run = vesk(gh_home, "-d", "todo", input=answer)

    assert (run.status, run.err) == (0, "")
    if confirmed:
        assert run.out == PROMPT + "Deleted.\n"
        assert not local.exists()
        assert github.read("todo.md") is None
        note = github.note_url_path("todo.md")
        assert github.wire() == [f"GET {note}", f"DELETE {note}"]
        assert github.requests[1].body == b'{"message":"vesk: delete todo.md","sha":"%s"}' % sha.encode()
        assert [c.message for c in github.commits] == ["vesk: delete todo.md"]
        assert github.connection_ids() == {1}
    else:
        assert run.out == PROMPT
        assert local.read_bytes() == b"remote\n"
        assert github.read("todo.md") == b"remote\n"
        assert github.requests == []


def test_delete_of_a_note_without_a_local_file_says_not_found_and_sends_nothing(gh_home, github):
    github.seed("todo.md", "remote\n")

    run = vesk(gh_home, "-d", "todo", input="y\n")

    assert (run.status, run.out, run.err) == (1, "", "Error: not found\n")
    assert github.requests == []
    assert github.read("todo.md") == b"remote\n"


def test_delete_of_a_note_that_only_exists_locally_removes_it(gh_home, github):
    local = write_note(gh_home, "todo.md", "never pushed\n")

    run = vesk(gh_home, "-d", "todo", input="y\n")

    assert (run.status, run.out, run.err) == (0, PROMPT + "Deleted.\n", "")
    assert not local.exists()
    # the lookup's 404 counts once the repository itself answers
    assert [(r.method, r.path) for r in github.requests] == [("GET", "todo.md"),
                                                             ("GET", REPOSITORY)]


def test_delete_of_a_note_in_a_subdirectory(gh_home, github):
    github.seed("sub/a&b.md", "remote\n")
    local = write_note(gh_home, "sub/a&b.md", "remote\n")

    run = vesk(gh_home, "-d", "sub/a&b", input="y\n")

    assert (run.status, run.out) == (0, "Delete 'sub/a&b.md'? [y/N] Deleted.\n")
    assert not local.exists()
    assert github.read("sub/a&b.md") is None
    assert github.wire()[1] == f"DELETE {github.note_url_path('sub%2Fa&b.md')}"
    assert github.requests[1].body.startswith(b'{"message":"vesk: delete sub/a\\u0026b.md","sha":"')
