"""The editor as users meet it: which one runs (VISUAL, EDITOR, the default), what is said when the
default is missing, what it inherits, a value with arguments, and that a conflict is said again
after it closes."""

import os
import pathlib

import pytest

from conftest import editor, run_vesk
from github_fixture import gh_home, github, known_umask, note_path, trash_dir, write_note  # noqa: F401

MISSING = "vesk-test-no-such-editor"


@pytest.mark.parametrize("visual, editor_value, runs", [
    ("record.sh", MISSING, "record.sh"),
    ("", "record.sh", "record.sh"),  # an empty VISUAL counts as unset
    (None, "record.sh", "record.sh"),
    (MISSING, "record.sh", MISSING),  # VISUAL comes first, also when it cannot start
])
def test_visual_then_editor(gh_home, github, tmp_path, visual, editor_value, runs):
    record = tmp_path / "argv"
    path = lambda name: name if name in ("", MISSING) else editor(name)  # noqa: E731
    run = run_vesk(gh_home, "todo", VISUAL=None if visual is None else path(visual),
                   EDITOR=path(editor_value), VESK_TEST_RECORD=str(record))
    if runs == MISSING:
        assert (run.status, run.err) == (
            1, f"Error: could not start the editor {MISSING}: No such file or directory\n")
        assert not record.exists()
    else:
        assert (run.status, run.err) == (0, "")
        assert record.read_text() == f"{note_path(gh_home, 'todo.md')}\n"


def test_a_missing_default_editor_says_to_set_editor(gh_home, github, tmp_path):
    empty = tmp_path / "empty-path"
    empty.mkdir()
    run = run_vesk(gh_home, "todo", EDITOR=None, PATH=str(empty))
    assert (run.status, run.out) == (1, "")
    assert run.err == ("Error: could not start the editor nano: No such file or directory; "
                       "set EDITOR to the editor you use\n")


@pytest.mark.parametrize("remote", [True, False], ids=["pulled", "new note"])
def test_the_editor_inherits_only_the_standard_descriptors(gh_home, github, tmp_path, remote):
    if remote:
        github.seed("todo.md", "remote\n")  # a kept-alive connection is open while it edits
    record = tmp_path / "descriptors"
    run = run_vesk(gh_home, "todo", EDITOR=editor("list_descriptors.py"),
                   VESK_TEST_RECORD=str(record))
    assert (run.status, run.err) == (0, "")
    assert record.read_text() == "0 1 2\n"


def test_a_conflict_is_said_again_after_the_editor_closes(gh_home, github):
    write_note(gh_home, "todo.md", "mine\n")  # never synced: no record of what both had
    github.seed("todo.md", "theirs\n")
    run = run_vesk(gh_home, "todo", EDITOR=editor("say_closed.sh"))
    warning = (f"Warning: todo.md changed both here and in the remote store; your version was "
               f"moved to {trash_dir(gh_home) / 'todo.md'}\n")
    assert (run.status, run.out) == (0, "")
    assert run.err == warning + "(editor)\n" + warning


# An EDITOR value, written with RECORD for the recording editor's path, DIR for a directory of
# the test, and MARK for a file that only a shell reading the value would create; the arguments
# the editor gets before the note's path.
EDITOR_VALUES = [
    ("RECORD --wait", ["--wait"]),
    ("RECORD  -t\t-n ", ["-t", "-n"]),
    ("RECORD ;touch MARK", [";touch", "MARK"]),
    ("RECORD $(touch MARK)", ["$(touch", "MARK)"]),
    ("RECORD `touch MARK` 'a b' \"c\"", ["`touch", "MARK`", "'a", "b'", '"c"']),
    ("DIR/my editors/record.sh", []),  # a path with a blank names a program as a whole
    ("DIR/my editors/record.sh -w", None),  # not split inside a program's path: no such program
    ("on-path -w", ["-w"]),  # found in PATH
    ("on path", []),  # a program in PATH whose name holds a blank
]


@pytest.mark.parametrize("value, arguments", EDITOR_VALUES, ids=[v for v, _ in EDITOR_VALUES])
def test_an_editor_value_with_arguments_is_split_without_a_shell(gh_home, github, tmp_path, value,
                                                                   arguments):
    record, mark = tmp_path / "argv", tmp_path / "mark"
    programs = tmp_path / "programs"
    (tmp_path / "my editors").mkdir()
    programs.mkdir()
    for path in (tmp_path / "my editors" / "record.sh", programs / "on-path", programs / "on path"):
        path.write_bytes(pathlib.Path(editor("record.sh")).read_bytes())
        path.chmod(0o755)
    value = (value.replace("RECORD", editor("record.sh")).replace("DIR", str(tmp_path))
             .replace("MARK", str(mark)))
    run = run_vesk(gh_home, "todo", EDITOR=value, VESK_TEST_RECORD=str(record),
                   PATH=f"{programs}:{os.environ.get('PATH', '/usr/bin:/bin')}")
    if arguments is None:
        assert (run.status, run.err) == (
            1, f"Error: could not start the editor {value}: No such file or directory\n")
        assert not record.exists()
    else:
        assert (run.status, run.err) == (0, "")
        expected = [a.replace("MARK", str(mark)) for a in arguments]
        assert record.read_text().splitlines() == expected + [str(note_path(gh_home, "todo.md"))]
    assert not mark.exists()
