"""Which command a command line runs, and which note names reach the commands. The remote store is a
loopback server that answers 404 to everything and records what it was asked; the editor records the
arguments it was started with."""

import os
import pathlib
import re
import subprocess

import pytest

from conftest import clean_env, data_dir, editor, run_vesk, vesk_binary
from request_recorder import github_config, recorder, refused_base  # noqa: F401  (fixtures)
from startup_support import dialogue, write_config


@pytest.fixture
def store(home, recorder):
    """A GitHub setup whose contents API is the recording server under /api."""
    write_config(home, github_config(recorder.base + "/api"))
    return recorder


def requested(store):
    return [(method, path) for method, path, _ in store.requests]


def tree(root):
    """Every path below root with its content (None for directories)."""
    return {str(p.relative_to(root)): (None if p.is_dir() else p.read_bytes())
            for p in sorted(root.rglob("*"))}


# --- edit -------------------------------------------------------------------------------------------------

# Command line, the note's local file below the notes directory, its name escaped in the request.
EDITS = [
    ([], "note.md", "note.md"),
    (["todo"], "todo.md", "todo.md"),
    (["x", "y"], "x.md", "x.md"),
    (["notes.md"], "notes.md", "notes.md"),
    (["-"], "-.md", "-.md"),
    # A note whose name begins with "-": behind "./", or after "--", which ends the options.
    (["./-v"], "-v.md", "-v.md"),
    (["./--list"], "--list.md", "--list.md"),
    (["--", "-v"], "-v.md", "-v.md"),
    (["--", "--"], "--.md", "--.md"),
    (["--"], "note.md", "note.md"),
    (["a."], "a..md", "a..md"),
    (["README.MD"], "README.MD.md", "README.MD.md"),
    (["vesk.conf.md"], "vesk.conf.md", "vesk.conf.md"),
    (["./vesk.conf"], "vesk.conf.md", "vesk.conf.md"),
    (["Vesk.conf"], "Vesk.conf.md", "Vesk.conf.md"),
    (["/x"], "x.md", "x.md"),
    (["x//y"], "x/y.md", "x%2Fy.md"),
    ([".md"], ".md", ".md"),
]


@pytest.mark.parametrize("args, local, remote", EDITS, ids=[" ".join(a) or "no-arguments" for a, _, _ in EDITS])
def test_a_note_name_opens_its_local_file_in_the_editor(home, tmp_path, store, args, local, remote):
    record = tmp_path / "editor-argv"
    run = run_vesk(home, *args, EDITOR=editor("record.sh"), VESK_TEST_RECORD=str(record))
    assert (run.status, run.out, run.err) == (0, "", "")
    assert record.read_text() == f"{data_dir(home)}/{local}\n"
    assert requested(store) == [("GET", f"/api/{remote}")]


def test_an_unreachable_store_still_opens_the_editor(home, tmp_path, refused_base):
    write_config(home, github_config(refused_base + "/repos/o/r/contents"))
    record = tmp_path / "editor-argv"
    run = run_vesk(home, "todo", EDITOR=editor("record.sh"), VESK_TEST_RECORD=str(record))
    assert run.status == 0
    assert run.err.startswith("Warning: could not download todo.md: could not connect")
    assert record.read_text() == f"{data_dir(home)}/todo.md\n"


# --- the options ---------------------------------------------------------------------------------------

USAGE_LINES = ("Usage: vesk [options] [note]\n"
               "\n"
               "  -h Show this help\n"
               "  -d NOTE Delete a note (local + remote)\n"
               "  -r OLD NEW Rename a note (local + remote)\n"
               "  -s Sync (pull) all remote notes down\n"
               "  -p Push (upload) all local changes up\n"
               "  -c Clear saved credentials\n")


@pytest.mark.parametrize("args", [["-v"], ["--list"], ["-x"], ["-H"], ["-help"], ["--HELP"],
                                  ["--VERSION"], ["-version"], ["-V"], ["-S", "-c"],
                                  ["-D", "a"], ["--push"], ["-d ", "a"]], ids=" ".join)
@pytest.mark.parametrize("settings", ["complete", "none"])
def test_an_unknown_option_is_a_usage_error_before_anything_else(home, tmp_path, store, args,
                                                                   settings):
    if settings == "none":  # no dialogue starts for it either
        (data_dir(home) / "vesk.conf").unlink()
    (data_dir(home) / "a.md").write_text("a\n")
    before = tree(tmp_path)
    run = run_vesk(home, *args, input="1\nt\nalice\nnotes\n\n", EDITOR=editor("append.sh"))
    first = args[0]
    assert (run.status, run.out) == (2, "")
    assert run.err == (f"Error: unknown option {first}\n{USAGE_LINES}\n"
                       f"A note named {first} is edited with: vesk ./{first}\n")
    assert store.requests == [] and store.key_requests == []
    assert tree(tmp_path) == before

