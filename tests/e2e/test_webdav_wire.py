"""What vesk puts on the wire to a WebDAV server, seen by the recording fake: note URLs and their
escaping, the request sequence of each command, authentication and headers."""

import pytest

from conftest import data_dir, editor, run_vesk
from webdav_servers import FakeDav, basic_auth, configure, fake  # noqa: F401

ADDED = b"added by the editor\n"


# Typed name -> (escaped note path below the root URL, the collection asked for first or None).
# A name with a control byte never gets this far: it is an invalid name (test_dispatch.py).
NOTE_URLS = [
    ("my note", "/notes/my%20note.md", None),
    ("x;y,z", "/notes/x%3By%2Cz.md", None),
    ("a?b", "/notes/a%3Fb.md", None),
    ("a#b", "/notes/a%23b.md", None),
    ("100%", "/notes/100%25.md", None),
    ("a+b=c@d$e&f:g~h", "/notes/a+b=c@d$e&f:g~h.md", None),
    ("ü", "/notes/%C3%BC.md", None),
    ("sub/x", "/notes/sub/x.md", "/notes/sub"),
    ("a/b/c", "/notes/a/b/c.md", "/notes/a/b"),
    ("//a/b c", "/notes/a/b%20c.md", "/notes/a"),
    ("a//b", "/notes/a/b.md", "/notes/a"),
    ("./c", "/notes/c.md", None),
    ("/c", "/notes/c.md", None),
    ("sp ace/ö", "/notes/sp%20ace/%C3%B6.md", "/notes/sp%20ace"),
]


@pytest.mark.parametrize("typed, path, collection", NOTE_URLS)
def test_edit_sends_get_then_mkcol_for_the_directory_part_then_a_look_and_put(fake, home, typed,
                                                                            path, collection):
    configure(home, fake.url)
    run = run_vesk(home, typed, EDITOR=editor("append.sh"))
    assert run.status == 0, run.err
    expected = [("GET", "/dav" + path)]
    if collection:
        expected.append(("MKCOL", "/dav" + collection))
    # The look right before the upload (the editor may have been open for hours). This fake does
    # a change whatever its condition, so the next change looks again: no ETag is learnt after it.
    expected += [("GET", "/dav" + path), ("PUT", "/dav" + path)]
    assert fake.calls() == expected
    assert fake.requests[-1].body == ADDED


@pytest.mark.parametrize("folder, path", [
    ("/my notes", "/my%20notes/a.md"),
    ("/notes/", "/notes//a.md"),
    ("/ü/x", "/%C3%BC/x/a.md"),
    ("notes", "/notes/a.md"),
])
def test_the_notes_folder_is_escaped_like_a_name(fake, home, folder, path):
    configure(home, fake.url, path=folder)
    run = run_vesk(home, "a", EDITOR=editor("noop.sh"))
    assert run.status == 0, run.err
    assert fake.calls() == [("GET", "/dav" + path)]


def test_put_declares_the_length_of_the_file(fake, home):
    configure(home, fake.url)
    assert run_vesk(home, "a", EDITOR=editor("append.sh")).status == 0
    assert run_vesk(home, "empty", EDITOR="/usr/bin/touch").status == 0
    puts = [r for r in fake.requests if r.method == "PUT"]
    assert [(r.path, r.header("Content-Length"), r.body, r.chunked) for r in puts] == [
        ("/dav/notes/a.md", str(len(ADDED)), ADDED, False),
        ("/dav/notes/empty.md", "0", b"", False),
    ]


