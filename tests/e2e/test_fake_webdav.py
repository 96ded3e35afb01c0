"""The in-memory WebDAV fake counts what the parallel-transfer tests rely on (a serial vesk would
pass those tests even if the count of requests in flight never rose above one), refuses
conditional changes where asked, and answers chosen requests as a test asks."""

import http.client
import threading

import pytest

from fake_webdav import MemoryDav
from webdav_servers import basic_auth


def get(connection, path):
    connection.request("GET", path, headers={"Authorization": basic_auth()})
    answer = connection.getresponse()
    return answer.status, answer.read()


def test_counts_requests_in_flight_and_connections_opened():
    with MemoryDav(delay=0.3) as dav:
        for i in range(5):
            dav.put(f"n{i}.md", f"note {i}\n")
        answers = []

        def fetch_twice(i):
            connection = http.client.HTTPConnection("127.0.0.1", dav.port, timeout=10)
            answers.append(get(connection, f"/dav/notes/n{i}.md"))
            answers.append(get(connection, f"/dav/notes/n{i}.md"))  # on the kept-alive connection
            connection.close()

        threads = [threading.Thread(target=fetch_twice, args=(i,)) for i in range(5)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

        assert sorted(answers) == sorted([(200, f"note {i}\n".encode()) for i in range(5)] * 2)
        assert dav.max_in_flight == 5
        assert dav.in_flight == 0
        assert dav.connections == 5
        assert all(r.ended - r.started >= 0.3 for r in dav.requests)


def send(connection, method, path, body=None, **headers):
    connection.request(method, path, body=body,
                       headers={"Authorization": basic_auth(),
                                **{k.replace("_", "-"): v for k, v in headers.items()}})
    answer = connection.getresponse()
    answer.read()
    return answer.status, answer.getheader("ETag")


@pytest.mark.parametrize("refusal", [405, 400])
def test_refuses_conditional_changes_and_makes_plain_ones_as_apache_does(refusal):
    with MemoryDav(refuse_conditions=refusal) as dav:
        dav.put("a.md", "a\n")
        dav.put("b.md", "b\n")
        etag = dav.etag("a.md")
        connection = http.client.HTTPConnection("127.0.0.1", dav.port, timeout=10)
        new = "/dav/notes/new.md"
        assert send(connection, "PUT", new, b"n\n", If_None_Match="*") == (refusal, None)
        assert send(connection, "PUT", "/dav/notes/a.md", b"x\n", If_Match=etag) == (refusal, None)
        assert send(connection, "DELETE", "/dav/notes/a.md", If_Match=etag) == (refusal, None)
        assert send(connection, "MOVE", "/dav/notes/a.md", If_Match=etag,
                    Destination=dav.url + "/notes/c.md") == (refusal, None)
        assert dav.files() == {"a.md": b"a\n", "b.md": b"b\n"}

        # Without the headers: done, and a PUT's answer carries no ETag, as Apache's.
        assert send(connection, "PUT", new, b"n\n") == (201, None)
        assert send(connection, "PUT", "/dav/notes/a.md", b"x\n") == (204, None)
        assert send(connection, "GET", "/dav/notes/a.md") == (200, dav.etag("a.md"))
        assert send(connection, "HEAD", "/dav/notes/a.md") == (200, dav.etag("a.md"))
        assert dav.etag("a.md") != etag
        assert send(connection, "MOVE", "/dav/notes/a.md",
                    Destination=dav.url + "/notes/c.md") == (201, None)
        assert send(connection, "DELETE", "/dav/notes/b.md") == (204, None)
        assert dav.files() == {"c.md": b"x\n", "new.md": b"n\n"}
        assert [(r.method, r.status) for r in dav.sent()][:4] == [
            ("PUT", refusal), ("PUT", refusal), ("DELETE", refusal), ("MOVE", refusal)]
        connection.close()


def test_answers_chosen_requests_as_asked_once_or_from_then_on():
    with MemoryDav() as dav:
        dav.put("a.md", "a\n")
        dav.answer("GET", 500, "boom")
        dav.answer("PUT", 200, "<html>Sign in</html>", {"Content-Type": "text/html"}, nth=2,
                   times=None)
        connection = http.client.HTTPConnection("127.0.0.1", dav.port, timeout=10)
        statuses = [send(connection, "GET", "/dav/notes/a.md")[0] for _ in range(2)]
        statuses += [send(connection, "PUT", "/dav/notes/a.md", b"x\n")[0] for _ in range(3)]
        assert statuses == [500, 200, 204, 200, 200]
        assert dav.read("a.md") == b"x\n"
        connection.close()
