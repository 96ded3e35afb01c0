"""The first-run dialogue with piped answers: what it shows, what it saves, and what the next run makes
of the saved file."""

import os
import stat

import pytest

from conftest import data_dir, run_vesk
from fake_github import FakeGitHub
from startup_support import KOOFR_URL, dialogue, dialogue_opening, help_text, umask, write_config

INCOMPLETE = "Error: vesk.conf is incomplete.\n"


def config_path(home):
    return data_dir(home) / "vesk.conf"


def github_file(token, owner, repo):
    return f"GIT_TOKEN={token}\nGIT_OWNER={owner}\nGIT_REPO={repo}\n"


def webdav_file(url, user, password, folder):
    return f"vesk_URL={url}\nvesk_USER={user}\nvesk_PASS={password}\nvesk_PATH={folder}\n"


# Each case: the piped answers, the branch the dialogue takes, the settings file it leaves (None: no
# file), the remote that the help shows (None: the run ends as incomplete), and what the next run
# with no answers does.
DIALOGUES = {
    "github": ("1\nghp_T0ken\nalice\nnotes\n\n", "github",
               github_file("ghp_T0ken", "alice", "notes"), "GitHub: alice/notes", "help"),
    "koofr_with_default_folder": ("2\nalice@example.com\ns3cr3t=pass\n\n\n", "koofr",
                                  webdav_file(KOOFR_URL, "alice@example.com", "s3cr3t=pass", "/vesk"),
                                  f"Koofr: {KOOFR_URL}/vesk", "help"),
    "koofr_folder_without_slash": ("2\nu\np\nnotes\ny\n", "koofr", webdav_file(KOOFR_URL, "u", "p", "notes"),
                                   f"Koofr: {KOOFR_URL}/notes", "help"),
    "answers_are_trimmed": (" 2 \r\n\tu \r\n p\u00a0\r\n /n \r\n Y \r\n", "koofr",
                            webdav_file(KOOFR_URL, "u", "p", "/n"), f"Koofr: {KOOFR_URL}/n", "help"),
    "last_answer_without_line_feed": ("1\nt\nalice\nnotes", "github", github_file("t", "alice", "notes"),
                                      "GitHub: alice/notes", "help"),
    "declined_complete": ("1\nt\nalice\nnotes\nn\n", "github", None, "GitHub: alice/notes", "dialogue"),
    "declined_incomplete": ("1\nt\n\n\nn\n", "github", None, None, "dialogue"),
    "github_without_token_saves_the_webdav_form": ("1\n\nalice\nnotes\n\n", "github",
                                                   webdav_file("", "", "", ""), None, "dialogue"),
    "github_without_repository": ("1\nt\nalice\n\n\n", "github", github_file("t", "alice", ""), None,
                                  "incomplete"),
    "koofr_without_user": ("2\n\np\n\n\n", "koofr", webdav_file(KOOFR_URL, "", "p", "/vesk"), None,
                           "dialogue"),
    "koofr_without_password": ("2\nu\n\n\n\n", "koofr", webdav_file(KOOFR_URL, "u", "", "/vesk"), None,
                               "incomplete"),
    "input_ends_at_once": ("", "koofr", webdav_file(KOOFR_URL, "", "", "/vesk"), None, "dialogue"),
    "input_ends_after_the_token": ("1\nt", "github", github_file("t", "", ""), None, "incomplete"),
}


@pytest.mark.parametrize("answers, branch, saved, remote, next_run", DIALOGUES.values(), ids=DIALOGUES.keys())
def test_dialogue_then_the_command_then_the_next_run(home, answers, branch, saved, remote, next_run):
    config = config_path(home)
    run = run_vesk(home, "-h", input=answers)

    shown = dialogue(config, branch, saved is not None)
    if remote is None:
        assert (run.status, run.out, run.err) == (1, shown, INCOMPLETE)
    else:
        engine = "GITHUB" if remote.startswith("GitHub") else "KOOFR"
        assert (run.status, run.err) == (0, "")
        assert run.out == shown + help_text(engine, remote, f"{home}/vesk")
    if saved is None:
        assert not config.exists()
    else:
        assert config.read_bytes() == saved.encode()
        assert stat.S_IMODE(config.stat().st_mode) == 0o600

    again = run_vesk(home, "-h")
    if next_run == "help":
        assert (again.status, again.err) == (0, "")
        assert again.out == help_text(engine, remote, f"{home}/vesk")
    elif next_run == "incomplete":
        assert (again.status, again.out, again.err) == (1, "", INCOMPLETE)
        assert config.read_bytes() == saved.encode()
    else:
        assert again.out.startswith(dialogue_opening(config))


@pytest.mark.parametrize("choice, branch", [
    ("1", "github"), (" 1 ", "github"), ("1\r", "github"),
    ("2", "koofr"), ("1.", "koofr"), ("one", "koofr"), ("", "koofr"), ("11", "koofr"), ("3", "koofr"),
])
def test_only_the_choice_1_takes_the_github_branch(home, choice, branch):
    run = run_vesk(home, "-h", input=f"{choice}\na\nb\nc\nn\n")
    assert run.out.startswith(dialogue(config_path(home), branch, saved=False))
    if branch == "github":
        assert "\nRemote: GitHub: b/c\n" in run.out
    else:
        assert f"\nRemote: Koofr: {KOOFR_URL}/c\n" in run.out


