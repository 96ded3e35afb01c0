"""Shared helpers for the end-to-end tests: they run the built vesk binary as a user would, with a
temporary HOME, piped standard input and an editor script."""

import os
import pathlib
import subprocess
from dataclasses import dataclass

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EDITORS = pathlib.Path(__file__).resolve().parent / "editors"


def vesk_binary() -> str:
    path = os.environ.get("VESK_BIN") or str(ROOT / "build" / "vesk")
    if not os.access(path, os.X_OK):
        pytest.exit(f"vesk binary not found at {path}; build first or set VESK_BIN", 2)
    return path


@dataclass
class Run:
    status: int
    out: str
    err: str


def clean_env(home, **extra):
    """The environment of a run: no proxy settings (the servers are on loopback), a fixed HOME."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "HOME": str(home) if home is not None else "",
        "EDITOR": "true",
    }
    for key, value in extra.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def run_vesk(home, *args, input=b"", cwd=None, timeout=120, **env):
    """Runs vesk with the given arguments; `input` is piped to its standard input."""
    if isinstance(input, str):
        input = input.encode()
    proc = subprocess.run(
        [vesk_binary(), *args],
        input=input,
        capture_output=True,
        env=clean_env(home, **env),
        cwd=cwd or home,
        timeout=timeout,
    )
    return Run(proc.returncode, proc.stdout.decode("utf-8", "replace"),
               proc.stderr.decode("utf-8", "replace"))


@pytest.fixture
def home(tmp_path):
    path = tmp_path / "home"
    path.mkdir()
    return path


def data_dir(home) -> pathlib.Path:
    return pathlib.Path(home) / "vesk"


def write_config(home, text: str):
    directory = data_dir(home)
    directory.mkdir(mode=0o700, parents=True, exist_ok=True)
    (directory / "vesk.conf").write_text(text)


def editor(name: str) -> str:
    """The full path of one of the editor scripts in tests/e2e/editors."""
    return str(EDITORS / name)
