"""The fake GitHub's own archive and conditional answers, where vesk's tests cannot show them: the
archive that the redirect leads to is one that tar reads as GitHub's, the archive host wants its
own token and never vesk's, and a conditional listing is answered 304 without being counted."""

import http.client
import io
import tarfile
import urllib.parse

import pytest

from fake_github import LISTING, ArchiveMember, FakeGitHub, LargeFile, blob_sha


@pytest.fixture
def github():
    fake = FakeGitHub().start()
    yield fake
    fake.stop()


def get(port: int, target: str, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", target, headers=headers or {})
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return answer, body


def test_the_tarball_redirects_to_an_archive_host_that_wants_its_own_token(github):
    notes = {"a.md": b"alpha\n", "sub/b.md": b"beta\n", "caf\u00e9.md": b"cafe\n"}
    for name, content in notes.items():
        github.seed(name, content)
    github.seed_large("zzz.bin", 3 * LargeFile.BLOCK + 5)
    github.archive_extra = [ArchiveMember("a.md", type=tarfile.SYMTYPE, linkname="sub/b.md"),
                            ArchiveMember("../x.md", b"x\n", raw=True)]
    github.archive_leave_out = {"sub/b.md"}
    auth = {"Authorization": f"Bearer {github.token}"}

    redirect, _ = get(github.port, github.repo_path + "/tarball/HEAD", auth)
    assert redirect.status == 302
    location = urllib.parse.urlsplit(redirect.getheader("Location"))
    assert location.port == github.archive_port and location.port != github.port
    token = urllib.parse.parse_qs(location.query)["token"][0]
    assert token and token != github.token

    target = location.path + "?" + location.query
    answer, archive = get(github.archive_port, target)
    assert answer.status == 200
    assert answer.getheader("Content-Type") == "application/x-gzip"
    assert answer.getheader("Transfer-Encoding") == "chunked"
    for refused in (location.path, location.path + "?token=0123", location.path + "?x=" + token):
        assert get(github.archive_port, refused)[0].status == 404
    assert [r.header("Authorization") for r in github.archive_requests] == [[]] * 4
    assert len(github.requests) == 1  # the archive host's requests are kept apart

    top = github.archive_top_folder()
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as tar:
        assert tar.pax_headers == {"comment": github.commit_sha()}
        entries = tar.getmembers()
        assert [m.name for m in entries] == [top, f"{top}/a.md", "../x.md", f"{top}/a.md",
                                             f"{top}/caf\u00e9.md", f"{top}/sub", f"{top}/zzz.bin"]
        assert entries[0].isdir() and entries[1].issym() and entries[1].linkname == "sub/b.md"
        assert tar.extractfile(entries[3]).read() == notes["a.md"]
        assert tar.extractfile(entries[4]).read() == notes["caf\u00e9.md"]
        assert entries[5].isdir()
        large = tar.extractfile(entries[6]).read()
        assert blob_sha(large) == github.sha("zzz.bin") and entries[6].mode == 0o644


@pytest.mark.parametrize("path", [LISTING, "git/trees/HEAD"], ids=["listing", "trees"])
def test_a_listing_whose_etag_is_sent_back_is_answered_304_uncounted(github, path):
    github.seed("a.md", "alpha\n")
    target = github.base_path if path == LISTING else github.trees_path
    auth = {"Authorization": f"Bearer {github.token}"}

    first, body = get(github.port, target, auth)
    etag = first.getheader("ETag")
    assert first.status == 200 and body and etag.startswith('W/"')
    again, body = get(github.port, target, {**auth, "If-None-Match": etag})
    assert (again.status, body, again.getheader("ETag")) == (304, b"", etag)
    assert again.getheader("x-ratelimit-remaining") == first.getheader("x-ratelimit-remaining")

    github.seed("a.md", "changed\n")
    changed, _ = get(github.port, target, {**auth, "If-None-Match": etag})
    assert changed.status == 200 and changed.getheader("ETag") != etag
    assert [r.status for r in github.requests] == [200, 304, 200]
