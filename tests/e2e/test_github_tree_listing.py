"""`vesk -s` lists a GitHub repository through its git tree: GET .../git/trees/HEAD?recursive=1,
one request for every note at any depth, however many entries a folder holds (the contents API
lists only the first 1,000 of a directory). When GitHub cuts the tree short ("truncated"), the
folders are listed one by one, each from the same snapshot; what cannot be listed whole makes the
listing incomplete, which is said, and such a listing is never kept for the next sync."""

import collections

import pytest

from conftest import data_dir
from fake_github import LISTING, TREES, blob_sha
from github_fixture import gh_home, github, known_umask, note_path, vesk  # noqa: F401

SYNCED = "Syncing paths... [GITHUB]\nSync complete.\n"

# Entries that are not notes: a file in upper case, a picture, a directory whose name ends in .md
# (its note is one), and a folder holding a non-note.
NOT_NOTES = ("README.MD", "image.png", "sub/x.txt")
FOLDER_NOTES = {"folder.md/inside.md": b"inside\n", "sub/x.md": b"in sub\n"}


def seed_top_level(github, entries: int) -> dict:
    """Seeds a top level of `entries` entries: those of NOT_NOTES, two folders of notes (see
    FOLDER_NOTES) and notes; gives the notes."""
    for path in NOT_NOTES:
        github.seed(path, "not a note\n")
    notes = {f"note-{i:04d}.md": f"# note {i}\n".encode() for i in range(entries - 4)}
    notes.update(FOLDER_NOTES)
    for name, content in notes.items():
        github.seed(name, content)
    return notes


def local_notes(home) -> dict:
    base = data_dir(home)
    return {str(p.relative_to(base)): p.read_bytes() for p in base.rglob("*.md")
            if p.is_file() and ".trash" not in p.parts}


def note_gets(github) -> collections.Counter:
    """How often each note was asked for through the contents API."""
    return collections.Counter(r.path for r in github.sent("GET")
                               if r.api == "contents" and r.path != LISTING)


@pytest.mark.parametrize("entries", [999, 1000, 1200])
def test_sync_pulls_every_note_of_the_tree_in_one_listing_request(gh_home, github, entries):
    notes = seed_top_level(github, entries)

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    assert local_notes(gh_home) == notes
    [tree] = github.sent(path=TREES)
    assert tree.method == "GET" and tree.raw_path == github.trees_path + "?recursive=1"
    assert tree.status == 200
    # each note from the archive, and nothing else
    assert note_gets(github) == collections.Counter()
    assert len(github.requests) == 2 and len(github.archive_requests) == 1


def tree_entry(path: str, kind: str = "blob", content: bytes = b"x\n") -> dict:
    mode = {"blob": "100644", "tree": "040000", "commit": "160000"}[kind]
    entry = {"path": path, "mode": mode, "type": kind, "sha": blob_sha(content)}
    if kind == "blob":
        entry["size"] = len(content)
    return entry


def test_only_markdown_blobs_of_the_tree_without_parent_elements_are_pulled(gh_home, github):
    seed_top_level(github, 1000)
    kept = {"ok.md": b"fine\n", "a..b.md": b"dots\n", ".md": b"bare\n"}
    for name, content in kept.items():
        github.seed(name, content)
    tree = [tree_entry(name, content=content) for name, content in kept.items()]
    tree += [tree_entry(path) for path in ("..", "../escape.md", "x/../../escape.md", "x/..",
                                           "Upper.MD", "notes.markdown", "image.png")]
    tree += [tree_entry("folder.md", "tree"), tree_entry("module.md", "commit")]
    github.fail("GET", TREES, status=200, body={"sha": "2" * 40, "url": "", "tree": tree,
                                                 "truncated": False})

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (0, SYNCED)
    assert note_gets(github) == collections.Counter(kept.keys())
    for name, content in kept.items():
        assert note_path(gh_home, name).read_bytes() == content
    for where in (gh_home, gh_home.parent, data_dir(gh_home)):
        assert not (where / "escape.md").exists()
    assert not note_path(gh_home, "folder.md").exists()
    assert not note_path(gh_home, "module.md").exists()


