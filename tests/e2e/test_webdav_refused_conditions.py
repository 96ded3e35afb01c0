"""A WebDAV store that refuses conditional requests (Koofr answers 405 to a PUT carrying
If-None-Match, Tomcat 400), one that answers a note's GET with a failure or with a sign-in page:
every command still works where it can, and none replaces or removes a remote version that this
machine has not seen."""

import shlex
import subprocess

import pytest

from fake_webdav import MemoryDav
from github_fixture import known_umask, trash_dir, vesk  # noqa: F401
from test_sync_state import ADDED, local_notes, note, record_entries, trashed
from webdav_servers import PASSWORD, USER, configure

REFUSALS = [405, 400]
ELSEWHERE = "another-machine"  # the User-Agent of the changes that another machine makes


@pytest.fixture(params=REFUSALS, ids=lambda status: f"refused-{status}")
def refusing(request, known_umask):
    """A store that refuses any change carrying If-Match or If-None-Match with this status."""
    with MemoryDav(refuse_conditions=request.param) as dav:
        yield dav


def conditional(request) -> bool:
    return request.header("If-Match") is not None or request.header("If-None-Match") is not None


def vesk_sent(dav, methods=("PUT", "DELETE", "MOVE")) -> list:
    """vesk's requests of these methods, in order (another machine's left out)."""
    return [r for r in dav.sent() if r.method in methods and r.header("User-Agent") != ELSEWHERE]


def elsewhere(url: str, name: str, content: bytes, tmp_path) -> str:
    """The shell command by which another machine uploads `content` as the note `name` into the
    notes folder of the WebDAV root `url`."""
    source = tmp_path / "elsewhere"
    source.write_bytes(content)
    return shlex.join(["curl", "-sSf", "-o", "/dev/null", "-A", ELSEWHERE,
                       "-u", f"{USER}:{PASSWORD}", "-T", str(source), f"{url}/notes/{name}"])


def upload_elsewhere(url: str, name: str, content: bytes, tmp_path):
    subprocess.run(elsewhere(url, name, content, tmp_path), shell=True, check=True)


def changed_on_another_machine(url: str, home, tmp_path, command: str):
    """todo.md, in step with the store, changed here (for a push) and, while `command` runs or
    before, on another machine: (their text, the local text after the command, vesk's
    keywords for the run)."""
    theirs = b"base\nchanged on another machine\n"
    mine = b"base\nchanged here\n" if command == "push" else b"base\n"
    write(home, "todo.md", mine)
    editing = {}
    if command == "edit":
        editing = changed_elsewhere(url, "todo.md", theirs, tmp_path)
        mine += ADDED
    else:
        upload_elsewhere(url, "todo.md", theirs, tmp_path)
    return theirs, mine, editing


def changed_elsewhere(url: str, name: str, content: bytes, tmp_path) -> dict:
    """The settings of an editor run (change_elsewhere.sh) during which another machine uploads
    `content` as the note `name`."""
    return {"editor_script": "change_elsewhere.sh",
            "VESK_TEST_ELSEWHERE": elsewhere(url, name, content, tmp_path)}


def write(home, name, content: bytes):
    path = note(home, name)
    path.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
    path.write_bytes(content)


def in_step(dav, home, notes: dict):
    for name, content in notes.items():
        dav.put(name, content)
    configure(home, dav.url)
    run = vesk(home, "-s")
    assert (run.status, run.err) == (0, ""), run.err


def test_every_command_works_on_a_store_that_refuses_conditions(refusing, home):
    dav = refusing
    configure(home, dav.url)

    run = vesk(home, "idea", editor_script="append.sh")

    assert (run.status, run.out, run.err) == (0, "", "")
    assert dav.files() == {"idea.md": ADDED}
    # A condition is tried once, on a file that holds no note; refused, the upload goes without.
    assert [(r.method, conditional(r), r.status) for r in dav.probe_requests] == [
        ("PUT", True, dav.refuse_conditions)]
    assert [(conditional(r), r.status) for r in vesk_sent(dav)] == [(False, 201)]
    dav.requests.clear()

    # From now on vesk knows the store: its changes go without conditions.
    run = vesk(home, "idea", editor_script="append.sh")
    assert (run.status, run.err) == (0, "")
    write(home, "idea.md", b"pushed\n")
    write(home, "a/b/deep.md", b"deep\n")
    run = vesk(home, "-p")
    assert (run.status, run.out, run.err) == (0, "Pushing notes... [KOOFR]\nPush complete.\n", "")
    assert dav.files() == {"a/b/deep.md": b"deep\n", "idea.md": b"pushed\n"}
    run = vesk(home, "-r", "idea", "idea-2")
    assert (run.status, run.out, run.err) == (0, "Renamed.\n", "")
    run = vesk(home, "-d", "a/b/deep", input="y\n")
    assert (run.status, run.err) == (0, "")

    assert dav.files() == {"idea-2.md": b"pushed\n"}
    assert local_notes(home) == {"idea-2.md": b"pushed\n"}
    assert set(record_entries(home)) == {"idea-2.md"}
    changes = vesk_sent(dav)
    assert [r.method for r in changes] == ["PUT", "PUT", "PUT", "MOVE", "DELETE"]
    assert [r for r in changes if conditional(r) or not 200 <= r.status < 300] == []


