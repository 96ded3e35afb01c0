"""Start-up as a user meets it: where the notes directory goes, how the settings file is read, which
store is chosen, and the help that shows the result."""

import os
import stat

import pytest

from conftest import data_dir, editor, run_vesk
from startup_support import help_text, remote_line, umask, write_config
from request_recorder import github_config, recorder  # noqa: F401  (fixture)

GITHUB = "GIT_TOKEN=t\nGIT_OWNER=alice\nGIT_REPO=notes\n"
KOOFR = "vesk_URL=http://dav.example/dav\nvesk_USER=u\nvesk_PASS=p\n"


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


# --- help -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("args", [["-h"], ["--help"], ["-h", "x"]])
def test_help_of_a_github_setup(home, args):
    write_config(home, GITHUB)
    run = run_vesk(home, *args)
    assert (run.status, run.err) == (0, "")
    assert run.out == help_text("GITHUB", "GitHub: alice/notes", f"{home}/vesk")


def test_help_of_a_webdav_setup(home):
    write_config(home, "vesk_URL=http://127.0.0.1:9/dav\nvesk_USER=u\nvesk_PASS=p\nvesk_PATH=/notes\n")
    run = run_vesk(home, "-h")
    assert (run.status, run.err) == (0, "")
    assert run.out == help_text("KOOFR", "Koofr: http://127.0.0.1:9/dav/notes", f"{home}/vesk")


# --- HOME and the notes directory --------------------------------------------------------------------

@pytest.mark.parametrize("home_value", [None, ""], ids=["unset", "empty"])
def test_without_home_the_notes_live_in_vesk_under_the_current_directory(tmp_path, home_value):
    cwd = tmp_path / "cwd"
    write_config(cwd, GITHUB)
    run = run_vesk(None, "-h", cwd=cwd, HOME=home_value)
    assert (run.status, run.err) == (0, "")
    assert run.out == help_text("GITHUB", "GitHub: alice/notes", "vesk")


def test_without_home_the_dialogue_saves_into_vesk_under_the_current_directory(tmp_path):
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    run = run_vesk(None, "-h", cwd=cwd, HOME="", input="1\nt\nalice\nnotes\n\n")
    assert run.out.startswith("No config found at vesk/vesk.conf - let's set one up.\n")
    assert "Saved to vesk/vesk.conf\n" in run.out
    assert (cwd / "vesk" / "vesk.conf").read_text() == GITHUB


@pytest.mark.parametrize("suffix", ["/", "//", "/.", "/./"])
def test_home_ending_in_slashes_gives_a_clean_notes_directory(home, suffix):
    write_config(home, GITHUB)
    run = run_vesk(home, "-h", HOME=str(home) + suffix)
    assert run.out.endswith(f"\nLocal: {home}/vesk\n")


def test_the_notes_directory_and_missing_parents_are_created_private(tmp_path):
    home = tmp_path / "a" / "b" / "c"
    with umask(0o022):
        run = run_vesk(home, "-h", cwd=tmp_path, input="1\nt\nalice\nnotes\nn\n")
    assert run.status == 0
    for directory in (tmp_path / "a", tmp_path / "a/b", home, data_dir(home)):
        assert mode(directory) == 0o700, directory


def test_an_existing_notes_directory_keeps_its_mode(home):
    write_config(home, GITHUB)
    os.chmod(data_dir(home), 0o755)
    os.chmod(home, 0o751)
    assert run_vesk(home, "-h").status == 0
    assert (mode(home), mode(data_dir(home))) == (0o751, 0o755)


# --- reading the settings file ------------------------------------------------------------------------

SETTINGS_CASES = {
    "blanks_around_key_and_value_and_a_trailing_comment": (
        "GIT_TOKEN = t\n  GIT_OWNER = alice  # me\n\tGIT_REPO=notes\n", "GitHub: alice/notes"),
    "comment_lines_and_blank_lines_between": (
        "# vesk settings\n\n   \n  # GIT_OWNER=bob\nGIT_TOKEN=t\nGIT_OWNER=alice\nGIT_REPO=notes\n",
        "GitHub: alice/notes"),
    "hash_inside_a_value_cuts_it": ("GIT_TOKEN=t\nGIT_OWNER=al  #ice\nGIT_REPO='no#tes'\n",
                                    "GitHub: al/no"),
    "equals_sign_inside_a_value_stays": ("GIT_TOKEN=t\nGIT_OWNER=a=b=\nGIT_REPO=notes\n",
                                         "GitHub: a=b=/notes"),
    "quotes_of_any_kind_and_number_are_stripped": (
        "GIT_TOKEN=t\nGIT_OWNER='alice'\nGIT_REPO=\"\"notes'\n", "GitHub: alice/notes"),
    "blanks_inside_quotes_stay": (KOOFR + "vesk_PATH=\" /n \"\n", "Koofr: http://dav.example/dav/ /n "),
    "unicode_white_space_is_trimmed": (
        "GIT_TOKEN=t\nGIT_OWNER=\u00a0\x0b\x0calice\u0085\u2003\nGIT_REPO=notes\r\n",
        "GitHub: alice/notes"),
    "crlf_line_ends": ("GIT_TOKEN=t\r\nGIT_OWNER=alice\r\nGIT_REPO=notes\r\n", "GitHub: alice/notes"),
    "last_line_without_line_feed": ("GIT_TOKEN=t\nGIT_OWNER=alice\nGIT_REPO=notes\r",
                                    "GitHub: alice/notes"),
    "later_lines_win": ("GIT_OWNER=bob\n" + GITHUB + "GIT_REPO=other\n", "GitHub: alice/other"),
    "a_later_empty_value_empties_the_setting": (GITHUB + "GIT_REPO=\n" + KOOFR,
                                                "Koofr: http://dav.example/dav/notes"),
    "keys_in_other_case_and_lines_without_equals_are_ignored": (
        KOOFR + "git_token=t\ngit_owner=o\nGIT_REPO\n=GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\n",
        "Koofr: http://dav.example/dav/notes"),
    "byte_order_mark_stays_part_of_the_first_key": ("\ufeff" + GITHUB + KOOFR,
                                                    "Koofr: http://dav.example/dav/notes"),
    "both_stores_complete_choose_github": (KOOFR + GITHUB, "GitHub: alice/notes"),
    "missing_folder_becomes_notes": (KOOFR, "Koofr: http://dav.example/dav/notes"),
    "empty_folder_becomes_notes": (KOOFR + "vesk_PATH=\n", "Koofr: http://dav.example/dav/notes"),
    "trailing_slashes_leave_the_url": ("vesk_URL=http://dav.example/dav///\nvesk_USER=u\nvesk_PASS=p\n",
                                       "Koofr: http://dav.example/dav/notes"),
    "a_url_of_slashes_only_is_complete_and_then_empty": ("vesk_URL=///\nvesk_USER=u\nvesk_PASS=p\n",
                                                        "Koofr: /notes"),
    "folder_gains_a_leading_slash": (KOOFR + "vesk_PATH=a/b\n", "Koofr: http://dav.example/dav/a/b"),
    "folder_slash_stays": (KOOFR + "vesk_PATH=/\n", "Koofr: http://dav.example/dav/"),
    "folder_trailing_slash_stays": (KOOFR + "vesk_PATH=/a/\n", "Koofr: http://dav.example/dav/a/"),
}


