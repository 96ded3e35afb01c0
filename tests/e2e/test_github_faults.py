"""What each GitHub operation does when the request it depends on fails: one table of operation x
fault. In every row no note is lost, locally or on GitHub, and the user is told on standard error
(exit status 1 where the command failed). A few faults have a defined success meaning: a 404 on the
pull means the note is not in the store (the local copy goes to the trash), a 404 on the lookup of a
delete means there is nothing to delete remotely (both once the repository itself answers), and a
409 to a PUT or DELETE that sent a sha means the note changed in the store since vesk last saw it.
Other refusals are told in GitHub's own words; a lookup whose answer cannot be read stops the change
(nothing proves that the store holds the version vesk saw)."""

from dataclasses import dataclass
from typing import Optional

import pytest

from conftest import write_config
from fake_github import REPOSITORY, TREES
from github_fixture import (github, known_umask, note_path, refused_api_url, trash_dir,  # noqa: F401
                            vesk, write_note)

ADDED = b"added by the editor\n"

# How each fault is injected into the fake; "refused" points GIT_API at a port where nothing listens.
FAULTS = {
    "refused": None,
    "dropped": dict(drop=True, times=None),
    "401": dict(status=401),
    "404": dict(status=404),
    "409": dict(status=409),
    "422": dict(status=422),
    "500": dict(status=500),
    "cut short": dict(cut=True),
    "malformed JSON": dict(malformed=True),
    "error object with 200": dict(status=200, body={"message": "Not Found"}),
}

# The reason words the message should carry, where one reason follows from the fault.
REASONS = {
    "refused": "could not connect",
    "dropped": "connection broke off",
    "401": "HTTP 401 (Bad credentials): check GIT_TOKEN in ", "404": "HTTP 404 (Not Found)",
    "409": "HTTP 409 (Conflict)", "422": "HTTP 422 (Invalid request.)",
    "500": "HTTP 500 (Server Error)",
    "cut short": "connection broke off",
    "malformed JSON": "unexpected answer",
    "error object with 200": "unexpected answer",
}

# A PUT answered 409: the sha sent is no longer the note's, someone changed it meanwhile.
MOVED_ON = "it changed in the remote store meanwhile"

FAILED, TRASHED, DELETED = "failed", "trashed", "deleted"


@dataclass
class Row:
    operation: str  # pull, push, delete, rename, list
    fault: str
    method: Optional[str] = None  # the request that gets the fault
    path: Optional[str] = None
    after: int = 0  # matching requests let through before it
    outcome: str = FAILED
    reason: Optional[str] = "from the fault"  # None: not checked (the failure shows later)

    def id(self):
        target = f" on {self.method} {self.path or 'listing'}" if self.method else ""
        return f"{self.operation}: {self.fault}{target}{' (2nd)' if self.after else ''}"


TABLE = [
    # pull: vesk todo, the editor leaves the note alone
    Row("pull", "refused"),
    Row("pull", "dropped", "GET", "todo.md"),
    Row("pull", "401", "GET", "todo.md"),
    Row("pull", "404", "GET", "todo.md", outcome=TRASHED),
    Row("pull", "409", "GET", "todo.md"),
    Row("pull", "500", "GET", "todo.md"),
    Row("pull", "cut short", "GET", "todo.md"),
    Row("pull", "malformed JSON", "GET", "todo.md"),
    # push: vesk todo, the editor adds a line
    Row("push", "refused"),
    Row("push", "dropped", "PUT", "todo.md"),
    Row("push", "401", "PUT", "todo.md"),
    Row("push", "404", "PUT", "todo.md"),
    Row("push", "409", "PUT", "todo.md", reason=MOVED_ON),
    Row("push", "422", "PUT", "todo.md"),
    Row("push", "500", "PUT", "todo.md"),
    Row("push", "cut short", "PUT", "todo.md"),
    Row("push", "malformed JSON", "GET", "todo.md", after=1),  # the sha lookup
    # delete: vesk -d todo, answered y
    Row("delete", "refused"),
    Row("delete", "dropped", "DELETE", "todo.md"),
    Row("delete", "401", "GET", "todo.md"),
    Row("delete", "404", "GET", "todo.md", outcome=DELETED),
    Row("delete", "409", "DELETE", "todo.md", reason=MOVED_ON),
    Row("delete", "422", "DELETE", "todo.md"),
    Row("delete", "500", "DELETE", "todo.md"),
    Row("delete", "cut short", "DELETE", "todo.md"),
    Row("delete", "malformed JSON", "GET", "todo.md", reason=None),
    # rename: vesk -r a b
    Row("rename", "refused"),
    Row("rename", "dropped", "PUT", "b.md"),
    Row("rename", "401", "PUT", "b.md"),
    Row("rename", "404", "PUT", "b.md"),
    Row("rename", "409", "PUT", "b.md"),  # no sha was sent: GitHub's words, not "changed"
    Row("rename", "422", "PUT", "b.md"),
    Row("rename", "500", "PUT", "b.md"),
    Row("rename", "500", "DELETE", "a.md"),
    Row("rename", "cut short", "PUT", "b.md"),
    Row("rename", "malformed JSON", "GET", "a.md", reason=None),
    # list: vesk -s (a 409 that does not say the repository is empty stays a failure)
    Row("list", "refused"),
    Row("list", "dropped", "GET", TREES),
    Row("list", "401", "GET", TREES),
    Row("list", "404", "GET", TREES),
    Row("list", "409", "GET", TREES),
    Row("list", "500", "GET", TREES),
    Row("list", "cut short", "GET", TREES),
    Row("list", "malformed JSON", "GET", TREES),
    Row("list", "error object with 200", "GET", TREES),
]


