"""What vesk prints for the help and for the first-run dialogue, byte for byte, and small helpers for
the start-up tests: a settings file written byte for byte, a umask for the vesk processes."""

import contextlib
import os


def help_text(engine, remote, local):
    return (
        "Usage: vesk [options] [note]\n"
        "\n"
        "  -h Show this help\n"
        "  -d NOTE Delete a note (local + remote)\n"
        "  -r OLD NEW Rename a note (local + remote)\n"
        "  -s Sync (pull) all remote notes down\n"
        "  -p Push (upload) all local changes up\n"
        "  -c Clear saved credentials\n"
        "\n"
        f"Engine: {engine}\n"
        f"Remote: {remote}\n"
        f"Local: {local}\n"
    )


def remote_line(out):
    """The "Remote: " line of a help text."""
    return next(line for line in out.splitlines() if line.startswith("Remote: "))


def dialogue_opening(config_path):
    return (
        f"No config found at {config_path} - let's set one up.\n"
        "Select your provider:\n"
        "1) GitHub\n"
        "2) Koofr\n"
        "Choice [1-2]: "
    )


GITHUB_QUESTIONS = "GitHub Personal Access Token: GitHub username (repo owner): Repository name: "
KOOFR_QUESTIONS = "Koofr email/username: Koofr app password: Remote notes folder [/vesk]: "
SAVE_QUESTION = "Save this config for future runs? [Y/n]: "
KOOFR_URL = "https://app.koofr.net/dav/Koofr"


def dialogue(config_path, branch, saved):
    """The whole dialogue as it shows on standard output when the answers are piped in."""
    questions = GITHUB_QUESTIONS if branch == "github" else KOOFR_QUESTIONS
    text = dialogue_opening(config_path) + questions + SAVE_QUESTION
    if saved:
        text += f"Saved to {config_path}\n"
    return text


@contextlib.contextmanager
def umask(mask):
    """Runs the block, and so the vesk processes it starts, with the given umask."""
    old = os.umask(mask)
    try:
        yield
    finally:
        os.umask(old)


def write_config(home, text):
    """Writes the settings file as UTF-8 bytes exactly as given (no newline translation)."""
    directory = os.path.join(home, "vesk")
    os.makedirs(directory, mode=0o700, exist_ok=True)
    with open(os.path.join(directory, "vesk.conf"), "wb") as file:
        file.write(text.encode("utf-8"))