@pytest.mark.parametrize("text, remote", SETTINGS_CASES.values(), ids=SETTINGS_CASES.keys())
def test_settings_file_is_read_into_the_run(home, text, remote):
    write_config(home, text)
    run = run_vesk(home, "-h")
    assert (run.status, run.err) == (0, "")
    assert remote_line(run.out) == "Remote: " + remote
    assert run.out.startswith("Usage: vesk [options] [note]\n")


@pytest.mark.parametrize("length, crlf, at_end, remote", [
    (65535, False, False, "GitHub: bob/later"),
    (65536, False, False, "GitHub: alice/notes"),
    (65535, True, False, "GitHub: bob/later"),
    (65536, True, False, "GitHub: alice/notes"),
    (65535, False, True, "GitHub: bob/notes"),
    (65536, False, True, "GitHub: alice/notes"),
])
def test_reading_stops_at_the_first_line_over_65535_bytes(home, length, crlf, at_end, remote):
    # The long line sets the owner; the line after it sets the repository.
    head = "GIT_OWNER=bob"
    long_line = head + " " * (length - len(head) - crlf) + "\r" * crlf
    text = GITHUB + long_line + ("" if at_end else "\nGIT_REPO=later\n")
    assert len(long_line) == length
    write_config(home, text)
    run = run_vesk(home, "-h")
    assert remote_line(run.out) == "Remote: " + remote


def test_settings_file_of_comments_only_leads_to_the_dialogue(home):
    write_config(home, "# nothing yet\n\n   # GIT_TOKEN=t\n")
    run = run_vesk(home, "-h", input="1\nt\nalice\nnotes\nn\n")
    assert run.out.startswith(f"No config found at {home}/vesk/vesk.conf - let's set one up.\n")
    assert run.out.endswith(help_text("GITHUB", "GitHub: alice/notes", f"{home}/vesk"))


def test_github_api_from_the_settings_file_is_used_unchanged(home, recorder):
    write_config(home, github_config(recorder.base + "/custom/api", owner="alice", repo="notes"))
    run = run_vesk(home, "a", EDITOR=editor("noop.sh"))
    assert (run.status, run.out, run.err) == (0, "", "")
    assert [(m, p) for m, p, _ in recorder.requests] == [("GET", "/custom/api/a.md")]
    assert recorder.requests[0][2]["Authorization"] == "Bearer tok"


# --- incomplete settings -------------------------------------------------------------------------------

INCOMPLETE = {
    "token_only": "GIT_TOKEN=t\n",
    "github_without_repository": "GIT_TOKEN=t\nGIT_OWNER=alice\nGIT_REPO=\n",
    "user_only": "vesk_USER=u\n",
    "webdav_without_password": "vesk_URL=http://dav.example\nvesk_USER=u\nvesk_PASS=\n",
    "webdav_without_url": "vesk_USER=u\nvesk_PASS=p\nvesk_PATH=/n\n",
    "half_of_each": "GIT_TOKEN=t\nGIT_OWNER=o\nvesk_USER=u\nvesk_PASS=p\n",
}


@pytest.mark.parametrize("args", [["-h"], ["-c"], ["todo"], [], ["-s"], ["-d", "x"], ["-r", "a", "b"]],
                         ids=lambda a: " ".join(a) or "no-arguments")
@pytest.mark.parametrize("text", INCOMPLETE.values(), ids=INCOMPLETE.keys())
def test_incomplete_settings_end_every_command_line(home, text, args):
    write_config(home, text)
    (data_dir(home) / "x.md").write_text("keep\n")
    run = run_vesk(home, *args, input="y\n", EDITOR=editor("append.sh"))
    assert (run.status, run.out, run.err) == (1, "", "Error: vesk.conf is incomplete.\n")
    assert (data_dir(home) / "vesk.conf").read_text() == text
    assert sorted(p.name for p in data_dir(home).iterdir()) == ["vesk.conf", "x.md"]
    assert (data_dir(home) / "x.md").read_text() == "keep\n"