@pytest.mark.parametrize("args, usage", [
    (["-d"], "Usage: vesk -d NOTE\n"),
    (["-r"], "Usage: vesk -r OLD NEW\n"),
    (["-r", "a"], "Usage: vesk -r OLD NEW\n"),
])
def test_missing_operands_print_the_usage_and_do_nothing(home, tmp_path, store, args, usage):
    (data_dir(home) / "a.md").write_text("a\n")
    before = tree(tmp_path)
    run = run_vesk(home, *args, input="y\n", EDITOR=editor("append.sh"))
    # A usage error, as POSIX tools report one: standard error, status 2.
    assert (run.status, run.out, run.err) == (2, "", usage)
    assert store.requests == []
    assert tree(tmp_path) == before


@pytest.mark.parametrize("args", [["-c"], ["-c", "x"], ["-c", "-s"]])
def test_clear_removes_only_the_settings_file(home, tmp_path, store, args):
    (data_dir(home) / "a.md").write_text("a\n")
    (data_dir(home) / "x.md").write_text("x\n")
    before = tree(tmp_path)
    run = run_vesk(home, *args)
    assert (run.status, run.out, run.err) == (0, "Config cleared.\n", "")
    del before["home/vesk/vesk.conf"]
    assert tree(tmp_path) == before
    assert store.requests == []


@pytest.mark.parametrize("answers, saved", [("1\nt\nalice\nnotes\n\n", True), ("1\nt\nalice\nnotes\nn\n", False)])
def test_clear_without_a_settings_file_runs_the_dialogue_first(home, answers, saved):
    run = run_vesk(home, "-c", input=answers)
    config = data_dir(home) / "vesk.conf"
    assert (run.status, run.err) == (0, "")
    assert run.out == dialogue(config, "github", saved) + "Config cleared.\n"
    assert not config.exists()


def test_clear_reports_a_settings_file_it_cannot_remove(home):
    config = data_dir(home) / "vesk.conf"
    (config / "inside").mkdir(parents=True)  # a directory with content cannot be removed as a file
    run = run_vesk(home, "-c", input="1\nt\nalice\nnotes\nn\n")
    assert "Config cleared." not in run.out
    assert run.status == 1
    assert run.err.startswith("Error: ")
    assert (config / "inside").is_dir()


@pytest.mark.parametrize("args", [["-s"], ["-s", "-c"], ["-s", "x"]])
def test_sync_takes_no_operand(home, store, args):
    run = run_vesk(home, *args)
    assert requested(store) == [("GET", "/api")]
    assert run.status == 1
    assert run.err == "Error: could not list the remote notes: HTTP 404 (Not Found)\n"
    assert "Config cleared." not in run.out
    assert (data_dir(home) / "vesk.conf").exists()


def test_delete_takes_the_first_operand_only(home, tmp_path, store):
    (data_dir(home) / "a.md").write_text("a\n")
    (data_dir(home) / "b.md").write_text("b\n")
    before = tree(tmp_path)
    run = run_vesk(home, "-d", "a", "b", input="n\n")
    assert (run.status, run.out, run.err) == (0, "Delete 'a.md'? [y/N] ", "")
    assert store.requests == []
    assert tree(tmp_path) == before


def test_rename_takes_the_first_two_operands_only(home, store):
    (data_dir(home) / "a.md").write_text("a\n")
    run = run_vesk(home, "-r", "a", "b", "c")
    assert run.status == 1
    assert "could not rename a.md to b.md" in run.err
    assert store.requests and all("c.md" not in path for _, path in requested(store))
    assert (data_dir(home) / "a.md").read_text() == "a\n"


# --- the version ----------------------------------------------------------------------------------------

def project_version():
    """The version that CMake's project() declares: the one source of the program's version."""
    text = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    return re.search(r"project\(vesk VERSION ([0-9.]+)", text).group(1)


# The settings file before the run: none (the dialogue would start), a complete one, one that
# would end every other command line as incomplete.
SETTINGS_BEFORE = {"none": None, "complete": "store", "incomplete": "GIT_TOKEN=t\n"}


@pytest.mark.parametrize("args", [["--version"], ["--version", "x"], ["--version", "-h"]],
                         ids=" ".join)
