"""`vesk -s` against WebDAV: the listing of every depth below the notes folder, against Apache and
against rclone serving Koofr-shaped hrefs; canned listings on the recording fake for the href forms
and the failures a real server will not produce on demand."""

import stat
import time

import pytest

from conftest import data_dir, run_vesk
from webdav_servers import (apache, apache_server, configure, fake, multistatus,  # noqa: F401
                            rclone, umask, unreachable_url)

SYNCING = "Syncing paths... [KOOFR]\n"
DONE = SYNCING + "Sync complete.\n"

TREE = {
    "a.md": b"a\n",
    "sub/b c.md": b"b c\n",
    "sub/deep/er/c.md": b"c\n",
    "100%.md": b"percent\n",
    "ü.md": b"umlaut\n",
    "a&b.md": b"ampersand\n",
    "x;y,z.md": b"punct\n",
}
NOT_NOTES = {"readme.txt": b"r\n", "sub/image.png": b"png", "upper.MD": b"u\n"}


def local_notes(home):
    """Every file in the data directory but the settings and the sync record."""
    base = data_dir(home)
    return {str(p.relative_to(base)): p.read_bytes() for p in sorted(base.rglob("*"))
            if p.is_file() and str(p.relative_to(base)) not in ("vesk.conf", ".vesk-sync")}


@pytest.mark.parametrize("server_name", ["apache", "rclone"])
def test_sync_pulls_every_note_at_every_depth(request, home, server_name, umask):
    server = request.getfixturevalue(server_name)
    server.put("a.md", "stale\n")
    configure(home, server.url)
    assert run_vesk(home, "-s").status == 0  # in step with the store: the local a.md is "stale"
    for name, content in {**TREE, **NOT_NOTES}.items():
        server.put(name, content)
    server.mkdir("empty folder")
    (data_dir(home) / "local only.md").write_text("mine\n")

    run = run_vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, DONE, "")
    assert local_notes(home) == {**TREE, "local only.md": b"mine\n"}
    for folder in ("sub", "sub/deep", "sub/deep/er"):
        assert stat.S_IMODE((data_dir(home) / folder).stat().st_mode) == 0o700
    assert stat.S_IMODE((data_dir(home) / "sub/b c.md").stat().st_mode) == 0o664


def test_sync_asks_apache_once_for_the_whole_tree(apache, home):
    for name, content in TREE.items():
        apache.put(name, content)
    configure(home, apache.url)
    before = len(apache.access_log())
    assert run_vesk(home, "-s").status == 0
    time.sleep(0.2)  # Apache logs a request after it has answered it
    log = apache.access_log()[before:]
    assert [line for line in log if line.startswith("PROPFIND")] == \
        ["PROPFIND 207 depth=infinity /dav/notes/"]
    assert len([line for line in log if line.startswith("GET 200")]) == len(TREE)


@pytest.mark.parametrize("server_name", ["apache", "rclone"])
def test_sync_of_an_empty_folder_prints_the_two_lines_only(request, home, server_name):
    server = request.getfixturevalue(server_name)
    configure(home, server.url)
    run = run_vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, DONE, "")
    assert local_notes(home) == {}


def test_sync_with_a_wrong_password_is_an_error_and_pulls_nothing(apache, home):
    apache.put("a.md", "remote\n")
    configure(home, apache.url, password="wrong")
    (data_dir(home) / "a.md").write_text("mine\n")
    run = run_vesk(home, "-s")
    assert (run.status, run.out) == (1, SYNCING)
    assert run.err == ("Error: could not list the remote notes: HTTP 401: check vesk_USER and "
                       f"vesk_PASS in {data_dir(home) / 'vesk.conf'}\n")
    assert local_notes(home) == {"a.md": b"mine\n"}


def test_sync_against_a_server_that_is_down_is_an_error(home):
    url = unreachable_url()
    configure(home, url)
    run = run_vesk(home, "-s")
    assert (run.status, run.out) == (1, SYNCING)
    host = url[len("http://"):].split("/")[0]
    assert run.err == f"Error: could not list the remote notes: could not connect to {host}\n"


def test_a_note_gone_between_listing_and_pull_goes_to_the_trash(fake, home):
    fake.listing(multistatus("/dav/notes/gone.md", "/dav/notes/here.md"))
    fake.on("GET", "/dav/notes/here.md", 200, "here\n")
    fake.on("GET", "/dav/notes/gone.md", 200, "mine\n")
    configure(home, fake.url)
    assert run_vesk(home, "-s").status == 0  # in step with the store
    fake.on("GET", "/dav/notes/gone.md", 404, "")
    run = run_vesk(home, "-s")
    trashed = data_dir(home) / ".trash" / "gone.md"
    assert (run.status, run.out) == (0, DONE)
    assert run.err == ("Warning: gone.md is not in the remote store; "
                       f"the local copy was moved to {trashed}\n")
    assert trashed.read_bytes() == b"mine\n"
    assert local_notes(home) == {"here.md": b"here\n", ".trash/gone.md": b"mine\n"}


