"""A remote store is not trusted with the local disk or the terminal. Note names in the listings of
both stores (GitHub entries, WebDAV hrefs) that hold control bytes, parent elements in any encoding,
the settings file, the trash or the sync record, absolute paths, overlong elements or bytes that are
not UTF-8; GitHub file answers whose base64 is not strict; and Ctrl-C (or SIGTERM, SIGHUP) while a
pull answer is arriving. After each run the data directory holds what it should and nothing else,
nothing outside it changed, the settings file, the trash and the sync record are intact, and names
reach the terminal escaped."""

import base64
import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.parse
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from conftest import clean_env, data_dir, editor, vesk_binary, write_config
from fake_github import LISTING, TREES, blob_sha
from github_fixture import github, known_umask, write_requests  # noqa: F401
from test_sync_progress import ERASE, sync_with_terminal_stderr
from webdav_servers import FakeDav, configure, fake, multistatus  # noqa: F401

RECORD = b".vesk-sync"
TRASHED_BEFORE = b"trashed before\n"
OK_V1, OK_V2 = b"ok v1\n", b"ok v2\n"
HOSTILE = b"hostile\n"  # what the store answers for a hostile name it is asked for

# Control bytes (C0, DEL, and C1 as UTF-8) that must never reach the terminal raw; "\n" ends lines.
RAW_CONTROL = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")


@dataclass
class Ran:
    status: int
    out: bytes
    err: bytes


def run(home, *args, script="noop.sh") -> Ran:
    """Runs vesk with nothing on standard input; output and errors kept as bytes."""
    proc = subprocess.run([vesk_binary(), *args], input=b"", capture_output=True,
                          env=clean_env(home, EDITOR=editor(script)), cwd=home, timeout=120)
    return Ran(proc.returncode, proc.stdout, proc.stderr)


def tree(root) -> dict:
    """Every path below root, as bytes relative to it -> its content (None for a directory)."""
    root = os.fsencode(root)
    entries = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            entries[os.path.relpath(path, root)] = (None if os.path.isdir(path) else
                                                    open(path, "rb").read())
    return entries


def outside(tmp_path, home) -> dict:
    """The tree of the test's temporary directory without the data directory."""
    inside = os.fsencode(os.path.relpath(data_dir(home), tmp_path))
    return {path: content for path, content in tree(tmp_path).items()
            if path != inside and not path.startswith(inside + b"/")}


def record_entries(home) -> list:
    """The entries of the sync record, (blob id, ETag or "-", name as stored); the record must be
    a whole record, not a note's content. (A record of the second version also holds the known
    listing, before the entries.)"""
    lines = (data_dir(home) / ".vesk-sync").read_bytes().split(b"\n")
    assert lines[0] == b"vesk sync record 3", lines
    assert lines[1].startswith(b"store "), lines
    assert lines[-2:] == [b"end", b""], lines
    entries = []
    for line in lines[2:-2]:
        if line.startswith((b"listing ", b"listed ", b"conditions ", b"kept ")):
            continue
        blob, etag, name = line.split(b" ", 2)
        assert re.fullmatch(rb"[0-9a-f]{40}", blob), line
        entries.append((blob.decode(), etag, name))
    return entries


def temporaries(home) -> list:
    return sorted(data_dir(home).rglob(".vesk-tmp-*"))


# ---- the two stores, as far as these tests need them ---------------------------------------------


class GitHubSide:
    label = "GITHUB"

    def __init__(self, fake_github):
        self.github = fake_github

    def configure(self, home):
        write_config(home, self.github.config_text())

    def in_step(self, home):
        """ok.md in the store and here, with a record of it."""
        self.github.seed("ok.md", OK_V1)
        self.configure(home)
        ran = run(home, "-s")
        assert (ran.status, ran.err) == (0, b""), ran.err
        self.github.clear_log()

    @staticmethod
    def entry(name_json: str, sha: str) -> str:
        return f'{{"path":{name_json},"mode":"100644","type":"blob","sha":"{sha}","size":8}}'

    def serve(self, listed: list, present=()):
        """The next listing (the repository's tree) names `listed` (names as JSON text), then
        ok.md, changed meanwhile; the names in `present` are in the store under those names
        (answered HOSTILE)."""
        for name in present:
            self.github.seed(name, HOSTILE)
        ok_sha = self.github.seed("ok.md", OK_V2)
        entries = [self.entry(text, "0" * 40) for text in listed]
        entries.append(self.entry('"ok.md"', ok_sha))
        body = f'{{"sha":"{"2" * 40}","tree":[{",".join(entries)}],"truncated":false}}'
        self.github.fail("GET", TREES, status=200, body=body.encode())

    def fetched(self) -> list:
        """The notes asked for since in_step, as the store decoded their names."""
        return [r.path for r in self.github.sent("GET")
                if r.api == "contents" and r.path != LISTING]


