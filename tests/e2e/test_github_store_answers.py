"""What vesk makes of GitHub's answers about the repository itself: a 404 for a note counts as
"no such note" only once the repository answers (a token that cannot see it gets 404 for
everything), and failures carry GitHub's own message and the next step."""

import pytest

from conftest import data_dir, write_config
from fake_github import REPOSITORY, USER_ID, error_object
from github_fixture import (gh_home, github, known_umask, note_path, trash_dir, vesk,  # noqa: F401
                            write_note, write_requests)

UNSEEN = ("the remote store answers 404 for the repository itself; check GIT_OWNER, GIT_REPO and "
          "the token's access")

# What each command says when the repository cannot be seen; nothing local changes in any.
HIDDEN = {
    "edit": (dict(args=("todo",)), "Warning: could not download todo.md: " + UNSEEN
             + "; editing the local copy", 0),
    "delete": (dict(args=("-d", "todo"), input="y\n"),
               "Error: could not delete todo.md: " + UNSEEN + "; the local file was kept", 1),
    "rename": (dict(args=("-r", "todo", "done")),
               "Error: could not rename todo.md to done.md: " + UNSEEN
               + "; the local file was not moved", 1),
    "sync": (dict(args=("-s",)), "Error: could not list the remote notes: " + UNSEEN, 1),
}


@pytest.mark.parametrize("command", list(HIDDEN))
def test_a_repository_the_token_cannot_see_moves_or_removes_nothing(gh_home, github, command):
    github.seed("todo.md", "in step\n")
    assert vesk(gh_home, "todo").status == 0  # the note is known here, unchanged since
    github.hidden = True
    github.clear_log()
    how, line, status = HIDDEN[command]

    run = vesk(gh_home, *how["args"], input=how.get("input", b""))

    assert run.status == status
    assert line in run.err.splitlines(), run.err
    assert note_path(gh_home, "todo.md").read_bytes() == b"in step\n"
    assert not note_path(gh_home, "done.md").exists()
    assert not trash_dir(gh_home).exists()
    assert [r for r in github.requests if r.path == REPOSITORY]
    assert write_requests(github) == []


def test_a_note_deleted_in_a_repository_that_answers_goes_to_the_trash(gh_home, github):
    github.seed("todo.md", "in step\n")
    assert vesk(gh_home, "todo").status == 0
    with github._lock:
        del github.files["todo.md"]
    github.clear_log()

    run = vesk(gh_home, "todo")

    assert run.status == 0
    assert f"the local copy was moved to {trash_dir(gh_home) / 'todo.md'}" in run.err
    assert [(r.method, r.path) for r in github.requests][:2] == [("GET", "todo.md"),
                                                                 ("GET", REPOSITORY)]


SYNCED = "Syncing paths... [GITHUB]\nSync complete.\n"
EMPTY = "Note: the repository alice/notes is empty; the first upload creates its first note\n"
ADDED = b"added by the editor\n"


@pytest.mark.parametrize("store, listed", [("repository", 409), ("folder of the repository", 404)])
def test_an_empty_repository_is_an_empty_store_until_its_first_note(gh_home, github, store,
                                                                    listed):
    folder = "" if store == "repository" else "notes"
    if folder:
        write_config(gh_home, github.config_text(api_url=f"{github.api_url}/{folder}"))

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, EMPTY)
    assert [r.status for r in github.requests] == [listed]
    assert not trash_dir(gh_home).exists()

    # The first upload creates the repository's first note; then the store is no longer empty.
    assert vesk(gh_home, "first", editor_script="append.sh").status == 0
    assert github.read(f"{folder}/first.md" if folder else "first.md") == ADDED
    run = vesk(gh_home, "-s")
    assert (run.status, run.out, run.err) == (0, SYNCED, "")