# Root path of vesk_URL, the hrefs of a listing, the GET requests that must follow.
HREF_CASES = {
    "koofr shaped": ("/dav/Koofr", multistatus(
        "/dav/Koofr/notes/", "/dav/Koofr/notes/a%20b.md", "/dav/Koofr/notes/sub",
        "/dav/Koofr/notes/sub/c&amp;d.md", "/dav/Koofr/notes/sub/%C3%BC.md",
        "/dav/Koofr/notes/readme.txt", collections=("/dav/Koofr/notes/", "/dav/Koofr/notes/sub")),
        ["/dav/Koofr/notes/a%20b.md", "/dav/Koofr/notes/sub/c&d.md",
         "/dav/Koofr/notes/sub/%C3%BC.md"]),
    "lower-case escapes": ("/dav", multistatus("/dav/notes/%c3%bc.md", "/dav/notes/a%2fb.md"),
                           ["/dav/notes/%C3%BC.md", "/dav/notes/a/b.md"]),
    "full urls": ("/dav", multistatus("http://127.0.0.1:1/dav/notes/a.md",
                                      "https://dav.example/dav/notes/sub/b%20c.md"),
                  ["/dav/notes/a.md", "/dav/notes/sub/b%20c.md"]),
    "no root path, doubled slash": ("/dav", multistatus("/notes/a.md", "/dav/notes//b.md"),
                                    ["/dav/notes/a.md", "/dav/notes/b.md"]),
    "prefix d": ("/dav", multistatus("/dav/notes/a.md", prefix="d"), ["/dav/notes/a.md"]),
    "default namespace": ("/dav", multistatus("/dav/notes/a.md", prefix=""), ["/dav/notes/a.md"]),
    "utf-8 in lower case declared": ("/dav", multistatus("/dav/notes/ä.md", encoding="utf-8"),
                                     ["/dav/notes/%C3%A4.md"]),
    "listed twice": ("/dav", multistatus("/dav/notes/a.md", "/dav/notes/b.md", "/dav/notes/a.md"),
                     ["/dav/notes/a.md", "/dav/notes/b.md", "/dav/notes/a.md"]),
    "skipped entries": ("/dav", multistatus(
        "/dav/notes/x.md/", "/dav/notes/A.MD", "/other/a.md", "/dav/notes/a%ZZ.md",
        "/dav/notes/../a.md", "/dav/notes/sub/%2E%2E/a.md", "/dav/notes/a.md ", "/dav/notes/ok.md"),
        ["/dav/notes/ok.md"]),
    # Koofr lists collections without a trailing "/": a folder named like a note is no note.
    "folder named like a note": ("/dav/Koofr", multistatus(
        "/dav/Koofr/notes/folder.md", "/dav/Koofr/notes/folder.md/a.md",
        collections=("/dav/Koofr/notes/folder.md",)), ["/dav/Koofr/notes/folder.md/a.md"]),
}


@pytest.mark.parametrize("case", HREF_CASES)
def test_sync_turns_listed_hrefs_into_notes(fake, home, case):
    root, listing, gets = HREF_CASES[case]
    fake.root_path = root
    fake.listing(listing)
    configure(home, fake.url)
    run = run_vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, DONE, "")
    assert fake.calls()[0] == ("PROPFIND", root + "/notes/")
    assert sorted(fake.calls("GET")) == sorted(gets)  # several at a time: in no fixed order


BAD_LISTINGS = {
    "unauthorized": (401, b"<html>401</html>", "HTTP 401: check vesk_USER and vesk_PASS in {config}"),
    "server error": (500, multistatus("/dav/notes/a.md"), "HTTP 500"),
    "html page": (207, b"<html><body>hello</body></html>", "unexpected answer"),
    "not xml": (207, b"this is not xml", "unexpected answer"),
    "error document": (207, b'<?xml version="1.0"?><D:error xmlns:D="DAV:"/>', "unexpected answer"),
    "empty body": (207, b"", "unexpected answer"),
    "latin-1 declared": (207, multistatus("/dav/notes/a.md", encoding="ISO-8859-1"),
                         "unexpected answer"),
}


@pytest.mark.parametrize("case", BAD_LISTINGS)
def test_a_listing_that_is_not_a_multistatus_is_an_error_and_pulls_nothing(fake, home, case):
    status, body, reason = BAD_LISTINGS[case]
    fake.listing(body, status=status)
    configure(home, fake.url)
    run = run_vesk(home, "-s")
    assert (run.status, run.out) == (1, SYNCING)
    reason = reason.replace("{config}", str(data_dir(home) / "vesk.conf"))
    assert run.err == f"Error: could not list the remote notes: {reason}\n"
    assert fake.calls("GET") == []


def test_a_listing_that_breaks_off_pulls_the_complete_responses_then_fails(fake, home):
    body = multistatus("/dav/notes/a.md", "/dav/notes/b.md", "/dav/notes/c.md")
    fake.listing(body, cut=body.index(b"/dav/notes/c.md"))
    fake.default("GET", 200, "note\n")
    # A listing cut short may not have shown the key of an encrypted store: vesk looks for it.
    fake.on("GET", "/dav/notes/.vesk-key.age", 404)
    configure(home, fake.url)
    run = run_vesk(home, "-s")
    assert (run.status, run.out) == (1, SYNCING)
    assert run.err.startswith("Error: could not list the remote notes: ")
    assert run.err.count("\n") == 1
    assert sorted(fake.calls("GET")) == ["/dav/notes/a.md", "/dav/notes/b.md"]
    assert local_notes(home) == {"a.md": b"note\n", "b.md": b"note\n"}


def test_one_failed_pull_is_reported_and_the_sync_goes_on(fake, home):
    fake.listing(multistatus("/dav/notes/a.md", "/dav/notes/b.md", "/dav/notes/c.md"))
    fake.default("GET", 200, "note\n")
    fake.on("GET", "/dav/notes/b.md", 500, "boom")
    configure(home, fake.url)
    (data_dir(home) / "b.md").write_text("mine\n")
    run = run_vesk(home, "-s")
    assert (run.status, run.out) == (1, SYNCING)
    assert run.err == "Error: could not download b.md: HTTP 500\n"
    # Notes come several at a time: the order they reach the store in is not fixed.
    assert sorted(fake.calls("GET")) == ["/dav/notes/a.md", "/dav/notes/b.md", "/dav/notes/c.md"]
    assert local_notes(home) == {"a.md": b"note\n", "b.md": b"mine\n", "c.md": b"note\n"}
