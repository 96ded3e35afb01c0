"""A sync stopped midway resumes where it stopped: the record is written as the notes arrive and
once more when a signal stops vesk, so the next sync fetches only the notes the stopped one had not
put in place (a SIGKILL, which nothing can catch, costs at most the last few seconds)."""

import signal
import subprocess
import time
import urllib.parse

import pytest

from conftest import clean_env, data_dir, vesk_binary
from fake_webdav import MemoryDav
from github_fixture import known_umask, vesk  # noqa: F401
from test_sync_state import local_notes, record_entries
from webdav_servers import configure

NOTES = {f"n{i:03d}.md": f"note {i}\n".encode() for i in range(300)}


def fetched(dav) -> list:
    """The notes fetched with GET, by name."""
    return [urllib.parse.unquote(r.target.rsplit("/", 1)[1]) for r in list(dav.requests)
            if r.method == "GET" and r.status == 200]


def wait_for(condition, seconds=60):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, "the sync did not get that far"
        time.sleep(0.02)


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL],
                         ids=lambda s: s.name)
def test_a_stopped_sync_fetches_only_what_it_had_not_put_in_place(home, known_umask, stop):
    with MemoryDav(delay=0.05) as dav:  # 300 notes four at a time: about 4 s
        for name, content in NOTES.items():
            dav.put(name, content)
        configure(home, dav.url)
        started = time.monotonic()
        proc = subprocess.Popen([vesk_binary(), "-s"], env=clean_env(home), cwd=home,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            # A SIGKILL comes after the first save made on the way (2 s in).
            wait_for(lambda: len(fetched(dav)) >= (200 if stop == signal.SIGKILL else 100))
            assert time.monotonic() - started > 2.2 or stop != signal.SIGKILL
            proc.send_signal(stop)
            _, err = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
        assert proc.returncode == -stop
        # The transfers cut short are no failures to report; one line says how to go on.
        assert err == (b"" if stop == signal.SIGKILL
                       else b"Stopped: vesk -s again goes on where this one stopped.\n")

        in_place = local_notes(home)
        recorded = record_entries(home)
        assert 0 < len(in_place) < len(NOTES)
        assert all(NOTES[name] == content for name, content in in_place.items())
        if stop != signal.SIGKILL:  # a killed process cannot remove the downloads it had begun
            assert list(data_dir(home).rglob(".vesk-tmp-*")) == []
        # The record never runs ahead of the notes; after a signal it holds every note in place.
        assert set(recorded) <= set(in_place)
        if stop != signal.SIGKILL:
            assert set(recorded) == set(in_place)
        else:
            assert len(recorded) >= 100  # saved on the way, not only at the end

        dav.requests.clear()
        run = vesk(home, "-s")
        assert (run.status, run.out, run.err) == (0, "Syncing paths... [KOOFR]\nSync complete.\n", "")
        assert sorted(fetched(dav)) == sorted(set(NOTES) - set(recorded))
        assert local_notes(home) == NOTES