class DavSide:
    label = "KOOFR"

    def __init__(self, fake_dav):
        self.dav = fake_dav

    def configure(self, home):
        configure(home, self.dav.url)

    def in_step(self, home):
        self.dav.listing(multistatus("/dav/notes/ok.md"))
        self.dav.on("GET", "/dav/notes/ok.md", 200, OK_V1)
        self.configure(home)
        ran = run(home, "-s")
        assert (ran.status, ran.err) == (0, b""), ran.err
        with self.dav.lock:
            self.dav.requests.clear()

    def serve(self, listed: list, present=()):
        """The next listing holds the hrefs `listed`, then ok.md, changed meanwhile; every other
        note asked for is answered HOSTILE."""
        self.dav.listing(multistatus(*listed, "/dav/notes/ok.md"))
        self.dav.on("GET", "/dav/notes/ok.md", 200, OK_V2)
        self.dav.default("GET", 200, HOSTILE)

    def fetched(self) -> list:
        return [urllib.parse.unquote(path.removeprefix("/dav/notes/"))
                for path in self.dav.calls("GET")]


def side_for(request, engine):
    if engine == "github":
        return GitHubSide(request.getfixturevalue("github"))
    return DavSide(request.getfixturevalue("fake"))


# ---- hostile names in a listing ------------------------------------------------------------------

REFUSED, SKIPPED, PULLED, UNWRITABLE = "refused", "skipped", "pulled", "unwritable"


@dataclass
class Listed:
    engine: str  # "github" or "webdav"
    case: str
    listed: str  # GitHub: the entry's name as JSON text; WebDAV: the href as the answer has it
    outcome: str
    shown: str = ""  # REFUSED, UNWRITABLE: the name as the error line shows it
    local: bytes = b""  # PULLED: the file below the data directory that it becomes

    def id(self):
        return f"{self.engine}: {self.case}"


def github_rows(*rows):
    return [Listed("github", *row) for row in rows]


def dav_rows(*rows):
    return [Listed("webdav", *row) for row in rows]


LONG_NAME = "x" * 297 + ".md"  # one element of 300 bytes: more than a file name may have
LONG_FOLDER = "y" * 300 + "/x.md"

