"""The same user commands against every real WebDAV server the tests can start: Apache mod_dav,
rclone, nginx with dav-ext and lighttpd mod_webdav (refusing and answering PROPFIND with
`Depth: infinity`), with the served folder below /dav and, for nginx and lighttpd, at the server
root. Whatever the server's dialect (no infinite-depth listing, MKCOL only on URLs ending in "/",
escapes in hrefs), a user sees the same answers and the server's folder ends up the same."""

from dataclasses import dataclass, field

import pytest

from conftest import data_dir, editor, run_vesk
from github_fixture import known_umask  # noqa: F401
from webdav_servers import (apache, apache_server, configure, lighttpd,  # noqa: F401
                            lighttpd_infinity, lighttpd_infinity_root,
                            lighttpd_infinity_root_server, lighttpd_infinity_server, lighttpd_root,
                            lighttpd_root_server, lighttpd_server, nginx, nginx_root,
                            nginx_root_server, nginx_server, shared_rclone, shared_rclone_server)

# Fixture names; "_root" ones serve the folder at the server root.
SERVERS = ["apache", "shared_rclone", "nginx", "nginx_root", "lighttpd", "lighttpd_root",
           "lighttpd_infinity", "lighttpd_infinity_root"]

ADDED = b"added by the editor\n"
DONE = "Syncing paths... [KOOFR]\nSync complete.\n"

TREE = {
    "a.md": b"a\n",
    "sub/b c.md": b"b c\n",
    "sub/deep/er/c.md": b"c\n",
    "ü.md": b"umlaut\n",
}
NOT_NOTES = {"readme.txt": b"r\n", "sub/image.png": b"png"}


@dataclass
class Case:
    args: tuple
    out: str  # all that vesk prints on standard output; it must exit 0 with nothing on stderr
    remote: dict = field(default_factory=dict)  # the server's notes folder before
    local: dict = field(default_factory=dict)  # ~/vesk before
    remote_after: dict | None = None  # None: as before
    local_after: dict | None = None  # None: the same as remote_after
    input: str = ""


CASES = {
    "edit a new note": Case(("todo",), "", remote_after={"todo.md": ADDED}),
    "edit an existing note": Case(("todo",), "", remote={"todo.md": b"remote\n"},
                                  remote_after={"todo.md": b"remote\n" + ADDED}),
    "edit a new note in a new sub-folder": Case(("sub/new",), "",
                                                remote_after={"sub/new.md": ADDED}),
    "edit a note in an existing sub-folder": Case(
        ("sub dir/ü x",), "", remote={"sub dir/ü x.md": b"r\n"},
        remote_after={"sub dir/ü x.md": b"r\n" + ADDED}),
    "edit a name with a blank": Case(("my note",), "", remote_after={"my note.md": ADDED}),
    "edit a non-ASCII name": Case(("ü",), "", remote_after={"ü.md": ADDED}),
    "delete": Case(("-d", "x"), "Delete 'x.md'? [y/N] Deleted.\n", input="y\n",
                   remote={"x.md": b"x\n", "other.md": b"o\n"}, local={"x.md": b"x\n"},
                   remote_after={"other.md": b"o\n"}, local_after={}),
    "delete in a sub-folder": Case(("-d", "sub/my ü"), "Delete 'sub/my ü.md'? [y/N] Deleted.\n",
                                   input="y\n", remote={"sub/my ü.md": b"x\n"},
                                   local={"sub/my ü.md": b"x\n"}, remote_after={}),
    "rename": Case(("-r", "a", "b"), "Renamed.\n", remote={"a.md": b"a\n"},
                   local={"a.md": b"a\n"}, remote_after={"b.md": b"a\n"}),
    "rename into a sub-folder": Case(("-r", "a b", "sub/ü"), "Renamed.\n",
                                     remote={"a b.md": b"a\n", "sub/keep.md": b"k\n"},
                                     local={"a b.md": b"a\n"},
                                     remote_after={"sub/ü.md": b"a\n", "sub/keep.md": b"k\n"},
                                     local_after={"sub/ü.md": b"a\n"}),
    "sync": Case(("-s",), DONE, remote={**TREE, **NOT_NOTES}, local_after=TREE),
}


def local_files(home):
    base = data_dir(home)
    return {str(p.relative_to(base)): p.read_bytes() for p in sorted(base.rglob("*"))
            if p.is_file() and p.name not in ("vesk.conf", ".vesk-sync")}


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("server_name", SERVERS)
def test_a_command_does_the_same_on_every_server(request, home, server_name, case):
    c = CASES[case]
    server = request.getfixturevalue(server_name)
    for name, content in c.remote.items():
        server.put(name, content)
    configure(home, server.url)
    for name, content in c.local.items():
        path = data_dir(home) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)

    run = run_vesk(home, *c.args, input=c.input, EDITOR=editor("append.sh"))
    assert (run.status, run.out, run.err) == (0, c.out, ""), server.log()
    remote_after = c.remote if c.remote_after is None else c.remote_after
    assert server.files() == remote_after
    assert local_files(home) == (remote_after if c.local_after is None else c.local_after)


@pytest.mark.parametrize("server_name", SERVERS)
def test_a_large_first_sync_and_push_come_out_the_same_on_every_server(request, home,
                                                                       known_umask, server_name):
    """Several transfers at once against each server: 300 notes down, then 50 up."""
    server = request.getfixturevalue(server_name)
    notes = {f"f{i % 6}/{'deep/' if i % 5 == 0 else ''}n{i:03d}.md": f"note {i}\n".encode()
             for i in range(300)}
    for name, content in notes.items():
        server.put(name, content)
    configure(home, server.url)

    run = run_vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, DONE, ""), server.log()
    assert local_files(home) == notes

    changed = dict(list(notes.items())[::6])
    changed = {name: b"changed here\n" for name in changed}
    changed.update({"new/a/b/first.md": b"new\n", "new/a/second.md": b"new too\n"})
    for name, content in changed.items():
        path = data_dir(home) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    run = run_vesk(home, "-p")
    assert (run.status, run.out, run.err) == (
        0, "Pushing notes... [KOOFR]\nPush complete.\n", ""), server.log()
    assert server.files() == {**notes, **changed}
