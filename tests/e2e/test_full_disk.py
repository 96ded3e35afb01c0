"""A disk that fills up or cannot be written, as users meet it: a sync ends at the first "No space
left on device" with one error line and no more transfers; a delete whose local removal fails
after the remote delete says that the remote note is gone. The tests mount a small tmpfs as HOME,
which needs root; elsewhere they are skipped."""

import os
import subprocess
import urllib.parse

import pytest

from conftest import data_dir, write_config
from fake_webdav import MemoryDav
from github_fixture import github, known_umask, vesk  # noqa: F401
from test_sync_state import local_notes
from webdav_servers import configure

NOTE_BYTES = 16 * 1024
NOTES = {f"n{i:03d}.md": bytes([65 + i % 26]) * NOTE_BYTES for i in range(100)}


@pytest.fixture
def tiny_home(tmp_path):
    """A HOME on a 256 KiB tmpfs: room for a dozen of the notes above."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    mount = tmp_path / "tiny"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", str(mount)],
                      capture_output=True).returncode != 0:
        pytest.skip("no tmpfs can be mounted here")
    yield mount
    subprocess.run(["umount", "-l", str(mount)], check=True)


def test_a_full_disk_ends_the_sync_with_one_error_and_no_more_transfers(tiny_home, known_umask):
    with MemoryDav(delay=0.01) as dav:
        for name, content in NOTES.items():
            dav.put(name, content)
        configure(tiny_home, dav.url)

        run = vesk(tiny_home, "-s")

        assert (run.status, run.out) == (1, "Syncing paths... [KOOFR]\n")
        [line] = run.err.splitlines()
        assert line.startswith("Error: could not ") and line.endswith(": No space left on device")
        fetched = [urllib.parse.unquote(r.target.rsplit("/", 1)[1]) for r in dav.requests
                   if r.method == "GET"]
        in_place = local_notes(tiny_home)
        assert 0 < len(in_place) < 20
        assert all(NOTES[name] == content for name, content in in_place.items())
        # What was on its way when the disk filled, and nothing after it.
        assert len(fetched) <= len(in_place) + 1 + 8
        assert list(data_dir(tiny_home).rglob(".vesk-tmp-*")) == []


def test_a_delete_whose_local_removal_fails_says_the_remote_note_is_gone(tiny_home, github):
    github.seed("todo.md", "remote\n")
    write_config(tiny_home, github.config_text())
    assert vesk(tiny_home, "-s").status == 0
    subprocess.run(["mount", "-o", "remount,ro", str(tiny_home)], check=True)

    run = vesk(tiny_home, "-d", "todo", input="y\n")

    path = data_dir(tiny_home) / "todo.md"
    assert run.status == 1
    assert run.err.endswith(f"Error: the remote note todo.md was deleted, but could not remove "
                            f"{path}: Read-only file system\n")
    assert github.read("todo.md") is None
    assert path.read_text() == "remote\n"