@pytest.mark.parametrize("settings", SETTINGS_BEFORE)
def test_version_is_answered_before_anything_of_start_up(home, tmp_path, store, settings, args):
    config = SETTINGS_BEFORE[settings]
    if config is None:
        (data_dir(home) / "vesk.conf").unlink()
        data_dir(home).rmdir()
    elif config != "store":
        write_config(home, config)
    before = tree(tmp_path)
    # Answers for a dialogue that must not start.
    run = run_vesk(home, *args, input="1\nt\nalice\nnotes\n\n")
    assert (run.status, run.out, run.err) == (0, f"vesk {project_version()}\n", "")
    assert tree(tmp_path) == before  # without settings: no notes directory either
    assert store.requests == []


# --- rejected note names ---------------------------------------------------------------------------

BAD_NAMES = ["..", "../x", "x/../y", "a..b", "...", "x..", "..x", "vesk.conf",
             # what every sync refuses from a listing: control bytes, the trash, the sync record
             ".trash/t", "./sub/.trash/t", ".vesk-sync/t", "a\tb", "\x1b[2J", "a\x7f"]


@pytest.mark.parametrize("shape", ["edit", "delete", "rename-old", "rename-new"])
@pytest.mark.parametrize("bad", BAD_NAMES)
def test_a_rejected_name_ends_the_run_before_anything_happens(home, tmp_path, store, bad, shape):
    args = {"edit": [bad], "delete": ["-d", bad], "rename-old": ["-r", bad, "ok"],
            "rename-new": ["-r", "ok", bad]}[shape]
    # Files the command would touch if the name got through.
    (home / "x.md").write_text("outside\n")
    for name in ("ok.md", "a..b.md", "....md", "y.md", "x...md", "..x.md"):
        (data_dir(home) / name).write_text(name + "\n")
    before = tree(tmp_path)
    run = run_vesk(home, *args, input="y\n", EDITOR=editor("append.sh"))
    assert (run.status, run.out, run.err) == (1, "", "Invalid name\n")
    assert store.requests == []
    assert tree(tmp_path) == before


# --- standard output that cannot be written ---------------------------------------------------------

# Where standard output goes, and the reason the error line gives.
SINKS = {"/dev/full": "No space left on device", "closed pipe": "Broken pipe"}

# Commands that print on standard output and succeed with a writable one.
PRINTING = {
    "help": (["-h"], b""),
    "version": (["--version"], b""),
    "clear": (["-c"], b""),
    "delete": (["-d", "todo"], b"y\n"),  # the store answers the lookup 404: nothing to delete there
}


def run_with_stdout(home, sink, args, input):
    """Runs vesk with standard output on /dev/full or on a pipe whose reading end is closed."""
    if sink == "/dev/full":
        out = os.open("/dev/full", os.O_WRONLY)
    else:
        reading, out = os.pipe()
        os.close(reading)
    try:
        return subprocess.run([vesk_binary(), *args], input=input, stdout=out,
                              stderr=subprocess.PIPE, env=clean_env(home), cwd=home, timeout=60)
    finally:
        os.close(out)


@pytest.mark.parametrize("command", PRINTING)
@pytest.mark.parametrize("sink", SINKS)
def test_output_that_cannot_be_written_fails_the_run(home, store, sink, command):
    args, answers = PRINTING[command]
    (data_dir(home) / "todo.md").write_text("todo\n")
    assert run_vesk(home, *args, input=answers).status == 0  # the same command, output on a pipe
    write_config(home, github_config(store.base + "/api"))
    (data_dir(home) / "todo.md").write_text("todo\n")

    proc = run_with_stdout(home, sink, args, answers)

    # Not killed by SIGPIPE: the failed write is seen, reported, and the exit status is 1.
    assert proc.returncode == 1
    assert proc.stderr.decode() == f"Error: could not write the output: {SINKS[sink]}\n"


@pytest.mark.parametrize("sink", SINKS)
def test_the_output_error_gives_the_reason_of_the_failed_write(home, refused_base, sink):
    # A failure before it (the store is down) must not lend the output error its reason.
    write_config(home, github_config(refused_base + "/api"))
    (data_dir(home) / "todo.md").write_text("todo\n")

    proc = run_with_stdout(home, sink, ["-d", "todo"], b"y\n")

    assert proc.returncode == 1
    assert proc.stderr.decode().splitlines() == [
        f"Error: could not delete todo.md: could not connect to {refused_base[len('http://'):]}; "
        "the local file was kept",
        f"Error: could not write the output: {SINKS[sink]}"]
    assert (data_dir(home) / "todo.md").read_text() == "todo\n"
