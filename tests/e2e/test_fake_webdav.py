"""The in-memory WebDAV fake counts what the parallel-transfer tests rely on: a serial vesk would
pass those tests even if the count of requests in flight never rose above one."""

import http.client
import threading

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
