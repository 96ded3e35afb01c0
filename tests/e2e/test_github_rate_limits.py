"""What vesk does when GitHub asks it to slow down: a 429 or 503 with Retry-After (seconds or an
HTTP date), or GitHub's rate-limit answers (403 or 429 with Retry-After, or with
x-ratelimit-remaining 0 and x-ratelimit-reset). It waits as asked, says so on standard error
("Waiting N s: the store asks to slow down"), and sends the request again, waiting at most 60
seconds in all for one request. A wait that would go past that is not begun: vesk stops with an
error that says when the store will take requests again. A 403 or a 503 without those headers is
an ordinary failure."""

import email.utils
import math
import re
import time
from dataclasses import dataclass
from typing import Optional

import pytest

from fake_github import (RATE_HEADERS, TREES, epoch_in, http_date_in, primary_limit,
                         secondary_limit)
from github_fixture import gh_home, github, known_umask, note_path, vesk  # noqa: F401

SYNCING = "Syncing paths... [GITHUB]\n"
SYNCED = SYNCING + "Sync complete.\n"
WAITING = re.compile(r"Waiting (\d+) s: the store asks to slow down")
STOPPED = re.compile(r"Error: could not download b\.md: rate limit; try again after (\d\d:\d\d)")
NOTES = {"a.md": b"remote a\n", "b.md": b"remote b\n", "c.md": b"remote c\n"}
ADDED = b"added by the editor\n"
STOP_TIMEOUT = 50  # seconds; well short of any wait these runs must not begin


def retry_after(value, status=429) -> dict:
    return dict(status=status, headers={"Retry-After": value})


@dataclass
class Slowdown:
    name: str
    answers: list  # fault settings for the target request's first answers, in turn
    method: str = "GET"
    path: Optional[str] = "b.md"

    def id(self):
        return self.name


def prepare(home, github, case: Slowdown):
    """Every note in step with this machine's copy, then b.md changed elsewhere, so that the sync
    must fetch it; a failed fetch leaves this machine's copy, "local b"."""
    for name, content in NOTES.items():
        github.seed(name, content)
    github.seed("b.md", "local b\n")
    assert vesk(home, "-s").status == 0
    github.seed("b.md", NOTES["b.md"])
    github.clear_log()
    for turn, answer in enumerate(case.answers):
        github.fail(case.method, case.path, after=turn, **answer)


def asked_until(request) -> float:
    """When the answer to `request` said the store would take it again (epoch seconds)."""
    value = request.answer_header("Retry-After")
    if value is not None:
        if value.isdigit():
            return request.time + int(value)
        return email.utils.parsedate_to_datetime(value).timestamp()
    return float(request.answer_header("x-ratelimit-reset"))


def waits(run) -> list:
    """The seconds of the "Waiting" lines; fails on any other line on standard error."""
    lines = run.err.splitlines()
    assert all(WAITING.fullmatch(line) for line in lines), run.err
    return [int(WAITING.fullmatch(line).group(1)) for line in lines]


def check_wait(said: int, limited, retried):
    """vesk said it would wait `said` s after the answer to `limited` and sent `retried` no sooner
    than the store asked (the asked time is whole seconds, vesk's clock ticks on meanwhile)."""
    until = asked_until(limited)
    if (limited.answer_header("Retry-After") or "").isdigit():
        assert said == int(limited.answer_header("Retry-After"))
    else:
        assert 1 <= said <= math.ceil(until - limited.time) + 1, (said, until - limited.time)
    assert retried.time >= until - 0.05, (retried.time, until)


WAITED = [
    Slowdown("429, Retry-After: 1", [retry_after("1")]),
    Slowdown("503, Retry-After: 1", [retry_after("1", status=503)]),
    Slowdown("429, Retry-After as an HTTP date", [retry_after(http_date_in(2))]),
    Slowdown("secondary limit, 403", [secondary_limit(1, status=403)]),
    Slowdown("secondary limit, 429", [secondary_limit(1, status=429)]),
    Slowdown("primary limit, 403, reset ahead", [primary_limit(reset_in=2, status=403)]),
    Slowdown("primary limit, 429, reset ahead", [primary_limit(reset_in=2, status=429)]),
    Slowdown("two slow-downs in a row", [retry_after("1"), secondary_limit(1)]),
    Slowdown("429 on the listing", [retry_after("1")], path=TREES),
]


@pytest.mark.parametrize("case", WAITED, ids=Slowdown.id)
def test_sync_waits_as_asked_and_sends_the_request_again(gh_home, github, case):
    prepare(gh_home, github, case)

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (0, SYNCED), run.err
    said = waits(run)
    target = github.sent(case.method, case.path)
    assert [r.status for r in target] == [a["status"] for a in case.answers] + [200]
    assert len(said) == len(case.answers)
    for seconds, limited, retried in zip(said, target, target[1:]):
        check_wait(seconds, limited, retried)
    for name, content in NOTES.items():
        assert note_path(gh_home, name).read_bytes() == content
    # the notes already in step are not fetched again; b.md, changed elsewhere, once it may be
    assert [len(github.sent("GET", name)) for name in NOTES] == \
        [len(target) if case.path == name else int(name == "b.md") for name in NOTES]


