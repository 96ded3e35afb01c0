#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that makes a local server look far away: every chunk of bytes, in
either direction, is passed on half the round-trip time after it arrived, in order, without
limiting throughput (a chunk is scheduled for arrival + delay and the next one is read at once).
A new connection costs one round trip more before its first bytes go on, as a TCP handshake
over the same link would.

    proxy = LatencyProxy(upstream_port, rtt_ms=20); port = proxy.start(); ...; proxy.stop()
    port = latency_proxy.start(upstream_port, 20); ...; latency_proxy.stop(port)

From the command line (serves until Ctrl-C, printing the port it listens on):

    bench/latency_proxy.py --rtt 20 --upstream 8080 [--port 9090]
"""

import argparse
import asyncio
import contextlib
import threading

CHUNK_BYTES = 64 * 1024


class LatencyProxy:
    def __init__(self, upstream_port: int, rtt_ms: float, upstream_host="127.0.0.1", port=0):
        self.upstream = (upstream_host, upstream_port)
        self.one_way = rtt_ms / 2000.0
        self.port = port
        self.connections = 0
        self._loop = None
        self._server = None
        self._thread = None
        self._tasks = set()

    def start(self) -> int:
        """Listens on 127.0.0.1 (on a free port unless one was given); returns the port."""
        self._loop = asyncio.new_event_loop()
        ready = threading.Event()

        def run():
            asyncio.set_event_loop(self._loop)
            self._server = self._loop.run_until_complete(
                asyncio.start_server(self._serve, "127.0.0.1", self.port))
            self.port = self._server.sockets[0].getsockname()[1]
            ready.set()
            self._loop.run_forever()

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()
        ready.wait()
        return self.port

    def stop(self):
        if self._loop is None:
            return

        async def shut():
            self._server.close()
            for task in list(self._tasks):
                task.cancel()
            await asyncio.gather(*self._tasks, return_exceptions=True)
            await self._server.wait_closed()

        asyncio.run_coroutine_threadsafe(shut(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)
        self._loop.close()
        self._loop = None

    async def _serve(self, client_reader, client_writer):
        task = asyncio.current_task()
        self._tasks.add(task)
        self.connections += 1
        loop = asyncio.get_running_loop()
        # The handshake's round trip: nothing the client sends goes on before it is over.
        ready_at = loop.time() + 2 * self.one_way
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection(*self.upstream)
        except OSError:
            client_writer.close()
            self._tasks.discard(task)
            return
        try:
            await asyncio.gather(
                self._pipe(client_reader, upstream_writer, ready_at),
                self._pipe(upstream_reader, client_writer, ready_at))
        except (asyncio.CancelledError, ConnectionError):
            pass
        finally:
            for writer in (client_writer, upstream_writer):
                writer.close()
            self._tasks.discard(task)

    async def _pipe(self, reader, writer, ready_at):
        """Passes what `reader` gives to `writer`, each chunk one-way delay after it came."""
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    with contextlib.suppress(OSError, RuntimeError):
                        if writer.can_write_eof():
                            writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()

        sender = asyncio.ensure_future(deliver())
        try:
            while True:
                data = await reader.read(CHUNK_BYTES)
                queue.put_nowait((max(loop.time(), ready_at) + self.one_way, data or None))
                if not data:
                    break
            await sender
        finally:
            sender.cancel()


_running = {}


def start(upstream_port: int, rtt_ms: float) -> int:
    """Starts a proxy to 127.0.0.1:upstream_port; returns the port it listens on."""
    proxy = LatencyProxy(upstream_port, rtt_ms)
    port = proxy.start()
    _running[port] = proxy
    return port


def stop(port: int):
    """Stops the proxy that start() gave `port`."""
    proxy = _running.pop(port, None)
    if proxy is not None:
        proxy.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rtt", type=float, required=True, help="round-trip time to add, in ms")
    parser.add_argument("--upstream", type=int, required=True, help="port on 127.0.0.1 to reach")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: free)")
    args = parser.parse_args()
    proxy = LatencyProxy(args.upstream, args.rtt, port=args.port)
    print(f"127.0.0.1:{proxy.start()} -> 127.0.0.1:{args.upstream}, {args.rtt:g} ms round trip",
          flush=True)
    with contextlib.suppress(KeyboardInterrupt):
        threading.Event().wait()
    proxy.stop()


if __name__ == "__main__":
    main()
