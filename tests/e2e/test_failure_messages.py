"""What a new user meets in the first hour when a setting is wrong: each failure names the setting
to check (or the host that could not be reached) and ends the run with the status the manual
lists. One table, through the built binary, against the fake GitHub and a real Apache WebDAV
server."""

import shutil
import socket
from dataclasses import dataclass
from typing import Callable

import pytest

from conftest import data_dir, editor, run_vesk, write_config
from github_fixture import github  # noqa: F401  (fixture)
from webdav_servers import USER, apache, apache_server, configure  # noqa: F401  (fixtures)


@pytest.fixture
def closed_port():
    """A loopback port that is bound but not listening: connections to it are refused."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    yield sock.getsockname()[1]
    sock.close()


@dataclass
class Store:
    """One engine's store and how a test HOME is pointed at it, rightly or wrongly."""
    engine: str
    server: object
    home: object
    port: int

    def configure(self, secret=None, secret_cmd=None, url=None, path="/notes"):
        """Settings for the store; `secret` replaces the token or password, `secret_cmd` puts a
        command in its place; `url` replaces GIT_API or vesk_URL."""
        if self.engine == "github":
            text = self.server.config_text(token=secret, api_url=url)
            if secret_cmd is not None:
                text = text.replace(f"GIT_TOKEN={secret}\n", f"GIT_TOKEN_CMD={secret_cmd}\n")
            write_config(self.home, text)
        elif secret_cmd is not None:
            write_config(self.home, f"vesk_URL={url or self.server.url}\nvesk_USER={USER}\n"
                                    f"vesk_PASS_CMD={secret_cmd}\nvesk_PATH={path}\n")
        else:
            configure(self.home, url or self.server.url, path=path,
                      **({} if secret is None else {"password": secret}))

    def put(self, name, content):
        if self.engine == "github":
            self.server.seed(name, content)
        else:
            self.server.put(name, content)

    def lose_itself(self):
        """The store stops answering for itself: GitHub hides the repository (a token without
        access), the WebDAV notes folder goes."""
        if self.engine == "github":
            self.server.hidden = True
        else:
            shutil.rmtree(self.server.notes)


@pytest.fixture(params=["github", "webdav"])
def store(request, home, closed_port):
    server = request.getfixturevalue("github" if request.param == "github" else "apache")
    return Store(request.param, server, home, closed_port)


def wrong_address(store):
    """The store's URL setting on a port where nothing listens."""
    if store.engine == "github":
        return f"http://127.0.0.1:{store.port}/repos/alice/notes/contents"
    return f"http://127.0.0.1:{store.port}/dav"


def wrong_root(store):
    """A mistyped URL setting on the right server: every answer there is 404."""
    if store.engine == "github":
        return store.server.api_url.replace("/repos/", "/repo/")
    return store.server.url + "/wrong"


def synced(store, content="x\n"):
    """A note that this machine and the store have in common."""
    store.configure()
    store.put("todo.md", content)
    assert run_vesk(store.home, "-s").status == 0


NOT_THERE = {"github": "the remote store answers 404 for the repository itself; check GIT_OWNER, "
                       "GIT_REPO and the token's access",
             "webdav": "the remote store answers 404 for the folder itself; check vesk_URL and "
                       "vesk_PATH in {config}"}
SIGN_IN = {"github": "HTTP 401 (Bad credentials): check {key} in {config}",
           "webdav": "HTTP 401: check vesk_USER and {key} in {config}"}
SECRET_KEY = {"github": "GIT_TOKEN", "webdav": "vesk_PASS"}


@dataclass
class Case:
    setup: Callable  # (store) -> None
    args: list
    err: Callable  # (engine) -> the expected standard error, with {config}, {data}, {port}
    status: int
    editor: str = "noop.sh"
    out: str = None  # the expected standard output, when it matters


CASES = {
    "sync with a wrong secret": Case(
        lambda s: s.configure(secret="wrong"), ["-s"],
        lambda e: "Error: could not list the remote notes: "
                  + SIGN_IN[e].replace("{key}", SECRET_KEY[e]) + "\n", 1),
    "sync with a wrong secret from its command": Case(
        lambda s: s.configure(secret="", secret_cmd="echo wrong"), ["-s"],
        lambda e: "Error: could not list the remote notes: "
                  + SIGN_IN[e].replace("{key}", SECRET_KEY[e] + "_CMD") + "\n", 1),
    "edit with a wrong secret from its command": Case(
        lambda s: s.configure(secret="", secret_cmd="echo wrong"), ["todo"],
        lambda e: (f"Warning: could not download todo.md: "
                   + SIGN_IN[e].replace("{key}", SECRET_KEY[e] + "_CMD")
                   + "; editing the local copy\n"
                   + "Error: could not upload todo.md: "
                   + SIGN_IN[e].replace("{key}", SECRET_KEY[e] + "_CMD")
                   + "; the change stays in {data}/todo.md\n"), 1, editor="append.sh"),
    "sync with a mistyped store URL": Case(
        lambda s: s.configure(url=wrong_root(s)), ["-s"],
        lambda e: "Error: could not list the remote notes: " + (
            NOT_THERE[e] if e == "github" else "vesk_URL answers 404; check vesk_URL in {config}")
        + "\n", 1),
    "edit with a mistyped store URL": Case(
        lambda s: s.configure(url=wrong_root(s)), ["todo"],
        lambda e: "Error: could not upload todo.md: " + (
            NOT_THERE[e] if e == "github" else "vesk_URL answers 404; check vesk_URL in {config}")
        + "; the change stays in {data}/todo.md\n", 1, editor="append.sh"),
    "a store that stops answering for itself is said again after the editor": Case(
        lambda s: (synced(s), s.lose_itself()), ["todo"],
        lambda e: "(editor)\n".join(2 * [f"Warning: could not download todo.md: {NOT_THERE[e]}; "
                                          "editing the local copy\n"]), 0,
        editor="say_closed.sh"),
    "sync with a store that is down names the host": Case(
        lambda s: s.configure(url=wrong_address(s)), ["-s"],
        lambda e: "Error: could not list the remote notes: could not connect to 127.0.0.1:{port}\n",
        1),
    "a rename of a note that is nowhere": Case(
        lambda s: s.configure(), ["-r", "a", "sub/b"], lambda e: "Error: not found\n", 1),
    "an unknown option": Case(
        lambda s: s.configure(), ["-v"],
        lambda e: "Error: unknown option -v\n", 2),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_failure_names_what_to_check(store, case):
    case.setup(store)
    run = run_vesk(store.home, *case.args, EDITOR=editor(case.editor))
    expected = (case.err(store.engine).replace("{config}", str(data_dir(store.home) / "vesk.conf"))
                .replace("{data}", str(data_dir(store.home))).replace("{port}", str(store.port)))
    if case.args == ["-v"]:
        assert run.err.startswith(expected)  # the usage lines follow
    else:
        assert run.err == expected
    assert run.status == case.status


def test_a_new_accounts_missing_folder_is_an_empty_store(apache, home):
    # vesk_URL answers: the notes folder is only not made yet.
    configure(home, apache.url, path="/new-folder")
    run = run_vesk(home, "-s")
    assert (run.status, run.out) == (0, "Syncing paths... [KOOFR]\nSync complete.\n")
    assert run.err == ("Note: the remote folder /new-folder does not exist yet; the first upload "
                       "creates it\n")