LISTED = github_rows(
    ("NUL", '"\\u0000x.md"', REFUSED, "\\x00x.md"),
    ("NUL in a folder name", '"sub\\u0000/x.md"', REFUSED, "sub\\x00/x.md"),
    ("settings file, then NUL", '"vesk.conf\\u0000.md"', REFUSED, "vesk.conf\\x00.md"),
    ("SOH", '"a\\u0001b.md"', REFUSED, "a\\x01b.md"),
    ("line feed", '"two\\nlines.md"', REFUSED, "two\\x0alines.md"),
    ("carriage return", '"over\\rwrite.md"', REFUSED, "over\\x0dwrite.md"),
    ("unit separator", '"a\\u001fb.md"', REFUSED, "a\\x1fb.md"),
    ("ESC colour sequence", '"\\u001b[31mred\\u001b[0m.md"', REFUSED, "\\x1b[31mred\\x1b[0m.md"),
    ("ESC title sequence and BEL", '"\\u001b]0;owned\\u0007.md"', REFUSED, "\\x1b]0;owned\\x07.md"),
    ("DEL", '"del\\u007f.md"', REFUSED, "del\\x7f.md"),
    ("the trash", '".trash/x.md"', REFUSED, ".trash/x.md"),
    ("a trash below", '"sub/.trash/x.md"', REFUSED, "sub/.trash/x.md"),
    ("the trash, absolute", '"/.trash/x.md"', REFUSED, "/.trash/x.md"),
    ("the trash, through a dot", '"./.trash/x.md"', REFUSED, "./.trash/x.md"),
    ("the record as a folder", '".vesk-sync/x.md"', REFUSED, ".vesk-sync/x.md"),
    ("the record below", '"sub/.vesk-sync/x.md"', REFUSED, "sub/.vesk-sync/x.md"),
    ("parent", '"../x.md"', SKIPPED),
    ("parent, escaped in JSON", '"\\u002e\\u002e/x.md"', SKIPPED),
    ("parent, escaped slash in JSON", '"..\\/x.md"', SKIPPED),
    ("parent inside", '"a/../b.md"', SKIPPED),
    ("parents climbing out", '"sub/../../x.md"', SKIPPED),
    ("absolute", '"/etc/x.md"', PULLED, "", b"etc/x.md"),
    ("doubled slash", '"//x.md"', PULLED, "", b"x.md"),
    ("percent-escaped dots are a name", '"%2E%2E/x.md"', PULLED, "", b"%2E%2E/x.md"),
    ("the settings file as a folder", '"vesk.conf/x.md"', UNWRITABLE, "vesk.conf/x.md"),
    ("300-byte name", json.dumps(LONG_NAME), UNWRITABLE, LONG_NAME),
    ("300-byte folder name", json.dumps(LONG_FOLDER), UNWRITABLE, LONG_FOLDER),
) + dav_rows(
    ("NUL", "/dav/notes/%00x.md", REFUSED, "\\x00x.md"),
    ("NUL in a folder name", "/dav/notes/sub%00/x.md", REFUSED, "sub\\x00/x.md"),
    ("settings file, then NUL", "/notes/vesk.conf%00.md", REFUSED, "vesk.conf\\x00.md"),
    ("SOH", "/dav/notes/a%01b.md", REFUSED, "a\\x01b.md"),
    ("line feed", "/dav/notes/two%0Alines.md", REFUSED, "two\\x0alines.md"),
    ("carriage return, lower-case escape", "/dav/notes/over%0dwrite.md", REFUSED,
     "over\\x0dwrite.md"),
    ("unit separator", "/dav/notes/a%1Fb.md", REFUSED, "a\\x1fb.md"),
    ("ESC colour sequence", "/dav/notes/%1B[31mred%1B[0m.md", REFUSED, "\\x1b[31mred\\x1b[0m.md"),
    ("ESC title sequence and BEL", "/dav/notes/%1b]0;owned%07.md", REFUSED,
     "\\x1b]0;owned\\x07.md"),
    ("DEL", "/dav/notes/del%7F.md", REFUSED, "del\\x7f.md"),
    ("the trash", "/dav/notes/.trash/x.md", REFUSED, ".trash/x.md"),
    ("a trash below", "/dav/notes/sub/.trash/x.md", REFUSED, "sub/.trash/x.md"),
    ("the trash, doubled slash", "/dav/notes//.trash/x.md", REFUSED, ".trash/x.md"),
    ("the trash, escaped slashes", "/dav/notes/%2F.trash%2Fx.md", REFUSED, ".trash/x.md"),
    ("the trash, through a dot", "/dav/notes/./.trash/x.md", REFUSED, "./.trash/x.md"),
    ("the record as a folder", "/dav/notes/.vesk-sync/x.md", REFUSED, ".vesk-sync/x.md"),
    ("the record below", "/dav/notes/sub/.vesk-sync/x.md", REFUSED, "sub/.vesk-sync/x.md"),
    ("the record, escaped dot", "/dav/notes/%2Evesk-sync/x.md", REFUSED, ".vesk-sync/x.md"),
    ("parent", "/dav/notes/../x.md", SKIPPED),
    ("parent, upper-case escapes", "/dav/notes/%2E%2E/x.md", SKIPPED),
    ("parent, lower-case escapes", "/dav/notes/%2e%2e/x.md", SKIPPED),
    ("parent, escaped slash", "/dav/notes/..%2Fx.md", SKIPPED),
    ("parent inside", "/dav/notes/a/../b.md", SKIPPED),
    ("parent inside, mixed escapes", "/dav/notes/a/%2e%2E/b.md", SKIPPED),
    ("parents climbing out", "/dav/notes/sub/../../../etc/x.md", SKIPPED),
    ("absolute, outside the folder", "/etc/x.md", SKIPPED),
    ("doubled slash, outside the folder", "//x.md", SKIPPED),
    ("absolute inside the folder", "/dav/notes//etc/x.md", PULLED, "", b"etc/x.md"),
    ("absolute, escaped slashes", "/dav/notes/%2Fetc%2Fx.md", PULLED, "", b"etc/x.md"),
    ("three slashes", "/dav/notes///x.md", PULLED, "", b"x.md"),
    ("invalid UTF-8", "/dav/notes/%FF.md", PULLED, "", b"\xff.md"),
    ("UTF-8 sequence cut short", "/dav/notes/%C3.md", PULLED, "", b"\xc3.md"),
    ("overlong UTF-8 dots stay bytes", "/dav/notes/%C0%AE%C0%AE/x.md", PULLED, "",
     b"\xc0\xae\xc0\xae/x.md"),
    ("the settings file as a folder", "/dav/notes/vesk.conf/x.md", UNWRITABLE, "vesk.conf/x.md"),
    ("300-byte name", "/dav/notes/" + LONG_NAME, UNWRITABLE, LONG_NAME),
    ("300-byte folder name", "/dav/notes/" + LONG_FOLDER, UNWRITABLE, LONG_FOLDER),
)