def moved_on(home, command) -> str:
    start = {"edit": "upload todo.md", "push": "upload todo.md", "delete": "delete todo.md",
             "rename": "rename todo.md to done.md"}[command]
    end = {"edit": f"your version stays in {note(home, 'todo.md')}; vesk -s keeps both versions",
           "push": "vesk -s keeps both versions"}.get(command, "vesk todo.md shows it")
    return f"Error: could not {start}: it changed in the remote store meanwhile; {end}\n"


COMMANDS = {"edit": ["todo"], "push": ["-p"], "delete": ["-d", "todo"],
            "rename": ["-r", "todo", "done"]}


@pytest.mark.parametrize("learned", [False, True], ids=["first change", "store known"])
@pytest.mark.parametrize("command", COMMANDS)
def test_a_change_made_elsewhere_is_never_replaced_where_conditions_are_refused(
        refusing, home, tmp_path, command, learned):
    dav = refusing
    in_step(dav, home, {"todo.md": b"base\n"})
    if learned:  # an upload has shown vesk that the store refuses conditions
        assert vesk(home, "other", editor_script="append.sh").status == 0
    theirs, mine, editing = changed_on_another_machine(dav.url, home, tmp_path, command)
    dav.requests.clear()

    run = vesk(home, *COMMANDS[command], input="y\n", **editing)

    assert run.status == 1
    assert run.err == moved_on(home, command)
    assert dav.read("todo.md") == theirs
    assert dav.read("done.md") is None
    assert note(home, "todo.md").read_bytes() == mine
    assert not note(home, "done.md").exists()
    assert [r for r in vesk_sent(dav) if 200 <= r.status < 300] == []
    if learned:
        assert [r for r in vesk_sent(dav) if conditional(r)] == []


@pytest.mark.parametrize("refusal", [None, 405], ids=["conditions honoured", "refused-405"])
@pytest.mark.parametrize("mine", [None, b"mine\n"], ids=["no local file", "a local copy"])
def test_an_edit_after_a_failed_pull_without_a_record_replaces_nothing(home, known_umask,
                                                                       refusal, mine):
    with MemoryDav(refuse_conditions=refusal) as dav:
        dav.put("todo.md", b"theirs\n")
        configure(home, dav.url)
        if mine is not None:
            write(home, "todo.md", mine)
        dav.answer("GET", 500, "boom")

        run = vesk(home, "todo", editor_script="append.sh")

        path = note(home, "todo.md")
        assert run.status == 1
        assert run.err == (
            "Warning: could not download todo.md: HTTP 500; editing the local copy\n"
            "Error: could not upload todo.md: the remote store holds another version; your "
            f"version stays in {path}; vesk -s keeps both versions\n")
        assert dav.read("todo.md") == b"theirs\n"
        assert path.read_bytes() == (mine or b"") + ADDED
        assert [r for r in vesk_sent(dav) if 200 <= r.status < 300] == []

        # As the message says, a sync keeps both versions.
        run = vesk(home, "-s")
        assert run.status == 0 and "changed both here and in the remote store" in run.err
        assert path.read_bytes() == b"theirs\n"
        assert trashed(home) == {"todo.md": (mine or b"") + ADDED}


SIGN_IN_PAGE = (b"<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n"
                b"<body><form method=\"post\"><input name=\"user\"></form></body></html>\n")


@pytest.mark.parametrize("command", [["-s"], ["todo"]], ids=["sync", "edit"])
def test_an_html_page_answered_for_a_note_is_not_the_note(home, known_umask, command):
    with MemoryDav() as dav:
        dav.put("todo.md", b"the note\n")
        configure(home, dav.url)
        # A portal or sign-in page in front of the store answers every note request.
        dav.answer("GET", 200, SIGN_IN_PAGE, {"Content-Type": "text/html; charset=utf-8"},
                   times=None)

        run = vesk(home, *command, editor_script="append.sh")

        assert run.status == 1
        if command == ["-s"]:
            assert run.out == "Syncing paths... [KOOFR]\n"
            assert run.err == "Error: could not download todo.md: unexpected answer: an HTML page\n"
            assert local_notes(home) == {}
        else:
            assert run.err.startswith("Warning: could not download todo.md: unexpected answer: "
                                      "an HTML page; editing the local copy\n"), run.err
            assert local_notes(home) == {"todo.md": ADDED}
        assert dav.files() == {"todo.md": b"the note\n"}
        assert [r for r in vesk_sent(dav) if 200 <= r.status < 300] == []
        assert not trash_dir(home).exists()
