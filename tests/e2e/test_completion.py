"""Tab completion of vesk's options and note names: the bash script, called the way bash calls it,
and the zsh function, driven through a real interactive zsh on a pseudo-terminal."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess

import pytest

COMPLETION_DIR = pathlib.Path(__file__).resolve().parents[2] / "completion"

OPTIONS = ["--encrypt", "--help", "--status", "--version", "-c", "-d", "-h", "-p", "-r", "-s"]
# The notes of the tree below, as offered: without ".md", sub-folders included, a blank escaped
# as the shell reads it back.
NOTES = ["-v", "link", "my\\ note", "sub/deep/y", "sub/x", "todo", "travel"]
# As the first argument, a note whose name begins with "-" is offered behind "./": alone, it
# would be taken for an option.
FIRST_NOTES = ["./-v" if name == "-v" else name for name in NOTES]

TREE = ["-v.md", "todo.md", "travel.md", "my note.md", "sub/x.md", "sub/deep/y.md", "sub/drafts/plan.txt",
        "readme.txt", "vesk.conf", ".trash/tossed.md", ".trash/sub/gone.md"]


@pytest.fixture(scope="module")
def notes_home(tmp_path_factory):
    home = tmp_path_factory.mktemp("home")
    data = home / "vesk"
    for name in TREE:
        (data / name).parent.mkdir(parents=True, exist_ok=True)
        (data / name).write_text("x\n")
    (data / "link.md").symlink_to("todo.md")
    return home


SAME = object()

# What is typed before Tab, what bash offers, and what zsh offers where it differs.
CASES = [
    pytest.param("vesk -", OPTIONS, SAME, id="options"),
    pytest.param("vesk --", ["--encrypt", "--help", "--status", "--version"], SAME, id="long-options"),
    pytest.param("vesk --v", ["--version"], SAME, id="long-option-prefix"),
    # zsh offers the options only once a "-" is typed.
    pytest.param("vesk ", OPTIONS + FIRST_NOTES, FIRST_NOTES, id="first-word-empty"),
    pytest.param("vesk ./", ["./-v"], SAME, id="dash-note-behind-dot-slash"),
    pytest.param("vesk t", ["todo", "travel"], SAME, id="note-prefix"),
    pytest.param("vesk sub/", ["sub/deep/y", "sub/x"], SAME, id="sub-folders"),
    pytest.param("vesk my", ["my\\ note"], SAME, id="blank-escaped"),
    pytest.param("vesk my\\ n", ["my\\ note"], SAME, id="after-escaped-blank"),
    pytest.param('vesk "my', ["my note"], SAME, id="inside-quotes"),
    pytest.param("vesk .t", [], SAME, id="trash-excluded"),
    pytest.param("vesk vesk", [], SAME, id="settings-file-excluded"),
    pytest.param("vesk readme", [], SAME, id="not-markdown-excluded"),
    pytest.param("vesk -d ", NOTES, SAME, id="delete-takes-note"),
    pytest.param("vesk -d -", ["-v"], SAME, id="delete-dash-note"),
    pytest.param("vesk -- ", NOTES, FIRST_NOTES, id="after-end-of-options"),
    pytest.param("vesk -d tr", ["travel"], SAME, id="delete-note-prefix"),
    pytest.param("vesk -r ", NOTES, SAME, id="rename-old-name"),
    pytest.param("vesk -r todo s", ["sub/deep/y", "sub/x"], SAME, id="rename-new-name"),
    pytest.param("vesk -r todo travel ", [], SAME, id="rename-takes-two"),
    pytest.param("vesk -d todo ", [], SAME, id="delete-takes-one"),
    pytest.param("vesk -h ", [], SAME, id="after-help"),
    pytest.param("vesk --help ", [], SAME, id="after-long-help"),
    pytest.param("vesk --version ", [], SAME, id="after-version"),
    pytest.param("vesk -c ", [], SAME, id="after-clear"),
    pytest.param("vesk -s ", [], SAME, id="after-sync"),
    pytest.param("vesk todo ", [], SAME, id="after-note"),
]


def split_typed(line):
    """The words bash hands the completion function: split at blanks that are not escaped, kept
    raw; the last word is the one under the cursor."""
    return re.split(r"(?<!\\) ", line)


def bash_candidates(home, line):
    words = split_typed(line)
    # Call whatever function the script registered for vesk, with the arguments bash passes.
    script = f"""