def prepared(request, home, engine):
    """A store and a data directory in step on ok.md, with an older copy in the trash; gives the
    side, the data directory's tree and the record's entries as they are then."""
    side = side_for(request, engine)
    side.in_step(home)
    trash = data_dir(home) / ".trash"
    trash.mkdir(mode=0o700)
    (trash / "x.md").write_bytes(TRASHED_BEFORE)
    return side, tree(data_dir(home)), record_entries(home)


def with_parents(path: bytes) -> dict:
    """The entries a pulled file adds to a tree: its folders (None) and itself."""
    parts = path.split(b"/")
    added = {b"/".join(parts[:i]): None for i in range(1, len(parts))}
    added[path] = HOSTILE
    return added


def check_terminal_text(err: bytes):
    assert not RAW_CONTROL.search(err), err
    assert all(line.startswith((b"Error: ", b"Warning: ")) for line in err.splitlines()), err


@pytest.mark.parametrize("row", LISTED, ids=Listed.id)
def test_a_hostile_name_in_a_listing_touches_nothing_but_its_own_note(request, home, tmp_path,
                                                                        known_umask, row):
    side, before, record_before = prepared(request, home, row.engine)
    outside_before = outside(tmp_path, home)
    absolute_before = {p: os.path.lexists(p) for p in ("/etc/x.md", "/x.md", "/b.md")}
    present = ([json.loads(row.listed)] if row.outcome in (PULLED, UNWRITABLE)
               and row.engine == "github" else [])
    side.serve([row.listed], present)

    ran = run(home, "-s")

    syncing = f"Syncing paths... [{side.label}]\n".encode()
    check_terminal_text(ran.err)
    if row.outcome in (REFUSED, UNWRITABLE):
        assert (ran.status, ran.out) == (1, syncing)
        [line] = ran.err.decode().splitlines()
        if row.outcome == REFUSED:
            assert line == f"Error: could not download {row.shown}: refused name"
        else:
            assert line.startswith(f"Error: could not download {row.shown}: could not write "), line
    else:
        assert (ran.status, ran.out, ran.err) == (0, syncing + b"Sync complete.\n", b"")

    # The data directory: ok.md came in after the hostile entry (the sync went on), the hostile
    # note is where it belongs or nowhere; the settings file and the trash are as they were.
    expected = dict(before)
    expected[b"ok.md"] = OK_V2
    if row.outcome == PULLED:
        expected.update(with_parents(row.local))
    after = tree(data_dir(home))
    assert after.pop(RECORD) is not None and expected.pop(RECORD) is not None
    assert after == expected
    assert outside(tmp_path, home) == outside_before
    assert {p: os.path.lexists(p) for p in absolute_before} == absolute_before

    # The record is a record, with ok.md's new version and the pulled note, nothing else.
    entries = record_entries(home)
    assert [blob for blob, _, name in entries if name == b"ok.md"] == [blob_sha(OK_V2)]
    assert len(entries) == len(record_before) + (row.outcome == PULLED)
    if row.outcome in (REFUSED, SKIPPED):
        assert side.fetched() == ["ok.md"]  # the store is not even asked for it


@pytest.mark.parametrize("engine", ["github", "webdav"])
def test_a_listing_full_of_hostile_names_still_brings_every_good_note(request, home, tmp_path,
                                                                      known_umask, engine):
    rows = [row for row in LISTED if row.engine == engine]
    side, before, _ = prepared(request, home, engine)
    outside_before = outside(tmp_path, home)
    # Each hostile entry is followed by a good note.
    listed, present, goods = [], [], {}
    for i, row in enumerate(rows):
        listed.append(row.listed)
        if row.outcome in (PULLED, UNWRITABLE) and engine == "github":
            present.append(json.loads(row.listed))
        good = f"good-{i:02d}.md"
        goods[good.encode()] = f"good {i}\n".encode()
        if engine == "github":
            side.github.seed(good, goods[good.encode()])
            listed.append(json.dumps(good))
        else:
            side.dav.on("GET", f"/dav/notes/{good}", 200, goods[good.encode()])
            listed.append(f"/dav/notes/{good}")
    side.serve(listed, present)

    ran = run(home, "-s")

    check_terminal_text(ran.err)
    assert (ran.status, ran.out) == (1, f"Syncing paths... [{side.label}]\n".encode())
    failing = [row for row in rows if row.outcome in (REFUSED, UNWRITABLE)]
    lines = ran.err.decode().splitlines()
    assert len(lines) == len(failing)
    for line, row in zip(lines, failing):  # in the listing's order
        assert line.startswith(f"Error: could not download {row.shown}: "), (line, row.case)
    expected = dict(before)
    expected.update(goods)
    expected[b"ok.md"] = OK_V2
    for row in rows:
        if row.outcome == PULLED:
            expected.update(with_parents(row.local))
    after = tree(data_dir(home))
    assert after.pop(RECORD) is not None and expected.pop(RECORD) is not None
    assert after == expected
    assert outside(tmp_path, home) == outside_before


