"""`vesk -s` against GitHub with many notes to fetch: they come from the repository's archive (one
download, through a redirect to another host that never sees the token), only as regular files
whose path is a listed note and whose blob id is the listed sha; whatever the archive does not give
right is fetched on its own, so a sync completes whatever the archive holds. And conditional
listings: a resync of an unchanged repository is one listing answered 304."""

import os
import tarfile

import pytest

from conftest import data_dir
from fake_github import ARCHIVE, LISTING, TARBALL, TREES, ArchiveMember
from github_fixture import gh_home, github, known_umask, note_path, trash_dir, vesk, write_note  # noqa: F401

SYNCED = "Syncing paths... [GITHUB]\nSync complete.\n"
ARCHIVE_FROM = 10  # the notes to fetch from which on the archive is used (kArchiveMinNotes)


def seed_notes(github, count: int, prefix: str = "n") -> dict:
    notes = {f"{prefix}{i:02d}.md": f"note {i} of {prefix}\n".encode() for i in range(count)}
    for name, content in notes.items():
        github.seed(name, content)
    return notes


def local_files(home) -> dict:
    """Every file below the data directory but the settings and the record, with its content."""
    base = data_dir(home)
    return {str(p.relative_to(base)): p.read_bytes() for p in sorted(base.rglob("*"))
            if (p.is_file() or p.is_symlink()) and p.name not in ("vesk.conf", ".vesk-sync")}


def note_gets(github) -> list:
    return [r.path for r in github.sent("GET") if r.api == "contents" and r.path != LISTING]


@pytest.mark.parametrize("count, archive", [(ARCHIVE_FROM - 1, False), (ARCHIVE_FROM, True),
                                            (120, True)])
def test_a_first_sync_of_many_notes_is_one_archive_download(gh_home, github, count, archive):
    notes = seed_notes(github, count - 2)
    notes.update({"sub/deep.md": b"below the top level\n", "sub/x/y.md": b"further down\n"})
    for name in ("sub/deep.md", "sub/x/y.md"):
        github.seed(name, notes[name])
    github.seed("image.png", b"\x89PNG not a note\n")

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    assert local_files(gh_home) == notes
    if not archive:
        assert github.sent(path=TARBALL) == [] and github.archive_requests == []
        assert note_gets(github) == sorted(notes)
        return
    assert github.wire() == [f"GET {github.trees_path}?recursive=1",
                             f"GET {github.repo_path}/tarball/HEAD"]
    [download] = github.archive_requests
    assert download.status == 200 and download.header("Authorization") == []
    assert github.token not in download.raw_path


def test_a_hostile_archive_gives_only_the_listed_notes_with_their_listed_content(gh_home, github,
                                                                                 tmp_path):
    notes = seed_notes(github, 12)
    github.seed("secret.txt", b"not a note\n")
    outside = tmp_path / "outside.md"
    github.archive_extra = [
        ArchiveMember("n00.md", type=tarfile.SYMTYPE, linkname="../../outside.md"),
        ArchiveMember("n01.md", type=tarfile.LNKTYPE, linkname="secret.txt"),
        ArchiveMember("n02.md", type=tarfile.CHRTYPE),
        ArchiveMember("n03.md", type=tarfile.FIFOTYPE),
        ArchiveMember("../n04.md", b"climbs out\n", raw=True),
        ArchiveMember(str(outside), b"absolute\n", raw=True),
        ArchiveMember("other-top/n05.md", b"another top folder\n", raw=True),
        ArchiveMember("n06.md", b"not the listed content\n"),
        ArchiveMember("unlisted.md", b"not in the listing\n"),
        ArchiveMember("sub/n07.md", b"not at the top\n"),
        ArchiveMember("n08.md/", type=tarfile.DIRTYPE),
    ]
    # n09's only entry is a wrong one; n10 is not in the archive at all.
    github.archive_leave_out = {"n09.md", "n10.md"}
    github.archive_extra.append(ArchiveMember("n09.md", b"wrong\n"))

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    assert local_files(gh_home) == notes
    for name in notes:
        assert not os.path.islink(note_path(gh_home, name))
    assert not outside.exists() and not (gh_home / "n04.md").exists()
    assert not (gh_home.parent / "n04.md").exists()
    assert len(github.archive_requests) == 1
    assert {"n06.md", "n09.md", "n10.md"} <= set(note_gets(github))
    assert len(note_gets(github)) == len(set(note_gets(github)))  # none fetched twice


FAILED_ARCHIVES = [
    pytest.param(("GET", TARBALL), dict(status=404), id="no archive (404)"),
    pytest.param(("GET", TARBALL), dict(status=500), id="the API fails (500)"),
    pytest.param(("GET", ARCHIVE), dict(status=500), id="the archive host fails (500)"),
    pytest.param(("GET", ARCHIVE), dict(cut=True), id="cut halfway"),
    pytest.param(("GET", ARCHIVE), dict(garble=True), id="garbage from the middle on"),
    pytest.param(("GET", ARCHIVE), dict(status=200, body=b"<html>not an archive</html>"),
                 id="not an archive"),
    pytest.param(("GET", ARCHIVE), dict(drop=True), id="no answer"),
]


