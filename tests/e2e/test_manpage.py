"""The manual page vesk(1): clean for the formatters, complete about what a user meets, and found by
`man vesk` once installed."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

from conftest import run_vesk, write_config

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = ROOT / "doc" / "vesk.1"


def render(path=PAGE):
    """The page as plain text, as a terminal shows it (without the overstrike of bold)."""
    proc = subprocess.run(["mandoc", "-T", "ascii", str(path)], capture_output=True, text=True,
                          check=True)
    return re.sub(r".\x08", "", proc.stdout)


def section(text, title):
    """The body of one section of the rendered page: from its heading to the next heading."""
    match = re.search(rf"^{title}\n(.*?)(?=^\S|\Z)", text, re.M | re.S)
    assert match, f"no section {title}"
    return match.group(1)


def test_mandoc_lint_reports_nothing():
    proc = subprocess.run(["mandoc", "-T", "lint", str(PAGE)], capture_output=True, text=True)
    assert (proc.returncode, proc.stdout + proc.stderr) == (0, "")


@pytest.mark.skipif(shutil.which("man") is None, reason="man-db is not installed")
def test_man_warnings_report_nothing():
    proc = subprocess.run(["man", "--warnings", "-l", str(PAGE)], capture_output=True, text=True,
                          env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
    assert proc.returncode == 0
    assert proc.stderr == ""


OPTIONS = ["-h", "--help", "--version", "-c", "-d", "-r", "-s"]
KEYS = ["GIT_TOKEN", "GIT_OWNER", "GIT_REPO", "GIT_API",
        "vesk_URL", "vesk_USER", "vesk_PASS", "vesk_PATH"]
ENVIRONMENT = ["HOME", "EDITOR", "PATH", "http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
               "no_proxy"]
FILES = ["~/vesk", "~/vesk/vesk.conf", "~/vesk/.trash/"]


@pytest.mark.parametrize("title, words", [
    ("SYNOPSIS", OPTIONS),
    ("DESCRIPTION", [f"\n     {option}" for option in OPTIONS if option != "--help"]),
    ("DESCRIPTION", [f"\n     {key}" for key in KEYS]),
    ("ENVIRONMENT", ENVIRONMENT),
    ("FILES", [f"\n     {path}" for path in FILES]),
    ("EXIT STATUS", ["0", "1", "Error:", "Warning:"]),
    ("EXAMPLES", ["GIT_TOKEN=", "vesk_USER=", "vesk_PASS=", "vesk -s", "vesk -d"]),
], ids=["options", "commands", "settings-keys", "environment", "files", "exit-status",
        "examples-for-both-stores"])
def test_page_names(title, words):
    body = section(render(), title)
    assert [word.strip() for word in words if not mentions(body, word)] == []


def mentions(text, word):
    """Whether the text holds the word whole: "-d" is not found in "-dx", nor "PATH" in "vesk_PATH"."""
    pattern = r"(?<![\w-])" + re.escape(word)
    if re.match(r".*\w$", word, re.S):
        pattern += r"(?![\w-])"
    return re.search(pattern, text) is not None


def built_vesk():
    path = os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        pytest.skip(f"vesk is not built at {path}")
    return pathlib.Path(path)


def test_every_option_of_the_help_is_in_the_synopsis(home):
    built_vesk()
    write_config(home, "GIT_TOKEN=t\nGIT_OWNER=alice\nGIT_REPO=notes\n")
    run = run_vesk(home, "-h")
    assert run.status == 0, run.err
    helped = re.findall(r"^  (-\S+)", run.out, re.M)
    assert helped, run.out
    synopsis = section(render(), "SYNOPSIS")
    assert [option for option in helped if not mentions(synopsis, option)] == []


def test_the_page_describes_the_version_vesk_prints(home):
    built_vesk()
    run = run_vesk(home, "--version")
    assert run.status == 0, run.err
    described = re.search(r'^     --version\n(.*?)(?=^     \S)', section(render(), "DESCRIPTION"),
                          re.M | re.S)
    assert f'"{run.out.strip()}"' in " ".join(described.group(1).split())


def test_installed_page_and_completions_are_found(tmp_path):
    build_dir = built_vesk().parent
    if not (build_dir / "cmake_install.cmake").exists():
        pytest.skip(f"{build_dir} is not a CMake build directory")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)],
                   capture_output=True, check=True)
    assert (prefix / "bin" / "vesk").exists()
    assert (prefix / "share" / "bash-completion" / "completions" / "vesk").exists()
    assert (prefix / "share" / "zsh" / "site-functions" / "_vesk").exists()
    installed_page = prefix / "share" / "man" / "man1" / "vesk.1"
    assert installed_page.read_bytes() == PAGE.read_bytes()
    if shutil.which("man"):
        proc = subprocess.run(["man", "-M", str(prefix / "share" / "man"), "vesk"],
                              capture_output=True, text=True,
                              env={**os.environ, "MANPAGER": "cat", "PAGER": "cat",
                                   "MANWIDTH": "80"})
        assert proc.returncode == 0, proc.stderr
        assert "vesk" in proc.stdout and "SYNOPSIS" in proc.stdout