def test_a_github_listing_that_is_not_utf8_is_refused_as_a_whole(request, home, known_umask):
    # JSON is UTF-8; a name with a byte that is not would need turning into another name.
    side, before, _ = prepared(request, home, "github")
    side.serve([])
    side.github.faults.clear()
    side.github.fail("GET", TREES, status=200, body=(
        b'{"sha":"' + b"2" * 40 + b'","tree":[{"path":"\xff.md","type":"blob","sha":"' + b"0" * 40
        + b'"},{"path":"ok.md","type":"blob","sha":"' + b"0" * 40 + b'"}],"truncated":false}'))

    ran = run(home, "-s")

    assert (ran.status, ran.out) == (1, b"Syncing paths... [GITHUB]\n")
    assert ran.err == b"Error: could not list the remote notes: unexpected answer\n"
    assert side.fetched() == []
    after = tree(data_dir(home))
    assert after.pop(RECORD) is not None and before.pop(RECORD) is not None
    assert after == before


@pytest.mark.parametrize("engine", ["github", "webdav"])
def test_names_from_the_store_reach_the_terminal_escaped(request, home, known_umask, engine):
    # A terminal acts on ESC sequences and on C1 controls such as CSI (U+009B): a name clearing the
    # screen would hide the lines before it. Progress line, error and warning show them escaped.
    side = side_for(request, engine)
    side.in_step(home)
    c1_name = "\u009b2Jc1.md"
    (data_dir(home) / c1_name).write_bytes(b"mine\n")  # differs from the store's: a conflict
    if engine == "github":
        side.serve(['"\\u001b[2J\\u001b[31mred.md"', '"\\u009b2Jc1.md"'], present=[c1_name])
    else:
        side.serve(["/dav/notes/%1B[2J%1B[31mred.md", "/dav/notes/%C2%9B2Jc1.md"])

    status, out, screen = sync_with_terminal_stderr(home)

    assert status == 1
    assert out == f"Syncing paths... [{side.label}]\n"
    red, c1 = "\\x1b[2J\\x1b[31mred.md", "\\xc2\\x9b2Jc1.md"
    trashed = str(data_dir(home) / ".trash" / c1_name).replace("\u009b", "\\xc2\\x9b")
    assert screen == (
        f"{ERASE}Pulling 1/3: {red}{ERASE}Error: could not download {red}: refused name\n"
        f"{ERASE}Pulling 2/3: {c1}{ERASE}Warning: {c1} changed both here and in the remote store; "
        f"your version was moved to {trashed}\n"
        f"{ERASE}Pulling 3/3: ok.md{ERASE}")
    assert (data_dir(home) / ".trash" / c1_name).read_bytes() == b"mine\n"
    assert (data_dir(home) / c1_name).read_bytes() == HOSTILE


# ---- answers past what a store can legitimately send ---------------------------------------------

MB = 1024 * 1024


def billion_laughs() -> bytes:
    """A PROPFIND answer whose one href expands, entity by entity, to 10^9 characters."""
    entities = '<!ENTITY a "aaaaaaaaaa">' + "".join(
        f'<!ENTITY {chr(98 + i)} "{("&" + chr(97 + i) + ";") * 10}">' for i in range(8))
    return (f'<?xml version="1.0"?>\n<!DOCTYPE m [{entities}]>\n'
            '<D:multistatus xmlns:D="DAV:"><D:response><D:href>/dav/notes/&i;.md</D:href>'
            '<D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status>'
            '</D:propstat></D:response></D:multistatus>\n').encode()


def huge_href() -> bytes:
    """A PROPFIND answer whose one href is 80 MB long."""
    return (b'<?xml version="1.0"?>\n<D:multistatus xmlns:D="DAV:"><D:response><D:href>/dav/notes/'
            + b"a" * (80 * MB) + b'.md</D:href></D:response></D:multistatus>\n')