def prepare(home, github, row):
    """Seeds both sides, points vesk at the fake (or at nothing), and injects the fault."""
    if row.operation == "rename":
        github.seed("a.md", "note a\n")
        write_note(home, "a.md", "note a\n")
    elif row.operation == "list":
        github.seed("one.md", "remote one\n")
        github.seed("two.md", "remote two\n")
        write_note(home, "one.md", "local one\n")
    else:
        github.seed("todo.md", "remote todo\n")
        if row.outcome == TRASHED:
            # In step with the store, then deleted there: the local copy goes to the trash.
            write_config(home, github.config_text())
            assert vesk(home, "todo").status == 0
        if row.operation in ("push", "delete"):
            # In step with the store first; then a change made here, which the edit uploads
            # (a delete removes the version seen, whatever the local file holds).
            write_config(home, github.config_text())
            assert vesk(home, "todo").status == 0
            github.clear_log()
        if row.outcome != TRASHED:
            write_note(home, "todo.md", "local todo\n")
    refused = row.fault == "refused"
    write_config(home, github.config_text(api_url=refused_api_url() if refused else None))
    if not refused:
        github.fail(row.method, row.path, after=row.after, **FAULTS[row.fault])


def command(row):
    return {
        "pull": dict(args=("todo",), editor_script="noop.sh"),
        "push": dict(args=("todo",), editor_script="append.sh"),
        "delete": dict(args=("-d", "todo"), input="y\n"),
        "rename": dict(args=("-r", "a", "b")),
        "list": dict(args=("-s",)),
    }[row.operation]


# The message that tells the user, per operation: (line start, line end or None).
MESSAGES = {
    "pull": ("Warning: could not download todo.md: ", None),
    "push": ("Error: could not upload todo.md: ", "; the change stays in {todo}"),
    "delete": ("Error: could not delete todo.md: ", "; the local file was kept"),
    "rename": ("Error: could not rename a.md to b.md: ", "; the local file was not moved"),
    "list": ("Error: could not list the remote notes: ", None),
}


@pytest.mark.parametrize("row", TABLE, ids=Row.id)
def test_a_failing_request_loses_no_note_and_tells_the_user(home, github, known_umask, row):
    prepare(home, github, row)
    how = command(row)

    run = vesk(home, *how["args"], editor_script=how.get("editor_script", "noop.sh"),
               input=how.get("input", b""))

    lines = run.err.splitlines()
    assert all(line.startswith(("Error: ", "Warning: ")) for line in lines), run.err
    todo = note_path(home, "todo.md")
    local = lambda name: (note_path(home, name).read_bytes()  # noqa: E731
                          if note_path(home, name).exists() else None)

    if row.outcome == FAILED:
        start, end = MESSAGES[row.operation]
        if row.operation == "push" and row.reason == MOVED_ON:
            end = "; your version stays in {todo}; vesk -s keeps both versions"
        elif row.operation == "delete" and row.reason == MOVED_ON:
            end = "; vesk todo.md shows it"
        [line] = [line for line in lines if line.startswith(start)]
        if end:
            assert line.endswith(end.format(todo=todo)), line
        if row.reason:
            reason = REASONS[row.fault] if row.reason == "from the fault" else row.reason
            assert reason in line, line

    if row.operation == "pull":
        assert run.status == 0 and run.out == ""
        assert github.read("todo.md") == b"remote todo\n"
        if row.outcome == TRASHED:
            assert (trash_dir(home) / "todo.md").read_bytes() == b"remote todo\n"
            assert "Warning: todo.md is not in the remote store" in run.err
            assert local("todo.md") is None
        else:
            assert local("todo.md") == b"local todo\n"

    elif row.operation == "push":
        assert run.out == ""
        assert local("todo.md") == b"local todo\n" + ADDED
        assert run.status == 1
            # a PUT whose answer broke off may have been carried out; either version is whole
        assert github.read("todo.md") in (b"remote todo\n", b"local todo\n" + ADDED)

    elif row.operation == "delete":
        prompt = "Delete 'todo.md'? [y/N] "
        if row.outcome == DELETED:
            assert (run.status, run.out) == (0, prompt + "Deleted.\n")
            assert local("todo.md") is None
        else:
            assert (run.status, run.out) == (1, prompt)
            assert local("todo.md") == b"local todo\n"
            assert github.read("todo.md") in (b"remote todo\n", None if row.fault == "cut short"
                                              else b"remote todo\n")

    elif row.operation == "rename":
        assert (run.status, run.out) == (1, "")
        assert local("a.md") == b"note a\n" and local("b.md") is None
        assert github.read("a.md") == b"note a\n"
        assert github.read("b.md") in (None, b"note a\n")

    elif row.operation == "list":
        assert (run.status, run.out) == (1, "Syncing paths... [GITHUB]\n")
        assert local("one.md") == b"local one\n" and local("two.md") is None
        # a listing answered 404 asks whether the repository itself is there, and pulls nothing
        assert not [r for r in github.requests if r.path not in (TREES, REPOSITORY, None)]
