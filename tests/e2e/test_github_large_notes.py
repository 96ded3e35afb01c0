"""GitHub notes over 1 MB: the contents API gives their file object without the content
("encoding": "none"), and their bytes only in its raw media type, up to 100 MB. vesk pulls them
whole (by itself, in a sync, and when the archive leaves them out), uploads their changes, and
refuses a note over 100 MB without touching the local file."""

import base64

from conftest import data_dir
from fake_github import RAW_LIMIT, blob_sha
from github_fixture import (gh_home, github, known_umask, note_path, trash_dir, vesk,  # noqa: F401
                            write_note, write_requests)

ADDED = b"added by the editor\n"
BIG = bytes(range(256)) * 6144  # 1.5 MB, every byte value


def raw_requests(github, name):
    return [r for r in github.sent("GET", name) if r.header("Accept")]


def test_a_note_over_1_mb_goes_round_trip(gh_home, github):
    github.seed("big.md", BIG)

    synced = vesk(gh_home, "-s")

    assert (synced.status, synced.err) == (0, "")
    assert note_path(gh_home, "big.md").read_bytes() == BIG
    [raw] = raw_requests(github, "big.md")
    assert raw.header("Accept") == ["application/vnd.github.raw+json"]
    assert raw.header("Authorization") == [f"Bearer {github.token}"]

    github.clear_log()
    edited = vesk(gh_home, "big", editor_script="append.sh")

    assert (edited.status, edited.err) == (0, "")
    assert github.read("big.md") == BIG + ADDED
    [put] = github.sent("PUT", "big.md")
    assert put.json()["sha"] == blob_sha(BIG)  # the version pulled is the one replaced
    assert base64.b64decode(put.json()["content"]) == BIG + ADDED
    # a second sync finds the note in step and fetches nothing
    github.clear_log()
    assert vesk(gh_home, "-s").status == 0
    assert github.sent("GET", "big.md") == []


def test_a_sync_by_archive_fetches_a_large_note_the_archive_leaves_out(gh_home, github):
    for i in range(12):
        github.seed(f"n{i:02}.md", f"note {i}\n")
    github.seed("big.md", BIG)
    github.archive_leave_out = {"big.md"}

    run = vesk(gh_home, "-s")

    assert (run.status, run.err) == (0, "")
    assert github.archive_requests  # the small notes came from the archive
    assert note_path(gh_home, "big.md").read_bytes() == BIG
    assert note_path(gh_home, "n11.md").read_bytes() == b"note 11\n"
    assert len(raw_requests(github, "big.md")) == 1


def test_a_raw_download_cut_short_leaves_the_local_file_and_no_temporary_file(gh_home, github):
    path = write_note(gh_home, "big.md", "local copy\n")
    github.seed("big.md", BIG)
    github.fail("GET", "big.md", after=1, cut=True)  # the raw download breaks off halfway

    run = vesk(gh_home, "big")

    assert run.status == 0
    assert "Warning: could not download big.md: " in run.err
    assert path.read_bytes() == b"local copy\n"
    assert sorted(p.name for p in data_dir(gh_home).iterdir()) == ["big.md", "vesk.conf"]
    assert write_requests(github) == []


def test_a_note_over_100_mb_is_refused_in_githubs_words_and_the_local_file_stays(gh_home, github):
    path = write_note(gh_home, "huge.md", "local copy\n")
    github.seed_large("huge.md", RAW_LIMIT + 1)

    run = vesk(gh_home, "huge")

    assert run.status == 0
    assert ("Warning: could not download huge.md: HTTP 403 (This API returns blobs up to 100 MB "
            "in size.)" in run.err)
    assert path.read_bytes() == b"local copy\n"
    assert not trash_dir(gh_home).exists()


def test_an_edit_after_a_failed_raw_download_never_replaces_the_stores_note(gh_home, github):
    write_note(gh_home, "big.md", "an old local copy\n")
    github.seed("big.md", BIG)
    github.fail("GET", "big.md", after=1, status=500)  # the raw download fails

    run = vesk(gh_home, "big", editor_script="append.sh")

    path = note_path(gh_home, "big.md")
    assert run.status == 1
    assert ("Warning: could not download big.md: HTTP 500 (Server Error); editing the local copy"
            in run.err)
    assert (f"Error: could not upload big.md: the remote store holds another version; your "
            f"version stays in {path}; vesk -s keeps both versions") in run.err
    assert write_requests(github) == []
    assert github.read("big.md") == BIG
    assert path.read_bytes() == b"an old local copy\n" + ADDED


def test_raw_bytes_that_are_not_the_notes_sha_are_a_failed_pull(gh_home, github):
    """The raw bytes come outside the file answer: a note changed in between, or anything that
    answers in GitHub's place, must not pass for the version the answer named."""
    path = write_note(gh_home, "big.md", "local copy\n")
    github.seed("big.md", BIG)
    other = BIG[:-1] + b"!"  # the same size, another content
    github.fail("GET", "big.md", after=1, status=200, body=other)

    edited = vesk(gh_home, "big", editor_script="append.sh")

    assert ("Warning: could not download big.md: the bytes GitHub sent are not those of the "
            "note's sha; editing the local copy") in edited.err
    assert path.read_bytes() == b"local copy\n" + ADDED
    assert "the remote store holds another version" in edited.err  # and so it stays
    assert write_requests(github) == [] and github.read("big.md") == BIG

    for body in (other, BIG + b"more", BIG[:1024]):  # other bytes, too many, too few
        github.faults.clear()
        github.fail("GET", "big.md", after=1, status=200, body=body)
        synced = vesk(gh_home, "-s")
        assert synced.status == 1
        assert ("Error: could not download big.md: the bytes GitHub sent are not those of the "
                "note's sha\n") in synced.err
        assert path.read_bytes() == b"local copy\n" + ADDED
        assert sorted(p.name for p in data_dir(gh_home).iterdir()
                      if p.name != ".vesk-sync") == ["big.md", "vesk.conf"]