def test_a_github_file_answer_past_the_limit_is_refused(home, github, known_umask):
    # 20 MB of JSON (gzip makes it a few kB on the wire): GitHub inlines at most 1 MB of content.
    github.seed("todo.md", "remote\n")
    write_config(home, github.config_text())
    path = data_dir(home) / "todo.md"
    path.write_bytes(b"mine\n")
    github.fail("GET", "todo.md", status=200, body=b'{"type":"file","encoding":"base64",'
                b'"content":"' + b"QUFB" * (5 * MB) + b'","sha":"' + b"0" * 40 + b'"}')

    ran = run(home, "todo")

    assert (ran.status, ran.out) == (0, b"")
    assert ran.err == (b"Warning: could not download todo.md: answer too large; "
                       b"editing the local copy\n")
    assert path.read_bytes() == b"mine\n"
    assert temporaries(home) == [] and write_requests(github) == []


def test_a_github_listing_past_the_limit_is_refused(home, github, known_umask):
    github.seed("todo.md", "remote\n")
    write_config(home, github.config_text())
    entries = (b'{"path":"n%07d.md","mode":"100644","type":"blob","sha":"%s"}'
               % (i, b"0" * 40) for i in range(300_000))
    github.fail("GET", TREES, status=200, body=b'{"sha":"' + b"2" * 40 + b'","tree":['
                + b",".join(entries) + b'],"truncated":false}')

    ran = run(home, "-s")

    assert (ran.status, ran.out) == (1, b"Syncing paths... [GITHUB]\n")
    assert ran.err == b"Error: could not list the remote notes: answer too large\n"
    assert [r.path for r in github.requests] == [TREES]
    assert tree(data_dir(home)).keys() == {b"vesk.conf"}


@pytest.mark.parametrize("body", [billion_laughs, huge_href], ids=["billion laughs", "80 MB href"])
def test_a_propfind_answer_that_would_grow_without_bound_is_refused(fake, home, body):
    fake.listing(body())
    configure(home, fake.url)

    ran = run(home, "-s")

    assert (ran.status, ran.out) == (1, b"Syncing paths... [KOOFR]\n")
    [line] = ran.err.splitlines()
    assert line.startswith(b"Error: could not list the remote notes: ")
    assert fake.calls("GET") == []
    assert tree(data_dir(home)).keys() == {b"vesk.conf"}


