"""`vesk -s` against GitHub: which entries of the repository's tree are pulled, at any depth, over
how many connections, and what a failed pull does to the rest. Failures of the listing itself are
in the fault table (test_github_faults.py)."""

import pytest

from conftest import data_dir, write_config
from fake_github import TREES
from github_fixture import gh_home, github, known_umask, note_path, trash_dir, vesk, write_note  # noqa: F401

SYNCED = "Syncing paths... [GITHUB]\nSync complete.\n"
ADDED = b"added by the editor\n"


def test_sync_pulls_every_markdown_file_at_any_depth_on_one_connection(gh_home, github):
    notes = {"notes.md": b"notes\n", "todo.md": b"- milk\n", "a..b.md": b"dots\n", ".md": b"bare\n",
             "sub/x.md": b"in a folder\n", "sub/deeper/y.md": b"two folders down\n"}
    for name, content in notes.items():
        github.seed(name, content)
    for other in ("README.MD", "image.png", "sub/notes.markdown", "sub/deeper/z.png"):
        github.seed(other, "not a note\n")
    mine = write_note(gh_home, "mine.md", "local only\n")

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    for name, content in notes.items():
        assert note_path(gh_home, name).read_bytes() == content
    assert mine.read_bytes() == b"local only\n"
    on_disk = sorted(p.name for p in data_dir(gh_home).iterdir())
    assert on_disk == sorted([".md", "a..b.md", "notes.md", "todo.md", "sub", "mine.md",
                              "vesk.conf", ".vesk-sync"])  # and the record
    # the repository's tree in one request, then one GET per note in the tree's order
    assert github.wire() == [f"GET {github.trees_path}?recursive=1"] + [
        f"GET {github.note_url_path(n)}"
        for n in (".md", "a..b.md", "notes.md", "sub%2Fdeeper%2Fy.md", "sub%2Fx.md", "todo.md")]
    assert github.connection_ids() == {1} and github.connections_opened == 1


def folder_store(github, home, folder: str = "notes"):
    """Points vesk at a folder of the repository (GIT_API .../contents/FOLDER), which names no git
    tree: its contents are listed folder by folder."""
    write_config(home, github.config_text(api_url=f"{github.api_url}/{folder}"))


def test_a_store_in_a_folder_of_the_repository_is_listed_folder_by_folder(gh_home, github):
    folder_store(github, gh_home)
    notes = {"a.md": b"top\n", "sub/b.md": b"below\n", "sub/deeper/c.md": b"further down\n"}
    for name, content in notes.items():
        github.seed(f"notes/{name}", content)
    github.seed("notes/sub/d.png", b"not a note\n")
    github.seed("elsewhere.md", b"outside the store\n")

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    for name, content in notes.items():
        assert note_path(gh_home, name).read_bytes() == content
    assert not note_path(gh_home, "elsewhere.md").exists()
    listings = [r.path for r in github.requests if r.path in ("notes", "notes/sub",
                                                              "notes/sub/deeper")]
    assert listings == ["notes", "notes/sub", "notes/sub/deeper"]
    assert github.sent(path=TREES) == []

    # A resync of the unchanged folder is its top level's listing, answered 304.
    github.clear_log()
    assert vesk(gh_home, "-s").status == 0
    assert [(r.path, r.status) for r in github.requests] == [("notes", 304)]


def test_sync_skips_listed_names_with_parent_directory_elements(gh_home, github):
    folder_store(github, gh_home)
    github.seed("notes/ok.md", "fine\n")
    listing = [{"name": name, "path": f"notes/{name}", "type": "file", "sha": "0" * 40, "size": 5}
               for name in ("..", "../escape.md", "x/../../escape.md", "x/..", "ok.md")]
    listing.append({"name": "..", "path": "notes/..", "type": "dir", "sha": "1" * 40})
    github.fail("GET", "notes", status=200, body=listing)

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (0, SYNCED)
    assert github.wire() == [f"GET {github.base_path}/notes",
                             f"GET {github.base_path}/notes/ok.md"]
    assert note_path(gh_home, "ok.md").read_bytes() == b"fine\n"
    assert not (gh_home / "escape.md").exists() and not (gh_home.parent / "escape.md").exists()


@pytest.mark.parametrize("upload", ["edit", "-p"])
def test_a_note_in_a_folder_uploaded_on_one_machine_reaches_another_by_sync(gh_home, github,
                                                                            tmp_path, upload):
    github.seed("top.md", "already there\n")
    other = tmp_path / "other"
    write_config(other, github.config_text())
    assert vesk(other, "-s").status == 0  # in step before the folder note exists
    if upload == "edit":
        assert vesk(gh_home, "projects/2026/plan", editor_script="append.sh").status == 0
    else:
        write_note(gh_home, "projects/2026/plan.md", ADDED)
        assert vesk(gh_home, "-p").status == 0
    assert github.read("projects/2026/plan.md") == ADDED

    run = vesk(other, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    assert note_path(other, "projects/2026/plan.md").read_bytes() == ADDED
    assert note_path(other, "top.md").read_bytes() == b"already there\n"


def test_a_failed_pull_is_reported_and_the_other_notes_still_arrive(gh_home, github):
    for name in ("a.md", "b.md", "c.md"):
        github.seed(name, f"remote {name}\n")
    kept = write_note(gh_home, "b.md", "local b\n")
    github.fail("GET", "b.md", status=500)

    run = vesk(gh_home, "-s")

    assert run.status == 1
    assert run.out == "Syncing paths... [GITHUB]\n"
    assert "Error: could not download b.md: HTTP 500" in run.err
    assert note_path(gh_home, "a.md").read_bytes() == b"remote a.md\n"
    assert note_path(gh_home, "c.md").read_bytes() == b"remote c.md\n"
    assert kept.read_bytes() == b"local b\n"


def test_a_note_that_vanishes_between_listing_and_pull_goes_to_the_trash(gh_home, github):
    github.seed("a.md", "remote a\n")
    github.seed("gone.md", "remote gone\n")
    assert vesk(gh_home, "-s").status == 0  # in step with the store
    github.seed("gone.md", "changed, then deleted\n")
    github.fail("GET", "gone.md", status=404)

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (0, SYNCED)
    assert (trash_dir(gh_home) / "gone.md").read_bytes() == b"remote gone\n"
    assert "Warning: gone.md is not in the remote store" in run.err
    assert not note_path(gh_home, "gone.md").exists()
    assert note_path(gh_home, "a.md").read_bytes() == b"remote a\n"


def test_a_local_copy_that_cannot_be_read_is_not_replaced(gh_home, github):
    # What vesk cannot compare with the remote copy it does not replace: here a folder stands
    # where the note's file would be (as root, file permissions would not keep vesk out).
    github.seed("a.md", "remote a\n")
    github.seed("b.md", "remote b\n")
    folder = note_path(gh_home, "a.md")
    folder.mkdir()
    (folder / "inside").write_text("mine\n")

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (1, "Syncing paths... [GITHUB]\n")
    assert run.err == f"Error: could not download a.md: could not read {folder}: Is a directory\n"
    assert (folder / "inside").read_text() == "mine\n"
    assert note_path(gh_home, "b.md").read_bytes() == b"remote b\n"
    assert not trash_dir(gh_home).exists()
