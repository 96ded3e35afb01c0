"""Secrets from a command (GIT_TOKEN_CMD, vesk_PASS_CMD): the command gives the token or password
that the settings file leaves out; it runs only when the secret is empty and the store is used, and
its failure names the key, never the secret."""

import signal
import subprocess

import pytest

from conftest import clean_env, data_dir, editor, run_vesk, vesk_binary, write_config
from github_fixture import github  # noqa: F401
from startup_support import dialogue_opening
from webdav_servers import PASSWORD, USER, apache, apache_server  # noqa: F401

TOKEN = "test-token-1234"  # the fake GitHub's


def github_config(github, token_line):
    return f"{token_line}\nGIT_OWNER=alice\nGIT_REPO=notes\nGIT_API={github.api_url}\n"


def test_the_token_comes_from_the_command(home, github):
    github.seed("todo.md", "remote\n")
    # The first line, trimmed; what follows is not the token.
    write_config(home, github_config(github, f"GIT_TOKEN_CMD=echo '  {TOKEN} '; echo not this"))
    run = run_vesk(home, "-s")
    assert (run.status, run.out, run.err) == (0, "Syncing paths... [GITHUB]\nSync complete.\n", "")
    assert (data_dir(home) / "todo.md").read_text() == "remote\n"
    assert {r.header("Authorization")[0] for r in github.requests} == {f"Bearer {TOKEN}"}


def test_the_password_comes_from_the_command(home, apache):
    apache.put("todo.md", "remote\n")
    write_config(home, f"vesk_URL={apache.url}\nvesk_USER={USER}\n"
                       f"vesk_PASS_CMD=echo '{PASSWORD}' | cat\nvesk_PATH=/notes\n")
    run = run_vesk(home, "-s")
    assert (run.status, run.err) == (0, "")
    assert (data_dir(home) / "todo.md").read_text() == "remote\n"


@pytest.mark.parametrize("command, reason", [
    (f"echo {TOKEN}; exit 1", "exit status 1"),
    ("true", "no output"),
    (f"echo; echo {TOKEN}", "no output"),  # only the first line counts
    ("vesk-test-no-such-program", "exit status 127"),
    (f"echo {TOKEN}; kill -TERM $$", "ended by signal 15"),
])
def test_a_failing_command_names_the_key_and_sends_nothing(home, github, command, reason):
    write_config(home, github_config(github, f"GIT_TOKEN_CMD={command}"))
    run = run_vesk(home, "todo", EDITOR=editor("append.sh"))
    assert run.status == 1
    assert run.out == ""
    assert run.err.endswith(f"Error: GIT_TOKEN_CMD failed: {reason}\n")
    assert TOKEN not in run.err
    assert github.requests == []
    assert not (data_dir(home) / "todo.md").exists()  # the editor never opened


def test_a_failing_command_fails_also_under_a_parent_that_ignores_sigchld(home, github):
    """Such a parent leaves no exit status to wait for (the system reaps the child itself): the
    command's failure must not pass for a success."""
    write_config(home, github_config(github, f"GIT_TOKEN_CMD=echo {TOKEN}; exit 3"))
    proc = subprocess.run([vesk_binary(), "-s"], capture_output=True, env=clean_env(home),
                          cwd=home, timeout=60,
                          preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
    assert proc.returncode == 1
    assert proc.stderr.decode().endswith("Error: GIT_TOKEN_CMD failed: exit status 3\n")
    assert github.requests == []


def test_a_set_secret_means_the_command_is_not_run(home, github, tmp_path):
    ran = tmp_path / "ran"
    github.seed("todo.md", "remote\n")
    write_config(home, github_config(github, f"GIT_TOKEN={TOKEN}\nGIT_TOKEN_CMD=touch {ran}; echo x"))
    run = run_vesk(home, "-s")
    assert (run.status, run.err) == (0, "")
    assert not ran.exists()


@pytest.mark.parametrize("args", [["-h"], ["-c"], ["-d"]])
def test_commands_that_need_no_store_do_not_run_it(home, github, tmp_path, args):
    ran = tmp_path / "ran"
    write_config(home, github_config(github, f"GIT_TOKEN_CMD=touch {ran}; echo {TOKEN}"))
    run = run_vesk(home, *args)
    assert "GitHub" in run.out or "Config cleared." in run.out or "Usage" in run.err
    assert not ran.exists()


def test_the_dialogue_does_not_ask_for_a_password_a_command_gives(home):
    config = data_dir(home) / "vesk.conf"
    write_config(home, "vesk_PASS_CMD=pass show koofr\n")
    run = run_vesk(home, "-h", input="2\nann\n\n\n")
    assert run.status == 0
    assert run.out.startswith(dialogue_opening(config) + "Koofr email/username: "
                              "Remote notes folder [/vesk]: Save this config for future runs? [Y/n]: ")
    # What the next run reads back: the command in place of the password.
    assert config.read_text() == ("vesk_URL=https://app.koofr.net/dav/Koofr\nvesk_USER=ann\n"
                                  "vesk_PASS_CMD=pass show koofr\nvesk_PATH=/vesk\n")


def test_a_token_command_needs_no_dialogue(home, github):
    write_config(home, github_config(github, f"GIT_TOKEN_CMD=echo {TOKEN}"))
    run = run_vesk(home, "-h", input="2\nann\np\n\n\n")
    assert (run.status, run.err) == (0, "")
    assert run.out.startswith("Usage: vesk [options] [note]\n")