def test_an_external_entity_in_a_listing_is_neither_read_nor_turned_into_another_name(fake, home,
                                                                                      tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("leaked-secret")
    fake.listing((f'<?xml version="1.0"?>\n<!DOCTYPE m [<!ENTITY x SYSTEM "file://{secret}">]>\n'
                  '<D:multistatus xmlns:D="DAV:"><D:response><D:href>/dav/notes/&x;.md</D:href>'
                  '</D:response><D:response><D:href>/dav/notes/ok.md</D:href></D:response>'
                  '</D:multistatus>\n').encode())
    fake.default("GET", 200, HOSTILE)
    configure(home, fake.url)

    ran = run(home, "-s")

    check_terminal_text(ran.err)
    assert not any("leaked" in path for _, path in fake.calls())
    # The href's text cannot be read whole: it names no note (least of all ".md").
    assert "/dav/notes/.md" not in fake.calls("GET")
    assert not (data_dir(home) / ".md").exists()


# ---- redirects -----------------------------------------------------------------------------------

@pytest.fixture
def other_server():
    """A second recording server, on another port: another origin than the store's."""
    server = FakeDav()
    yield server
    server.stop()


@pytest.mark.parametrize("target", ["file URL", "ftp URL", "another server"])
@pytest.mark.parametrize("engine", ["github", "webdav"])
def test_a_redirect_leads_nowhere_but_http_and_takes_no_credentials_along(request, home, tmp_path,
                                                                          other_server, known_umask,
                                                                          engine, target):
    secret = tmp_path / "secret.txt"
    secret.write_text("a local file the store wants to read\n")
    other = other_server
    side = side_for(request, engine)
    if engine == "github":
        side.github.seed("todo.md", "mine\n")
        side.configure(home)
        moved = json.dumps({"type": "file", "encoding": "base64", "sha": blob_sha(b"moved\n"),
                            "content": base64.b64encode(b"moved\n").decode()})
    else:
        side.dav.on("GET", "/dav/notes/todo.md", 200, "mine\n")
        side.configure(home)
        moved = "moved\n"
    assert run(home, "todo").status == 0  # in step with the store
    other.on("GET", "/moved/todo.md", 200, moved)
    location = {"file URL": f"file://{secret}", "ftp URL": "ftp://127.0.0.1:9/todo.md",
                "another server": other.origin + "/moved/todo.md"}[target]
    if engine == "github":
        side.github.fail("GET", "todo.md", status=302, body=b"", headers={"Location": location})
    else:
        side.dav.on("GET", "/dav/notes/todo.md", 302, headers={"Location": location})

    ran = run(home, "todo")

    path = data_dir(home) / "todo.md"
    if engine == "webdav":
        # A note is where the folder says it is: its requests follow no redirect at all.
        assert (ran.status, ran.err) == (0, b"Warning: could not download todo.md: HTTP 302; "
                                            b"editing the local copy\n")
        assert path.read_bytes() == b"mine\n"
        assert other.requests == []
    elif target == "another server":
        assert (ran.status, ran.err) == (0, b"")
        assert path.read_bytes() == b"moved\n"
        [asked] = other.requests
        assert not asked.has("Authorization")
    else:
        assert (ran.status, ran.err) == (0, b"Warning: could not download todo.md: invalid URL; "
                                            b"editing the local copy\n")
        assert path.read_bytes() == b"mine\n"
        assert other.requests == []


# ---- GitHub's base64, strictly -------------------------------------------------------------------

# content as the file answer has it -> the note it decodes to; None: not valid base64
BASE64 = {
    "line feeds every 4 characters": ("SGVs\nbG8g\nV29y\nbGQ=\n", b"Hello World"),
    "carriage returns and line feeds": ("SGVsbG8g\r\nV29ybGQ=\r\n", b"Hello World"),
    "a line feed inside the padding": ("SGVsbG8gV29ybA=\n=\n", b"Hello Worl"),
    "no padding needed": ("SGVsbG8gV29y", b"Hello Wor"),
    "URL-safe minus": ("SGVsbG8g-V29ybGQ=", None),
    "URL-safe underscore": ("SGVsbG8g_V29ybGQ=", None),
    "padding in the middle": ("SGVsbA==V29ybGQ=", None),
    "missing padding": ("SGVsbG8gV29ybGQ", None),
    "padding too long": ("SGVsbG8gV29ybGQ===", None),
    "padding alone": ("====", None),
    "a space": ("SGVsbG8g V29ybGQ=", None),
    "a tab": ("SGVsbG8g\tV29ybGQ=", None),
    "a form feed at the end": ("SGVsbG8gV29ybGQ=\f", None),
    "a NUL": ("SGVsbG8g\u0000V29ybGQ=", None),
    "a letter outside ASCII": ("SGVsbG8gV29ybGQ\u00e9", None),
}
LOCAL = b"local text\n"


@pytest.mark.parametrize("command", ["edit", "sync"])
@pytest.mark.parametrize("case", BASE64)
def test_github_content_is_decoded_strictly(home, github, known_umask, case, command):
    content, decoded = BASE64[case]
    side = GitHubSide(github)
    github.seed("todo.md", LOCAL)
    side.configure(home)
    assert run(home, "todo").status == 0  # in step with the store
    path = data_dir(home) / "todo.md"
    path.chmod(0o640)
    before = tree(data_dir(home))
    github.seed("todo.md", "remote v2\n")  # so that the listing's sha differs from the local file
    github.clear_log()
    github.fail("GET", "todo.md", status=200, body={
        "type": "file", "encoding": "base64", "name": "todo.md", "path": "todo.md",
        "content": content, "sha": blob_sha(b"remote v2\n")})

    ran = run(home, "todo" if command == "edit" else "-s")

    if decoded is not None:
        out = b"" if command == "edit" else b"Syncing paths... [GITHUB]\nSync complete.\n"
        assert (ran.status, ran.out, ran.err) == (0, out, b"")
        assert path.read_bytes() == decoded
    else:
        if command == "edit":
            assert (ran.status, ran.out, ran.err) == (0, b"", (
                b"Warning: could not download todo.md: invalid content; editing the local copy\n"))
        else:
            assert (ran.status, ran.out, ran.err) == (1, b"Syncing paths... [GITHUB]\n", (
                b"Error: could not download todo.md: invalid content\n"))
        assert path.read_bytes() == LOCAL
        assert os.stat(path).st_mode & 0o777 == 0o640
        after = tree(data_dir(home))
        assert after.pop(RECORD) is not None and before.pop(RECORD) is not None
        assert after == before  # no temporary file, nothing in the trash
    assert write_requests(github) == []


# ---- Ctrl-C while a pull answer is arriving ------------------------------------------------------


class _HeldHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self):
        store = self.server.store
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        status, content_type, body = store.routes.get((self.command, self.path),
                                                      (404, "text/plain", b"not found\n"))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if store.hold is not None and store.hold[:2] == (self.command, self.path):
            self.wfile.write(body[:store.hold[2]])
            self.wfile.flush()
            store.reached.set()
            store.released.wait(60)
            self.close_connection = True
            return
        self.wfile.write(body)

    do_GET = do_PROPFIND = do_PUT = _answer