@pytest.mark.parametrize("answer, saves", [
    ("n", False), ("N", False), (" n ", False), ("\tN\r", False),
    ("no", True), ("y", True), ("Y", True), ("", True), ("nn", True), ("yes", True),
])
def test_save_answer(home, answer, saves):
    run = run_vesk(home, "-h", input=f"1\nt\nalice\nnotes\n{answer}\n")
    assert run.status == 0
    assert run.out.startswith(dialogue(config_path(home), "github", saved=saves))
    assert config_path(home).exists() == saves


def test_a_long_answer_is_taken_whole_and_the_next_goes_to_the_next_question(home):
    owner = "o" * 100_000
    run = run_vesk(home, "-h", input=f"1\nt\n{owner}\nnotes\nn\n")
    assert f"\nRemote: GitHub: {owner}/notes\n" in run.out


def test_the_store_not_chosen_keeps_what_the_settings_file_gave(home):
    write_config(home, "vesk_URL=http://dav.example/dav\nvesk_PASS=p\nvesk_PATH=/kept\n")
    run = run_vesk(home, "-h", input="1\n\nalice\nnotes\n\n")
    assert run.status == 1
    assert config_path(home).read_text() == webdav_file("http://dav.example/dav", "", "p", "/kept")


# --- writing the settings file --------------------------------------------------------------------------

@pytest.mark.parametrize("mask", [0o000, 0o022, 0o077])
@pytest.mark.parametrize("old_mode", [None, 0o644, 0o666])
def test_saved_file_is_private_and_replaces_the_old_one_whole(home, mask, old_mode):
    if old_mode is not None:
        write_config(home, "# written by hand\n" + "#" * 5000 + "\n")
        os.chmod(config_path(home), old_mode)
    with umask(mask):
        run = run_vesk(home, "-h", input="1\nt\nalice\nnotes\n\n")
    assert run.status == 0
    assert config_path(home).read_text() == github_file("t", "alice", "notes")
    assert stat.S_IMODE(config_path(home).stat().st_mode) == 0o600
    assert [p.name for p in data_dir(home).iterdir()] == ["vesk.conf"]


def test_saving_through_a_symbolic_link_writes_its_target(home, tmp_path):
    target = tmp_path / "elsewhere" / "real.conf"
    target.parent.mkdir()
    target.write_text("# kept in a dotfiles repository\n")
    target.chmod(0o644)
    data_dir(home).mkdir()
    config_path(home).symlink_to(target)

    run = run_vesk(home, "-h", input="1\nt\nalice\nnotes\n\n")
    assert f"Saved to {config_path(home)}\n" in run.out
    assert config_path(home).is_symlink()
    assert target.read_text() == github_file("t", "alice", "notes")
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert sorted(p.name for p in data_dir(home).iterdir()) == ["vesk.conf"]


def test_a_failed_save_is_reported_and_the_run_goes_on_with_the_answers(home):
    config_path(home).mkdir(parents=True)  # a directory where the settings file belongs
    run = run_vesk(home, "-h", input="1\nghp_Sekrit\nalice\nnotes\n\n")
    assert "Saved to" not in run.out
    assert run.out == dialogue(config_path(home), "github", saved=False) + help_text(
        "GITHUB", "GitHub: alice/notes", f"{home}/vesk")
    assert run.err.startswith("Error: ") and run.err.count("\n") == 1 and run.err.endswith("\n")
    assert "ghp_Sekrit" not in run.err
    assert config_path(home).is_dir() and list(config_path(home).iterdir()) == []
    assert [p.name for p in data_dir(home).iterdir()] == ["vesk.conf"]


CANNOT_HOLD = ('Error: vesk.conf cannot hold a value with "#", or quotes or blanks at its ends; '
               'nothing was saved\n')


@pytest.mark.parametrize("token", ["ghp#Sekrit", "'ghp_Sekrit", 'ghp_Sekrit"'])
def test_a_value_the_file_cannot_hold_is_not_saved_and_the_run_uses_it(home, token):
    """A "#" would cut the token short on the next run, a quote at an end would vanish: nothing is
    saved, and this run still syncs with the token as typed."""
    github = FakeGitHub(token=token).start()
    try:
        github.seed("todo.md", "remote\n")
        # The API address is no question of the dialogue: it stays as the file gave it.
        api_line = f"GIT_API={github.api_url}\n"
        write_config(home, api_line)
        run = run_vesk(home, "-s", input=f"1\n{token}\nalice\nnotes\n\n")
    finally:
        github.stop()
    assert run.out == dialogue(config_path(home), "github", saved=False) + (
        "Syncing paths... [GITHUB]\nSync complete.\n")
    assert (run.status, run.err) == (1, CANNOT_HOLD)
    assert (data_dir(home) / "todo.md").read_text() == "remote\n"
    assert config_path(home).read_text() == api_line
