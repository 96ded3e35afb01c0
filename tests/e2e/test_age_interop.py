"""The age format code against Debian's age tools: files go both ways between age_tool (the
library's test program) and `age`, for X25519 keys and passphrases, and each side reads the
other's key files. Payloads of no bytes, of one and several 64 KiB chunks, exact multiples
included."""

import os
import pathlib
import pty
import select
import shutil
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIZES = [0, 1, 2000, 65536, 2 * 65536, 3 * 65536 + 5]
PASSPHRASE = "correct horse battery staple"


def age_tool() -> str:
    path = os.environ.get("VESK_AGE_TOOL") or str(ROOT / "build" / "tests" / "age_tool")
    if not os.access(path, os.X_OK):
        pytest.exit(f"age_tool not found at {path}; build first or set VESK_AGE_TOOL", 2)
    return path


@pytest.fixture(scope="module", autouse=True)
def age_installed():
    for tool in ("age", "age-keygen"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is missing: scripts/setup.sh test installs Debian's age package")


def run(*args, input=b"", env=None):
    proc = subprocess.run(list(args), input=input, capture_output=True, timeout=120, env=env)
    assert proc.returncode == 0, f"{args[0]} failed: {proc.stderr.decode(errors='replace')}"
    return proc.stdout


def run_tool(*args, input=b"", passphrase=None):
    env = dict(os.environ)
    if passphrase is not None:
        env["AGE_TOOL_PASSPHRASE"] = passphrase
    return run(age_tool(), *args, input=input, env=env)


def in_terminal(argv, answers, timeout=60):
    """Runs argv with a pseudo terminal as its controlling terminal (age reads passphrases from
    there only) and types each answer after each prompt that names the passphrase."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    screen = b""
    pending = list(answers)
    deadline = time.monotonic() + timeout
    try:
        while True:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                os.kill(pid, 9)
                pytest.fail(f"{argv[0]} did not finish; its terminal showed: {screen!r}")
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the terminal closed with the program
                break
            if not chunk:
                break
            screen += chunk
            asked = screen.lower().count(b"passphrase")
            typed = len(answers) - len(pending)
            if pending and asked > typed:
                os.write(fd, pending.pop(0).encode() + b"\n")
    finally:
        os.close(fd)
        _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, f"{argv[0]} failed: {screen!r}"
    return screen


def payload(size):
    return bytes((i * 7 + i // 251) & 0xFF for i in range(size))


def public_key_line(key_text):
    return next(line.split(": ", 1)[1] for line in key_text.splitlines()
                if line.startswith("# public key: "))


@pytest.fixture
def library_key(tmp_path):
    """An identity file written by the library, and its recipient as age-keygen -y reads it."""
    key_file = tmp_path / "library.key"
    key_file.write_bytes(run_tool("keygen"))
    recipient = run("age-keygen", "-y", str(key_file)).decode().strip()
    return key_file, recipient


@pytest.fixture
def age_key(tmp_path):
    """An identity file written by age-keygen, and its recipient."""
    key_file = tmp_path / "age.key"
    run("age-keygen", "-o", str(key_file))
    recipient = run("age-keygen", "-y", str(key_file)).decode().strip()
    return key_file, recipient


def test_library_key_file_reads_as_age_keygen_writes_it(library_key):
    key_file, recipient = library_key
    text = key_file.read_text()
    lines = text.splitlines()
    assert lines[0].startswith("# created: ")
    assert public_key_line(text) == recipient
    assert lines[2].startswith("AGE-SECRET-KEY-1") and len(lines) == 3


@pytest.mark.parametrize("size", SIZES)
def test_age_decrypts_what_the_library_encrypts(tmp_path, library_key, size):
    key_file, recipient = library_key
    encrypted = tmp_path / "note.md.age"
    encrypted.write_bytes(run_tool("encrypt", "-r", recipient, input=payload(size)))
    assert run("age", "-d", "-i", str(key_file), str(encrypted)) == payload(size)


@pytest.mark.parametrize("size", SIZES)
def test_library_decrypts_what_age_encrypts(tmp_path, age_key, size):
    key_file, recipient = age_key
    encrypted = run("age", "-r", recipient, input=payload(size))
    assert run_tool("decrypt", "-i", str(key_file), input=encrypted) == payload(size)


def test_library_refuses_an_age_file_for_another_key(tmp_path, age_key, library_key):
    _, recipient = age_key
    other_key_file, _ = library_key
    encrypted = run("age", "-r", recipient, input=b"secret note")
    proc = subprocess.run([age_tool(), "decrypt", "-i", str(other_key_file)], input=encrypted,
                          capture_output=True, timeout=60)
    assert proc.returncode == 1
    assert proc.stdout == b""
    assert b"not encrypted to this key" in proc.stderr


def test_age_decrypts_the_library_passphrase_file(tmp_path, library_key):
    """The wrapped identity as vesk keeps it in the store: the identity file under a passphrase
    at age's default work factor, opened by `age -d` with the passphrase typed at its prompt."""
    key_file, _ = library_key
    wrapped = tmp_path / "key.age"
    wrapped.write_bytes(run_tool("encrypt", "-p", input=key_file.read_bytes(),
                                 passphrase=PASSPHRASE))
    opened = tmp_path / "key.opened"
    in_terminal(["age", "-d", "-o", str(opened), str(wrapped)], [PASSPHRASE])
    assert opened.read_bytes() == key_file.read_bytes()


def test_library_decrypts_an_age_passphrase_file(tmp_path):
    plain = tmp_path / "note.md"
    plain.write_bytes(payload(65536 + 3))
    encrypted = tmp_path / "note.md.age"
    in_terminal(["age", "-p", "-o", str(encrypted), str(plain)], [PASSPHRASE, PASSPHRASE])
    assert run_tool("decrypt", "-p", input=encrypted.read_bytes(),
                    passphrase=PASSPHRASE) == plain.read_bytes()
    proc = subprocess.run([age_tool(), "decrypt", "-p"], input=encrypted.read_bytes(),
                          capture_output=True, timeout=60,
                          env={**os.environ, "AGE_TOOL_PASSPHRASE": "not it"})
    assert proc.returncode == 1
    assert proc.stderr.strip().endswith(b"wrong passphrase")