@pytest.mark.parametrize("fault, reason", [
    (dict(status=500), "HTTP 500"),
    (dict(cut=True), "connection broke off"),
    (dict(malformed=True), "unexpected answer"),
    (dict(status=200, body={"message": "Not Found"}), "unexpected answer"),
    (dict(status=200, body={"sha": "2" * 40, "tree": "ok.md", "truncated": False}),
     "unexpected answer"),
], ids=["500", "cut short", "malformed JSON", "error object with 200", "tree not a list"])
def test_a_failed_tree_request_fails_the_sync(gh_home, github, fault, reason):
    seed_top_level(github, 1000)
    github.fail("GET", TREES, **fault)

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (1, "Syncing paths... [GITHUB]\n")
    [line] = [line for line in run.err.splitlines()
              if line.startswith("Error: could not list the remote notes: ")]
    assert reason in line, line
    assert len(github.sent(path=TREES)) == 1


def test_a_rate_limited_tree_request_is_sent_again_after_the_wait(gh_home, github):
    notes = seed_top_level(github, 1200)
    github.fail("GET", TREES, status=429, headers={"Retry-After": "1"})

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (0, SYNCED)
    assert run.err == "Waiting 1 s: the store asks to slow down\n"
    assert [r.status for r in github.sent(path=TREES)] == [429, 200]
    assert {name: note_path(gh_home, name).read_bytes() for name in notes} == notes


def seed_folders(github) -> dict:
    """A top-level note, four folders of three notes, one folder within a folder; gives them."""
    notes = {"top.md": b"top\n", "f1/inner/deep.md": b"deep\n"}
    notes.update({f"f{f}/n{n}.md": f"note {n} of f{f}\n".encode()
                  for f in range(4) for n in range(3)})
    for name, content in notes.items():
        github.seed(name, content)
    return notes


def tree_paths(github) -> list:
    return [r.raw_path for r in github.requests if r.api == "trees"]


def test_a_truncated_tree_is_listed_folder_by_folder_from_one_snapshot(gh_home, github):
    notes = seed_folders(github)
    github.tree_limit = 6  # the whole tree is cut short; each folder's tree fits

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    assert local_notes(gh_home) == notes
    trees = f"{github.repo_path}/git/trees/"
    assert tree_paths(github) == [f"{github.trees_path}?recursive=1", trees + github.tree_sha("")] + [
        f"{trees}{github.tree_sha(f'f{f}')}?recursive=1" for f in range(4)]

    # Complete, so kept: the next sync of the unchanged repository is one request, answered 304.
    github.clear_log()
    assert vesk(gh_home, "-s").status == 0
    assert [(r.path, r.status) for r in github.requests] == [(TREES, 304)]


def test_a_folder_within_a_truncated_folder_is_listed_level_by_level(gh_home, github):
    notes = {f"big/n{n}.md": b"big\n" for n in range(4)}
    notes.update({f"big/inner/m{n}.md": b"inner\n" for n in range(4)})
    for name, content in notes.items():
        github.seed(name, content)
    github.tree_limit = 5  # big holds 9 entries below it, 5 of its own

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    assert local_notes(gh_home) == notes
    trees = f"{github.repo_path}/git/trees/"
    assert tree_paths(github) == [
        f"{github.trees_path}?recursive=1", trees + github.tree_sha(""),
        f"{trees}{github.tree_sha('big')}?recursive=1", trees + github.tree_sha("big"),
        f"{trees}{github.tree_sha('big/inner')}?recursive=1"]


@pytest.mark.parametrize("cause, found", [
    ("a folder too large to list", ("top.md", "f0/", "f1/", "f3/")),  # the others are walked
    ("a folder's tree fails", ("top.md", "f0/", "f1/")),  # nothing more is asked for
])
def test_a_tree_that_cannot_be_listed_whole_is_an_incomplete_listing(gh_home, github, cause,
                                                                     found):
    notes = seed_folders(github)
    github.tree_limit = 6
    if cause == "a folder too large to list":
        for n in range(7):
            github.seed(f"f2/more{n}.md", b"more\n")
        reason = "the listing is incomplete: the folder f2 holds more entries than GitHub lists"
    else:
        github.fail("GET", "git/trees/" + github.tree_sha("f2"), status=500)
        reason = "HTTP 500 (Server Error)"

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (1, "Syncing paths... [GITHUB]\n")
    assert run.err == f"Error: could not list the remote notes: {reason}\n"
    # every note found is pulled all the same
    local = local_notes(gh_home)
    assert {n: c for n, c in local.items() if not n.startswith("f2/")} == {
        n: c for n, c in notes.items() if n.startswith(found)}

    # Never kept as the store's listing: the next sync asks for the tree in full.
    github.faults.clear()
    github.clear_log()
    vesk(gh_home, "-s")
    assert github.sent(path=TREES)[0].header("If-None-Match") == []