def test_a_repository_found_empty_while_the_record_knows_notes_removes_nothing(gh_home, github):
    github.seed("todo.md", "in step\n")
    assert vesk(gh_home, "-s").status == 0
    with github._lock:  # made anew under the same name: no commit yet
        github.files.clear()
        github.committed = False

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (0, SYNCED)
    assert run.err == EMPTY + ("Warning: 1 note of the sync record is not in the listing, but the "
                               "repository alice/notes is empty; nothing was removed here\n")
    assert note_path(gh_home, "todo.md").read_bytes() == b"in step\n"
    assert not trash_dir(gh_home).exists()


@pytest.mark.parametrize("empty", [True, False], ids=["empty", "with notes"])
def test_a_mistyped_repository_is_an_error_never_an_empty_store(gh_home, github, empty):
    if not empty:
        github.seed("todo.md", "a note\n")
    write_config(gh_home, github.config_text(
        api_url=f"http://127.0.0.1:{github.port}/repos/alice/ntoes/contents"))

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (1, "Syncing paths... [GITHUB]\n")
    assert run.err == f"Error: could not list the remote notes: {UNSEEN}\n"


RATE_MESSAGE = (f"API rate limit exceeded for user ID {USER_ID}. If you reach out to GitHub Support "
                "for help, please include the request ID 0A1B:2C3D4E:5F6071 and timestamp "
                "2026-12-15 16:00:00 UTC.")


def test_bad_credentials_name_the_token_setting_and_the_file(gh_home, github):
    write_config(gh_home, github.config_text(token="expired-token"))

    run = vesk(gh_home, "-s")

    assert run.status == 1
    config = data_dir(gh_home) / "vesk.conf"
    assert run.err == (f"Error: could not list the remote notes: HTTP 401 (Bad credentials): "
                       f"check GIT_TOKEN in {config}\n")


@pytest.mark.parametrize("fault, reason", [
    (dict(status=403, body=error_object(403, "Resource not accessible by personal access token")),
     "HTTP 403 (Resource not accessible by personal access token)"),
    # used up, and no word of when it resets: still a rate limit, and vesk does not wait
    (dict(status=403, body=error_object(403, RATE_MESSAGE),
          headers={"x-ratelimit-remaining": "0", "x-ratelimit-reset": None}),
     f"HTTP 403 (API rate limit exceeded for user ID {USER_ID}.): rate limit; try again later"),
    (dict(status=500, body=error_object(500, "boom\x1b[31m")), "HTTP 500 (boom\\x1b[31m)"),
], ids=["forbidden", "rate limit without reset", "control bytes"])
def test_a_refused_upload_says_what_github_said(gh_home, github, fault, reason):
    github.seed("todo.md", "remote\n")
    github.fail("PUT", "todo.md", **fault)

    run = vesk(gh_home, "todo", editor_script="append.sh")

    path = note_path(gh_home, "todo.md")
    assert run.status == 1
    assert (f"Error: could not upload todo.md: {reason}; the change stays in {path}"
            in run.err.splitlines()), run.err
    assert github.read("todo.md") == b"remote\n"


def test_a_note_that_appears_before_its_creation_is_told_in_githubs_words(gh_home, github):
    def appear(request):
        if request.method == "PUT" and request.path == "new.md":
            github.seed("new.md", "made elsewhere a moment ago\n")
    github.on_request = appear

    run = vesk(gh_home, "new", editor_script="append.sh")

    path = note_path(gh_home, "new.md")
    assert run.status == 1
    # 422, no sha sent: not "changed meanwhile", which only a refused sha means
    assert (f"Error: could not upload new.md: HTTP 422 (Invalid request. \"sha\" wasn't "
            f"supplied.); the change stays in {path}") in run.err.splitlines(), run.err
    assert github.read("new.md") == b"made elsewhere a moment ago\n"
    assert path.read_bytes() == b"added by the editor\n"


def test_the_repository_is_asked_for_only_when_a_404_would_change_something(gh_home, github):
    write_note(gh_home, "draft.md", "never uploaded\n")

    run = vesk(gh_home, "draft")  # no base: a 404 keeps the local file, and the edit uploads it

    assert (run.status, run.err) == (0, "")
    assert REPOSITORY not in [r.path for r in github.requests]
    assert github.read("draft.md") == b"never uploaded\n"
