"""A WebDAV sync fetches several notes at once, against a store that answers slowly and counts the
requests in flight: never more than four, and everything the user sees (files, record, messages,
status) as if the notes came one at a time. A store that asks to slow down holds every request
back; Ctrl-C in the middle leaves no temporary file."""

import signal
import subprocess
import time

from conftest import clean_env, data_dir, vesk_binary
from fake_webdav import MemoryDav
from github_fixture import known_umask, vesk  # noqa: F401
from test_sync_state import local_notes, record_entries
from webdav_servers import configure

NOTES = {f"{folder}/n{i:02d}.md": f"note {folder} {i}\n".encode()
         for folder in ("a", "b", "c", "d") for i in range(10)}


def seeded(dav):
    for name, content in NOTES.items():
        dav.put(name, content)
    return dav


def test_forty_notes_come_four_at_a_time_with_the_messages_of_a_serial_sync(home, known_umask):
    with seeded(MemoryDav(delay=0.05)) as dav:
        configure(home, dav.url)
        # Local states that make messages: a change here, one on both sides, one unreadable name.
        for name in ("a/n03.md", "c/n07.md"):
            path = data_dir(home) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"mine\n")
        dav.put("b/\x1bx.md", b"refused\n")

        run = vesk(home, "-s")

        assert dav.max_in_flight == 4
        assert dav.connections <= 5  # the listing's, and four for the notes
        assert run.status == 1
        assert run.out == "Syncing paths... [KOOFR]\n"
        trash = data_dir(home) / ".trash"
        assert run.err == (
            f"Warning: a/n03.md changed both here and in the remote store; your version was "
            f"moved to {trash}/a/n03.md\n"
            f"Error: could not download b/\\x1bx.md: refused name\n"
            f"Warning: c/n07.md changed both here and in the remote store; your version was "
            f"moved to {trash}/c/n07.md\n")
        assert local_notes(home) == NOTES
        assert set(record_entries(home)) == set(NOTES)


def test_a_store_that_asks_to_slow_down_holds_every_request_back(home, known_umask):
    with seeded(MemoryDav(delay=0.02)) as dav:
        configure(home, dav.url)
        dav.throttle("GET", 10, retry_after="1")

        run = vesk(home, "-s")

        assert (run.status, run.out) == (0, "Syncing paths... [KOOFR]\nSync complete.\n")
        assert run.err == "Waiting 1 s: the store asks to slow down\n"
        assert local_notes(home) == NOTES
        [refused] = [r for r in dav.requests if r.status == 429]
        # Nothing new went out until the second asked for had passed (what was on its way when
        # the answer left the store may still arrive a moment later).
        assert not [r for r in dav.requests
                    if refused.ended + 0.1 < r.started < refused.ended + 0.9]
        assert max(r.started for r in dav.requests) >= refused.ended + 0.9


def test_ctrl_c_while_notes_are_in_flight_leaves_no_temporary_file(home, known_umask):
    with seeded(MemoryDav(delay=0.05)) as dav:
        configure(home, dav.url)
        gate = dav.hold("GET", 12)
        proc = subprocess.Popen([vesk_binary(), "-s"], env=clean_env(home), cwd=home,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            assert gate.reached.wait(30)
            time.sleep(0.1)  # the others in flight have begun to arrive
            proc.send_signal(signal.SIGINT)
            proc.wait(30)
        finally:
            gate.release()
            if proc.poll() is None:
                proc.kill()
        assert proc.returncode == -signal.SIGINT
        assert [p for p in data_dir(home).rglob(".vesk-tmp-*")] == []
        for name, content in local_notes(home).items():
            assert NOTES[name] == content  # every note there is whole


def test_a_push_of_forty_notes_uploads_four_at_a_time_and_refuses_what_changed_elsewhere(
        home, known_umask):
    with seeded(MemoryDav(delay=0.05)) as dav:
        configure(home, dav.url)
        assert vesk(home, "-s").status == 0
        for name in NOTES:
            (data_dir(home) / name).write_bytes(b"changed here\n")
        (data_dir(home) / "e/new.md").parent.mkdir()
        (data_dir(home) / "e/new.md").write_bytes(b"new\n")
        dav.put("b/n05.md", b"changed there\n")
        dav.requests.clear()
        dav.max_in_flight = 0  # the sync's are not the push's

        run = vesk(home, "-p")

        assert run.status == 1
        assert run.out == "Pushing notes... [KOOFR]\n"
        assert run.err == ("Error: could not upload b/n05.md: it changed in the remote store "
                           "meanwhile; vesk -s keeps both versions\n")
        expected = {name: b"changed here\n" for name in NOTES}
        expected.update({"b/n05.md": b"changed there\n", "e/new.md": b"new\n"})
        assert dav.files() == expected
        puts = [r for r in dav.requests if r.method == "PUT"]
        assert len(puts) == 41 and all(r.header("If-Match") or r.header("If-None-Match")
                                       for r in puts)
        assert dav.max_in_flight == 4