def test_every_request_carries_basic_auth_from_the_first_and_no_agent_or_content_type(fake, home):
    user, password = "ann@example.com", "p:ss=w ord"
    fake.on("GET", "/dav/notes/sub/a.md", 200, "remote\n")
    fake.listing(b'<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response>'
                 b"<D:href>/dav/notes/sub/a.md</D:href></D:response></D:multistatus>")
    configure(home, fake.url, user=user, password=password)
    run_vesk(home, "sub/a", EDITOR=editor("append.sh"))
    fake.on("GET", "/dav/notes/sub/a.md", 200, b"remote\n" + ADDED)  # what was uploaded
    run_vesk(home, "-r", "sub/a", "b")
    (data_dir(home) / "c.md").write_text("c\n")
    run_vesk(home, "-d", "c", input="y\n")
    run_vesk(home, "-s")
    # Every change looks at the store's copy right before it is made (this fake does a change
    # whatever its condition); the folder of a note just pulled exists; the delete finds no note,
    # and asks whether the folder itself is there before it says that nothing was left to do.
    assert [r.method for r in fake.requests] == ["GET", "GET", "PUT", "HEAD", "GET", "MOVE",
                                                "GET", "PROPFIND", "PROPFIND", "GET"]
    assert [r.method for r in fake.probe_requests] == ["PUT", "DELETE"]
    for request in fake.requests + fake.probe_requests:
        assert request.header("Authorization") == basic_auth(user, password), request
        assert not request.has("User-Agent"), request
        assert not request.has("Content-Type"), request
        assert not request.has("Cookie"), request


def test_a_note_is_never_fetched_from_where_a_redirect_points(fake, home):
    other = FakeDav()
    try:
        other.on("GET", "/moved/todo.md", 200, "moved\n")
        fake.on("GET", "/dav/notes/todo.md", 302, headers={
            "Location": other.origin + "/moved/todo.md"})
        configure(home, fake.url)
        run = run_vesk(home, "todo", EDITOR=editor("noop.sh"))
        assert (run.status, run.err) == (0, "Warning: could not download todo.md: HTTP 302; "
                                            "editing the local copy\n")
        assert not (data_dir(home) / "todo.md").exists()
        assert other.calls() == []
    finally:
        other.stop()


def test_rename_sends_one_move_with_the_absolute_destination_and_no_overwrite(fake, home):
    configure(home, fake.url)
    (data_dir(home) / "a b.md").write_text("a\n")
    fake.on("GET", "/dav/notes/a%20b.md", 200, "a\n")
    run = run_vesk(home, "-r", "a b", "new dir/ü")
    assert run.status == 0, run.err
    assert run.out == "Renamed.\n"
    # The new folder, then looks at the new name (free?) and the old note (the local content?).
    assert fake.calls() == [("MKCOL", "/dav/notes/new%20dir"),
                            ("HEAD", "/dav/notes/new%20dir/%C3%BC.md"),
                            ("GET", "/dav/notes/a%20b.md"), ("MOVE", "/dav/notes/a%20b.md")]
    move = fake.requests[-1]
    assert move.header("Destination") == fake.url + "/notes/new%20dir/%C3%BC.md"
    assert move.header("Overwrite") == "F"
    assert move.body == b""


@pytest.mark.parametrize("old, new", [("a", "a.md"), ("a.md", "a"), ("a", "a")])
def test_rename_to_the_same_note_sends_nothing(fake, home, old, new):
    configure(home, fake.url)
    (data_dir(home) / "a.md").write_text("keep\n")
    run = run_vesk(home, "-r", old, new)
    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    assert fake.calls() == []
    assert (data_dir(home) / "a.md").read_bytes() == b"keep\n"


def test_delete_looks_then_sends_one_delete_for_the_escaped_note(fake, home):
    configure(home, fake.url)
    (data_dir(home) / "x y.md").write_text("x\n")
    fake.on("GET", "/dav/notes/x%20y.md", 200, "x\n")
    run = run_vesk(home, "-d", "x y", input="y\n")
    assert run.status == 0, run.err
    assert fake.calls() == [("GET", "/dav/notes/x%20y.md"), ("DELETE", "/dav/notes/x%20y.md")]


@pytest.mark.parametrize("folder, listing_path", [
    ("/notes", "/dav/notes/"),
    ("/my notes", "/dav/my%20notes/"),
    ("/ü", "/dav/%C3%BC/"),
    ("/a/b/", "/dav/a/b//"),
])
def test_sync_sends_one_propfind_depth_infinity_to_the_listing_url(fake, home, folder,
                                                                    listing_path):
    configure(home, fake.url, path=folder)
    run = run_vesk(home, "-s")
    assert (run.status, run.out) == (0, "Syncing paths... [KOOFR]\nSync complete.\n"), run.err
    assert fake.calls() == [("PROPFIND", listing_path)]
    propfind = fake.requests[0]
    assert propfind.header("Depth") == "infinity"
    assert propfind.body == b""
