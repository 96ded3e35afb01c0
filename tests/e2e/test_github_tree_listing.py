"""`vesk -s` against a GitHub repository whose top level holds 1,000 entries or more. GitHub's
contents API lists only the first 1,000 entries of a directory, so once the listing holds 1,000,
vesk lists the top level again through the git trees API (GET .../git/trees/HEAD, one request) and
pulls the Markdown files it names there (so many come from the repository's archive)."""

import collections

import pytest

from conftest import data_dir
from fake_github import LISTING, TREES, blob_sha
from github_fixture import gh_home, github, known_umask, note_path, vesk  # noqa: F401

SYNCED = "Syncing paths... [GITHUB]\nSync complete.\n"

# Top-level entries that are not notes: a file in upper case, a directory whose name ends in .md,
# a picture, and a directory holding a note of its own.
NOT_NOTES = ("README.MD", "folder.md/inside.md", "image.png", "sub/x.md")


def seed_top_level(github, entries: int) -> dict:
    """Seeds a top level of `entries` entries: those of NOT_NOTES and notes; gives the notes."""
    for path in NOT_NOTES:
        github.seed(path, "not a note\n")
    notes = {f"note-{i:04d}.md": f"# note {i}\n".encode() for i in range(entries - len(NOT_NOTES))}
    for name, content in notes.items():
        github.seed(name, content)
    return notes


def note_gets(github) -> collections.Counter:
    """How often each note was asked for through the contents API."""
    return collections.Counter(r.path for r in github.sent("GET")
                               if r.api == "contents" and r.path != LISTING)


@pytest.mark.parametrize("entries, tree_requests", [(999, 0), (1000, 1), (1200, 1)],
                         ids=["999 entries: the listing is whole",
                              "1,000 entries: the listing may be cut",
                              "1,200 entries: the listing is cut"])
def test_sync_pulls_every_note_of_a_top_level_the_listing_cannot_hold(gh_home, github, entries,
                                                                     tree_requests):
    notes = seed_top_level(github, entries)

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    local = {p.name: p.read_bytes() for p in data_dir(gh_home).iterdir() if p.name not in ("vesk.conf", ".vesk-sync")}
    assert local == notes
    trees = github.sent(path=TREES)
    assert len(trees) == tree_requests
    for request in trees:
        assert request.method == "GET" and request.raw_path.split("?")[0] == github.trees_path
        assert request.status == 200
    # each note from the archive, whether the listing or the tree named it, and nothing else
    assert note_gets(github) == collections.Counter()
    assert len(github.requests) == 1 + tree_requests + 1 and len(github.archive_requests) == 1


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