class HeldAnswers:
    """A loopback HTTP server answering from a table, (method, raw path) -> (status, content type,
    body). The answer named by `hold` (method, path, bytes) sends that many bytes of its body and
    then waits until released; `reached` is set once those bytes went out."""

    def __init__(self):
        self.routes = {}
        self.hold = None
        self.reached = threading.Event()
        self.released = threading.Event()
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), _HeldHandler)
        self.server.daemon_threads = True
        self.server.store = self
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def held():
    store = HeldAnswers()
    yield store
    store.stop()


GH_API = "/repos/alice/notes/contents"
GH_TREES = "/repos/alice/notes/git/trees/HEAD?recursive=1"


def serve_note(held, engine, note: str, content: bytes, hold=False):
    """Lets `held` answer as a GitHub repository or a WebDAV folder holding the one note."""
    if engine == "github":
        tree = {"sha": "2" * 40, "truncated": False,
                "tree": [{"path": note, "mode": "100644", "type": "blob", "sha": blob_sha(content)}]}
        held.routes[("GET", GH_TREES)] = (200, "application/json", json.dumps(tree).encode())
        body = json.dumps({"type": "file", "encoding": "base64", "name": note, "path": note,
                           "sha": blob_sha(content),
                           "content": base64.encodebytes(content).decode()}).encode()
        path = f"{GH_API}/{note}"
        held.routes[("GET", path)] = (200, "application/json", body)
    else:
        held.routes[("PROPFIND", "/dav/notes/")] = (207, "application/xml; charset=utf-8",
                                                    multistatus(f"/dav/notes/{note}"))
        path = f"/dav/notes/{note}"
        held.routes[("GET", path)] = (200, "text/markdown", content)
        body = content
    held.hold = ("GET", path, len(body) // 4) if hold else None


INTERRUPTS = [
    ("github", "-s", signal.SIGINT), ("github", "-s", signal.SIGTERM),
    ("github", "-s", signal.SIGHUP), ("github", "edit", signal.SIGINT),
    ("webdav", "-s", signal.SIGINT), ("webdav", "-s", signal.SIGTERM),
    ("webdav", "-s", signal.SIGHUP), ("webdav", "edit", signal.SIGINT),
]


@pytest.mark.parametrize("engine, command, sig", INTERRUPTS,
                         ids=[f"{e} {c} {s.name}" for e, c, s in INTERRUPTS])
def test_an_interrupted_pull_leaves_the_old_note_and_no_temporary_file(held, home, known_umask,
                                                                       engine, command, sig):
    note = "todo.md" if engine == "github" else "projects/todo.md"
    if engine == "github":
        write_config(home, f"GIT_TOKEN=t\nGIT_OWNER=alice\nGIT_REPO=notes\n"
                           f"GIT_API={held.origin}{GH_API}\n")
    else:
        configure(home, held.origin + "/dav")
    old = b"old line\n" * 20_000
    serve_note(held, engine, note, old)
    ran = run(home, "-s")
    assert (ran.status, ran.err) == (0, b""), ran.err  # in step with the store
    before = tree(data_dir(home))
    path = data_dir(home) / note

    serve_note(held, engine, note, b"new line\n" * 20_000, hold=True)
    args = ["-s"] if command == "-s" else [note[:-3]]
    proc = subprocess.Popen([vesk_binary(), *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=clean_env(home, EDITOR=editor("append.sh")), cwd=home)
    try:
        assert held.reached.wait(60), "vesk never asked for the note"
        if engine == "webdav":
            # The body streams into a temporary file beside the note: wait until it is there, so
            # the signal comes while it exists.
            deadline = time.monotonic() + 60
            while not temporaries(home) and time.monotonic() < deadline:
                time.sleep(0.01)
            [temporary] = temporaries(home)
            assert temporary.parent == path.parent and temporary.name.startswith(".vesk-tmp-")
        proc.send_signal(sig)
        status = proc.wait(60)
    finally:
        held.released.set()
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    assert status == -sig  # ended by the signal, as a program interrupted should
    assert temporaries(home) == []
    assert path.read_bytes() == old
    assert tree(data_dir(home)) == before  # the record and everything else as they were
