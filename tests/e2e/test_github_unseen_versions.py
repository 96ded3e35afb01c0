"""No GitHub change replaces or removes a version this machine has not seen. With no record entry
(a new machine, a failed pull), edit, push, delete and rename go ahead only where the repository
holds the local content (then only recorded, deleted, renamed) or nothing; a rename whose old note
changed elsewhere writes nothing."""

import pytest

from github_fixture import (gh_home, github, known_umask, note_path, vesk,  # noqa: F401
                            write_note, write_requests)

ADDED = b"added by the editor\n"
LOCAL = b"local\n"
ELSEWHERE = b"changed elsewhere\n"

COMMANDS = {
    "edit after a failed pull": dict(args=("a",), editor_script="append.sh"),
    "push": dict(args=("-p",)),
    "delete": dict(args=("-d", "a"), input="y\n"),
    "rename": dict(args=("-r", "a", "b")),
}
REFUSED = {
    "edit after a failed pull": "Error: could not upload a.md: the remote store holds another "
                                "version; your version stays in {path}; vesk -s keeps both versions",
    "push": "Error: could not upload a.md: the remote store holds another version; vesk -s keeps "
            "both versions",
    "delete": "Error: could not delete a.md: the remote store holds another version; vesk a.md "
              "shows it",
    "rename": "Error: could not rename a.md to b.md: the remote store holds another version; "
              "vesk a.md shows it",
}


@pytest.mark.parametrize("command", list(COMMANDS))
def test_without_a_record_another_version_in_the_store_is_never_replaced(gh_home, github, command):
    github.seed("a.md", ELSEWHERE)
    path = write_note(gh_home, "a.md", LOCAL)
    if command.startswith("edit"):
        github.fail("GET", "a.md", status=500)  # the pull fails: nothing of the store was seen
    how = COMMANDS[command]

    run = vesk(gh_home, *how["args"], editor_script=how.get("editor_script", "noop.sh"),
               input=how.get("input", b""))

    assert run.status == 1
    assert REFUSED[command].format(path=path) in run.err.splitlines()
    assert write_requests(github) == []
    assert github.read("a.md") == ELSEWHERE and github.read("b.md") is None
    assert path.read_bytes() == LOCAL + (ADDED if command.startswith("edit") else b"")
    assert not note_path(gh_home, "b.md").exists()


@pytest.mark.parametrize("command", ["push", "delete", "rename"])
def test_without_a_record_the_same_content_in_the_store_goes_ahead(gh_home, github, command):
    github.seed("a.md", LOCAL)
    write_note(gh_home, "a.md", LOCAL)
    how = COMMANDS[command]

    run = vesk(gh_home, *how["args"], input=how.get("input", b""))

    assert (run.status, run.err) == (0, "")
    if command == "push":
        assert write_requests(github) == []  # the store holds it already: only recorded
        github.clear_log()
        assert vesk(gh_home, "-p").status == 0
        assert github.sent(path="a.md") == []  # in step now, so not even looked at
    elif command == "delete":
        assert github.read("a.md") is None and not note_path(gh_home, "a.md").exists()
    else:
        assert github.read("a.md") is None and github.read("b.md") == LOCAL
        assert note_path(gh_home, "b.md").read_bytes() == LOCAL


def in_step(home, github, name, content):
    github.seed(name, content)
    assert vesk(home, name.removesuffix(".md")).status == 0
    github.clear_log()


def test_a_rename_after_a_change_elsewhere_writes_nothing(gh_home, github):
    in_step(gh_home, github, "a.md", LOCAL)
    github.seed("a.md", ELSEWHERE)

    run = vesk(gh_home, "-r", "a", "b")

    assert (run.status, run.out) == (1, "")
    assert run.err == ("Error: could not rename a.md to b.md: it changed in the remote store "
                       "meanwhile; vesk a.md shows it\n")
    assert write_requests(github) == []
    assert github.read("a.md") == ELSEWHERE and github.read("b.md") is None
    assert note_path(gh_home, "a.md").read_bytes() == LOCAL
    assert not note_path(gh_home, "b.md").exists()


def test_a_rename_whose_old_note_changes_during_it_leaves_no_stray_copy(gh_home, github):
    in_step(gh_home, github, "a.md", LOCAL)

    def change_a_when_b_is_written(request):
        if request.method == "PUT" and request.path == "b.md":
            github.seed("a.md", ELSEWHERE)
    github.on_request = change_a_when_b_is_written

    run = vesk(gh_home, "-r", "a", "b")

    assert run.status == 1
    assert "it changed in the remote store meanwhile" in run.err
    assert [(r.method, r.path, r.status) for r in write_requests(github)] == [
        ("PUT", "b.md", 201), ("DELETE", "a.md", 409), ("DELETE", "b.md", 200)]
    assert github.read("a.md") == ELSEWHERE and github.read("b.md") is None
    assert note_path(gh_home, "a.md").read_bytes() == LOCAL
    assert not note_path(gh_home, "b.md").exists()


def test_a_renamed_note_is_recorded_with_the_content_uploaded(gh_home, github):
    in_step(gh_home, github, "a.md", LOCAL)
    write_note(gh_home, "a.md", LOCAL + b"changed here\n")

    assert vesk(gh_home, "-r", "a", "b").status == 0
    github.clear_log()
    run = vesk(gh_home, "-p")

    # the new name's base is what the rename uploaded, so nothing is left to push
    assert (run.status, run.err) == (0, "")
    assert write_requests(github) == []
    assert github.read("b.md") == LOCAL + b"changed here\n"