def minutes_of(*instants) -> set:
    """HH:MM (UTC, as the runs use) of each instant and of the minute after it."""
    return {time.strftime("%H:%M", time.gmtime(t + extra)) for t in instants for extra in (0, 60)}


STOPPED_CASES = [
    Slowdown("429, Retry-After: 3600", [retry_after("3600")]),
    Slowdown("secondary limit asking for 61 s", [secondary_limit(61, status=403)]),
    Slowdown("503, Retry-After: an HTTP date two hours ahead",
             [retry_after(http_date_in(7200), status=503)]),
    Slowdown("primary limit, 403, reset in an hour", [primary_limit(reset_in=3600)]),
    Slowdown("primary limit, 429, reset in an hour", [primary_limit(reset_in=3600, status=429)]),
    Slowdown("1 s, then 60 s more", [retry_after("1"), retry_after("60")]),
]


@pytest.mark.parametrize("case", STOPPED_CASES, ids=Slowdown.id)
def test_a_wait_past_a_minute_is_not_begun_and_says_when_to_try_again(gh_home, github, case):
    prepare(gh_home, github, case)

    run = vesk(gh_home, "-s", timeout=STOP_TIMEOUT)

    assert (run.status, run.out) == (1, SYNCING)
    lines = run.err.splitlines()
    said = [int(m.group(1)) for m in map(WAITING.fullmatch, lines) if m]
    [stop] = [line for line in lines if line.startswith("Error: could not download b.md: ")]
    match = STOPPED.fullmatch(stop)
    assert match, stop
    target = github.sent("GET", "b.md")
    assert [r.status for r in target] == [a["status"] for a in case.answers]  # not sent again
    assert len(said) == len(case.answers) - 1
    for seconds, limited, retried in zip(said, target, target[1:]):
        check_wait(seconds, limited, retried)
    last = target[-1]
    until = asked_until(last)
    if (last.answer_header("Retry-After") or "").isdigit():  # counted from when vesk read it
        assert match.group(1) in minutes_of(until, until + 5), (stop, until)
    else:
        assert match.group(1) in minutes_of(until), (stop, until)
    assert note_path(gh_home, "b.md").read_bytes() == b"local b\n"


FORBIDDEN = "HTTP 403 (Resource not accessible by personal access token)"


@pytest.mark.parametrize("answer, reason", [
    (dict(status=403), FORBIDDEN),
    (dict(status=403, headers={name: None for name in RATE_HEADERS}), FORBIDDEN),
    (dict(status=403, headers={"x-ratelimit-remaining": "1", "x-ratelimit-reset": epoch_in(1)}),
     FORBIDDEN),
    (dict(status=503), "HTTP 503 (Service Unavailable)"),
], ids=["403 with the usual x-ratelimit-* headers", "403 without x-ratelimit-* headers",
        "403 with 1 request remaining", "503 without Retry-After"])
def test_a_refusal_without_a_slow_down_is_an_ordinary_failure(gh_home, github, answer, reason):
    prepare(gh_home, github, Slowdown("", [answer]))

    run = vesk(gh_home, "-s", timeout=STOP_TIMEOUT)

    assert (run.status, run.out) == (1, SYNCING)
    assert run.err == f"Error: could not download b.md: {reason}\n"
    assert len(github.sent("GET", "b.md")) == 1
    assert note_path(gh_home, "b.md").read_bytes() == b"local b\n"
    for name in ("a.md", "c.md"):
        assert note_path(gh_home, name).read_bytes() == NOTES[name]


@pytest.mark.parametrize("method", ["GET", "PUT"], ids=["pull", "push"])
def test_editing_a_note_waits_and_sends_the_request_again(gh_home, github, method):
    github.seed("todo.md", "remote todo\n")
    github.fail(method, "todo.md", status=429, headers={"Retry-After": "1"})

    run = vesk(gh_home, "todo", editor_script="append.sh")

    assert (run.status, run.out) == (0, "")
    assert run.err == "Waiting 1 s: the store asks to slow down\n"
    target = github.sent(method, "todo.md")
    # a pull's GET, sent again, then the GET of the sha before the push; or the push's PUT, again
    assert [r.status for r in target] == ([429, 200, 200] if method == "GET" else [429, 200])
    assert target[1].time >= target[0].time + 1 - 0.05
    assert note_path(gh_home, "todo.md").read_bytes() == b"remote todo\n" + ADDED
    assert github.read("todo.md") == b"remote todo\n" + ADDED
    assert len(github.commits) == 1


def test_sync_that_uses_up_the_hourly_limit_waits_for_the_reset_and_finishes(gh_home, github):
    notes = {f"{letter}.md": f"remote {letter}\n".encode() for letter in "abcd"}
    for name, content in notes.items():
        github.seed(name, content)
    github.limit_rate(3, window=3)  # the listing, a.md and b.md; c.md waits for the next window

    run = vesk(gh_home, "-s")

    assert (run.status, run.out) == (0, SYNCED), run.err
    assert len(waits(run)) >= 1
    for name, content in notes.items():
        assert note_path(gh_home, name).read_bytes() == content
    # vesk sent nothing more before the reset: one request got the limit's 403, no other
    assert [r.path for r in github.requests if r.status == 403] == ["c.md"]