source {shlex.quote(str(COMPLETION_DIR / "vesk.bash"))}
COMP_WORDS=({" ".join(shlex.quote(word) for word in words)})
COMP_CWORD={len(words) - 1}
COMP_LINE={shlex.quote(line)}
COMP_POINT=${{#COMP_LINE}}
registered=$(complete -p vesk) || exit 3
function=$(printf '%s\\n' "$registered" | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')
"$function" vesk "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
[ ${{#COMPREPLY[@]}} -eq 0 ] || printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True,
                          text=True, timeout=30,
                          env={"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                               "LANG": "C.UTF-8"})
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    return sorted(proc.stdout.splitlines())


@pytest.mark.parametrize("line, expected, _zsh", CASES)
def test_bash_offers(notes_home, line, expected, _zsh):
    assert bash_candidates(notes_home, line) == sorted(expected)


def test_bash_without_notes_directory_offers_options_only(tmp_path):
    assert bash_candidates(tmp_path, "vesk ") == sorted(OPTIONS)


# Starts an interactive zsh on a pseudo-terminal with the completion directory in fpath, wraps
# compadd so that every match offered is printed as <hit>...</hit>, and binds Tab to complete and
# then print a marker. For each command line it types the line and Tab, waits for the marker, and
# clears the line. The driver waits before typing on, since zsh may cut a completion short when
# more keys are already waiting. The markers are printed with quotes inside, so that the echo of
# the typed command does not match them.
ZSH_DRIVER = r"""
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell 'PS1=; bindkey -e; fpath=($VESK_COMPLETION_DIR $fpath); autoload -U compinit; compinit -u -D'
zpty -w shell 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; local hit; for hit in $hits; do print -r -- "<hit>$hit</hit>"; done; builtin compadd "$@"; }'
zpty -w shell 'complete-and-mark() { zle complete-word; print -r -- @@"DONE"@@; }; zle -N complete-and-mark; bindkey "^I" complete-and-mark'
zpty -w shell 'print -r -- @@"READY"@@'
zpty -r shell out '*@@READY@@*' || exit 3
for line in "$@"; do
  zpty -w -n shell "$line"$'\t'
  zpty -r shell out '*@@DONE@@*' || exit 3
  print -r -- "<case>$out</case>"
  zpty -w -n shell $'\C-u'
done
zpty -d shell
"""


@pytest.fixture(scope="module")
def zsh_offers(notes_home, tmp_path_factory):
    """What zsh offers for each line of the table, in one zsh session."""
    if shutil.which("zsh") is None:
        pytest.skip("zsh is not installed")
    lines = [case.values[0] for case in CASES]
    driver = tmp_path_factory.mktemp("zsh") / "driver.zsh"
    driver.write_text(ZSH_DRIVER)
    proc = subprocess.run(["zsh", "-f", str(driver), *lines], capture_output=True, text=True,
                          timeout=60,
                          env={"HOME": str(notes_home), "TERM": "dumb", "LANG": "C.UTF-8",
                               "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                               "VESK_COMPLETION_DIR": str(COMPLETION_DIR)})
    assert proc.returncode == 0, proc.stdout + proc.stderr
    outputs = re.findall(r"<case>(.*?)</case>", proc.stdout, re.S)
    assert len(outputs) == len(lines), proc.stdout
    return {line: sorted(re.findall(r"<hit>(.*?)</hit>", output))
            for line, output in zip(lines, outputs)}


@pytest.mark.parametrize("line, expected, zsh_expected", CASES)
def test_zsh_offers(zsh_offers, line, expected, zsh_expected):
    assert zsh_offers[line] == sorted(expected if zsh_expected is SAME else zsh_expected)