@pytest.mark.parametrize("where, fault", FAILED_ARCHIVES)
def test_a_failed_archive_falls_back_to_fetching_each_note(gh_home, github, where, fault):
    notes = {f"n{i:03d}.md": os.urandom(3000) for i in range(60)}  # incompressible: a long archive
    for name, content in notes.items():
        github.seed(name, content)
    github.fail(*where, **fault)

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    assert local_files(gh_home) == notes
    fetched = note_gets(github)
    assert len(fetched) == len(set(fetched)) and fetched == sorted(fetched)
    if "garble" in fault or "cut" in fault:
        assert 0 < len(fetched) < len(notes)  # the notes before the break came from the archive
    else:
        assert len(fetched) == len(notes)


def test_archive_notes_follow_the_three_way_rules(gh_home, github):
    notes = seed_notes(github, 14)
    write_note(gh_home, "n00.md", "made here before any sync\n")
    run = vesk(gh_home, "-s")
    assert (run.status, run.out) == (0, SYNCED)
    assert run.err == (f"Warning: n00.md changed both here and in the remote store; your version "
                       f"was moved to {trash_dir(gh_home) / 'n00.md'}\n")
    assert (trash_dir(gh_home) / "n00.md").read_bytes() == b"made here before any sync\n"
    assert len(github.archive_requests) == 1

    # Changed in the store: all but n01 (a change here kept) and n02 (changed on both sides).
    for name in notes:
        if name != "n01.md":
            notes[name] = f"new {name}\n".encode()
            github.seed(name, notes[name])
    write_note(gh_home, "n01.md", "mine\n")
    write_note(gh_home, "n02.md", "mine too\n")
    github.clear_log()

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (0, SYNCED)
    assert run.err == (
        f"Warning: n01.md has local changes that are not uploaded yet; kept "
        f"{note_path(gh_home, 'n01.md')}; vesk -p uploads it\n"
        f"Warning: n02.md changed both here and in the remote store; your version was moved to "
        f"{trash_dir(gh_home) / 'n02.md'}\n")
    assert len(github.archive_requests) == 1 and note_gets(github) == []
    assert note_path(gh_home, "n01.md").read_bytes() == b"mine\n"
    assert (trash_dir(gh_home) / "n02.md").read_bytes() == b"mine too\n"
    assert {n: c for n, c in local_files(gh_home).items() if not n.startswith(".trash")} == {
        **notes, "n01.md": b"mine\n"}


def listing_requests(github, path=TREES) -> list:
    return [(r.header("If-None-Match"), r.status) for r in github.sent("GET", path)]


def test_a_resync_of_an_unchanged_repository_is_one_listing_answered_304(gh_home, github):
    notes = seed_notes(github, 3)
    assert vesk(gh_home, "-s").status == 0
    etag = github.requests[0].answer_header("ETag")
    assert etag.startswith('W/"')
    github.clear_log()

    run = vesk(gh_home, "-s")

    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    assert github.wire() == [f"GET {github.trees_path}?recursive=1"]
    assert listing_requests(github) == [([etag], 304)]

    # The local side still counts: a note deleted here stays deleted, a change here is kept.
    note_path(gh_home, "n00.md").unlink()
    write_note(gh_home, "n01.md", "mine\n")
    github.clear_log()

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (0, SYNCED.replace(
        "Sync complete.", "n00.md was deleted here; vesk -p deletes it in the remote store\n"
        "Sync complete."))
    assert run.err == (f"Warning: n01.md has local changes that are not uploaded yet; kept "
                       f"{note_path(gh_home, 'n01.md')}; vesk -p uploads it\n")
    assert listing_requests(github) == [([etag], 304)] and note_gets(github) == []
    notes.pop("n00.md")
    assert local_files(gh_home) == {**notes, "n01.md": b"mine\n"}

    # A change in the store changes the listing's ETag: listed in full, fetched.
    github.seed("n02.md", b"changed there\n")
    github.clear_log()
    assert vesk(gh_home, "-s").status == 0
    assert listing_requests(github) == [([etag], 200)] and note_gets(github) == ["n02.md"]
    assert note_path(gh_home, "n02.md").read_bytes() == b"changed there\n"


def test_a_sync_with_a_failure_keeps_no_etag(gh_home, github):
    seed_notes(github, 3)
    github.fail("GET", "n01.md", status=500)
    assert vesk(gh_home, "-s").status == 1
    github.clear_log()

    assert vesk(gh_home, "-s").status == 0  # asked in full, n01 fetched now
    assert listing_requests(github) == [([], 200)] and note_gets(github) == ["n01.md"]
    github.clear_log()

    assert vesk(gh_home, "-s").status == 0
    assert [status for _, status in listing_requests(github)] == [304]


def test_a_large_top_level_is_asked_for_by_its_tree_etag(gh_home, github):
    """The contents API would list only the first 1,000 entries, and its ETag stay the same when a
    later one changes; the tree lists them all, and its ETag changes with any of them."""
    notes = seed_notes(github, 1000, prefix="a")
    assert vesk(gh_home, "-s").status == 0
    github.clear_log()

    run = vesk(gh_home, "-s")
    assert (run.status, run.out, run.err) == (0, SYNCED, "")
    assert [(r.path, r.status) for r in github.requests] == [(TREES, 304)]

    github.seed("zz.md", b"past the first 1,000\n")
    github.clear_log()
    assert vesk(gh_home, "-s").status == 0
    assert [(r.path, r.status) for r in github.requests] == [(TREES, 200), ("zz.md", 200)]
    assert local_files(gh_home) == {**notes, "zz.md": b"past the first 1,000\n"}
