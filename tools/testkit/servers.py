"""Local services for end-to-end tests: an HTTP/1.1 server with per-test
behaviour, and raw TCP echo, sink and source servers. All listen on
127.0.0.1 (ephemeral port) and stop every thread they started in `close()`.
"""

from __future__ import annotations

import http.server
import random
import socket
import socketserver
import struct
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Iterable, List, Optional, Tuple, Union

JOIN_TIMEOUT = 10.0


def pattern_bytes(n: int, seed: int = 0) -> bytes:
    """n deterministic pseudo-random bytes: a byte-exact check then catches any shift or loss."""
    return random.Random(seed).randbytes(n)


# --------------------------------------------------------------------------
# HTTP


@dataclass
class Request:
    method: str
    path: str
    version: str
    headers: List[Tuple[str, str]]
    body: bytes

    def header(self, name: str) -> Optional[str]:
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


@dataclass
class Reply:
    """An answer. `body` is bytes, or an iterable of pieces sent one by one."""

    status: int = 200
    body: Union[bytes, Iterable[bytes]] = b""
    headers: List[Tuple[str, str]] = field(default_factory=list)
    chunked: bool = False  # Transfer-Encoding: chunked instead of Content-Length
    pause: float = 0.0  # seconds between body pieces (a slow server)
    close: bool = False  # Connection: close after this answer
    reason: Optional[str] = None


class Reset:
    """Abort the connection with a TCP reset instead of answering."""


@dataclass
class CloseEarly:
    """Send `partial` (maybe nothing) and close without finishing the answer."""

    partial: bytes = b""


class StopReading:
    """Read the request head, then neither read nor answer until the server stops."""


Behaviour = Union[Reply, Reset, CloseEarly, StopReading]
Handler = Callable[[Request], Behaviour]


def fixed(status: int = 200, body: bytes = b"hello\n", content_type: str = "text/plain",
          headers: Optional[List[Tuple[str, str]]] = None) -> Handler:
    extra = list(headers or [])
    return lambda req: Reply(status, body, [("Content-Type", content_type)] + extra)


def echo() -> Handler:
    """Answers the request body verbatim; method and path come back as headers."""

    def run(req: Request) -> Reply:
        return Reply(200, req.body, [
            ("Content-Type", req.header("Content-Type") or "application/octet-stream"),
            ("X-Echo-Method", req.method),
            ("X-Echo-Path", req.path),
        ])

    return run


def large(size: int, seed: int = 0, chunked: bool = False) -> Handler:
    """Answers `size` bytes of pattern_bytes(size, seed)."""
    body = pattern_bytes(size, seed)
    return lambda req: Reply(200, body, [("Content-Type", "application/octet-stream")],
                             chunked=chunked)


def slow(pieces: List[bytes], pause: float = 0.2) -> Handler:
    """Answers in chunked pieces with a pause between them."""
    return lambda req: Reply(200, list(pieces), [("Content-Type", "text/plain")],
                             chunked=True, pause=pause)


def reset() -> Handler:
    return lambda req: Reset()


def close_early(partial: bytes = b"") -> Handler:
    return lambda req: CloseEarly(partial)


def stop_reading() -> Handler:
    def run(req: Request) -> StopReading:
        return StopReading()

    run.before_body = True  # decided on the head alone: the body stays unread
    return run


class _HttpHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "testkit-http"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - quiet
        pass

    def _read_body(self) -> bytes:
        if (self.headers.get("Transfer-Encoding") or "").lower() == "chunked":
            out = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                out += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _serve(self) -> None:
        owner: LocalHttpServer = self.server.owner  # type: ignore[attr-defined]
        handler = owner.handler_for(self.path)
        req = Request(self.command, self.path, self.request_version,
                      list(self.headers.items()), b"")
        if not getattr(handler, "before_body", False):
            req.body = self._read_body()
        owner._record(req)
        behaviour = handler(req)
        if isinstance(behaviour, StopReading):
            owner._stopped.wait()
            self.close_connection = True
        elif isinstance(behaviour, Reset):
            # Linger 0 makes close() send RST; closing here skips the FIN that
            # the server's own shutdown of the request would send first.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif isinstance(behaviour, CloseEarly):
            if behaviour.partial:
                self.wfile.write(behaviour.partial)
                self.wfile.flush()
            self.close_connection = True
        else:
            self._reply(behaviour)

    def _reply(self, r: Reply) -> None:
        self.send_response(r.status, r.reason)
        for k, v in r.headers:
            self.send_header(k, v)
        pieces = [r.body] if isinstance(r.body, (bytes, bytearray)) else list(r.body)
        if r.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(sum(len(p) for p in pieces)))
        if r.close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            self.wfile.flush()
            return
        for i, piece in enumerate(pieces):
            if i and r.pause:
                self.wfile.flush()
                time.sleep(r.pause)
            if r.chunked:
                if piece:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
        if r.chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, BrokenPipeError):
            self.close_connection = True

    def __getattr__(self, name: str):
        # Every method, including unusual ones, goes to the same dispatcher.
        if name.startswith("do_"):
            return self._serve
        raise AttributeError(name)


class _ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True


class LocalHttpServer:
    """A threaded HTTP/1.1 server on 127.0.0.1 with a handler chosen per test.

    `handler` answers every path; `route(path, handler)` overrides it for one
    exact path. `requests` lists every request received (body included).
    """

    def __init__(self, handler: Optional[Handler] = None) -> None:
        self.handler: Handler = handler or fixed()
        self.routes: dict = {}
        self.requests: List[Request] = []
        self._lock = threading.Lock()
        self._stopped = threading.Event()
        self._server = _ThreadingServer(("127.0.0.1", 0), _HttpHandler)
        self._server.owner = self  # type: ignore[attr-defined]
        self.port = self._server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    def route(self, path: str, handler: Handler) -> None:
        self.routes[path] = handler

    def handler_for(self, path: str) -> Handler:
        return self.routes.get(path, self.handler)

    def _record(self, req: Request) -> None:
        with self._lock:
            self.requests.append(req)

    def close(self) -> None:
        self._stopped.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(JOIN_TIMEOUT)


# --------------------------------------------------------------------------
# Raw TCP


class _TcpServer:
    """Accept loop on 127.0.0.1 running `serve(conn, index)` per connection.
    Raise `backlog` where hundreds of connections arrive at once."""

    def __init__(self, backlog: int = 64) -> None:
        self._listener = socket.create_server(("127.0.0.1", 0), backlog=backlog)
        self._listener.settimeout(0.05)
        self.port = self._listener.getsockname()[1]
        self.address = f"127.0.0.1:{self.port}"
        self._stop = threading.Event()
        self._threads: List[threading.Thread] = []
        self._conns: List[socket.socket] = []
        self._lock = threading.Lock()
        self.connections = 0
        self._accept_thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._accept_thread.start()

    def _accept_loop(self) -> None:
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            with self._lock:
                index = self.connections
                self.connections += 1
                self._conns.append(conn)
            t = threading.Thread(target=self._run, args=(conn, index), daemon=True)
            self._threads.append(t)
            t.start()

    def _run(self, conn: socket.socket, index: int) -> None:
        try:
            self.serve(conn, index)
        except OSError:
            pass
        finally:
            conn.close()

    def serve(self, conn: socket.socket, index: int) -> None:
        raise NotImplementedError

    def close(self) -> None:
        self._stop.set()
        self._listener.close()
        with self._lock:
            for c in self._conns:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self._accept_thread.join(JOIN_TIMEOUT)
        for t in self._threads:
            t.join(JOIN_TIMEOUT)


def echo_to_end(conn: socket.socket) -> None:
    """Sends back every byte received; half-closes when the peer does."""
    while True:
        data = conn.recv(65536)
        if not data:
            conn.shutdown(socket.SHUT_WR)
            return
        conn.sendall(data)


class EchoServer(_TcpServer):
    """Sends back every byte it receives; half-closes when the peer does."""

    def serve(self, conn: socket.socket, index: int) -> None:
        echo_to_end(conn)


class SinkServer(_TcpServer):
    """Keeps every byte per connection; on the peer's end, answers `reply` and closes."""

    def __init__(self, reply: bytes = b"") -> None:
        self.reply = reply
        self.received: dict = {}
        self._done = threading.Condition()
        super().__init__()

    def serve(self, conn: socket.socket, index: int) -> None:
        buf = bytearray()
        with self._done:
            self.received[index] = buf
        while True:
            data = conn.recv(65536)
            if not data:
                break
            with self._done:
                buf += data
        if self.reply:
            conn.sendall(self.reply)
        conn.shutdown(socket.SHUT_WR)
        with self._done:
            self.received[index] = bytes(buf)
            self._done.notify_all()

    def wait_complete(self, index: int = 0, timeout: float = 15.0) -> bytes:
        """Bytes of connection `index` once its peer has finished sending."""
        deadline = time.monotonic() + timeout
        with self._done:
            while not isinstance(self.received.get(index), bytes):
                left = deadline - time.monotonic()
                if left <= 0:
                    got = len(self.received.get(index) or b"")
                    raise AssertionError(
                        f"sink connection {index} not finished after {timeout}s ({got} bytes so far)"
                    )
                self._done.wait(left)
            return self.received[index]


class SourceServer(_TcpServer):
    """Sends `data` on every connection, half-closes, then reads until the peer's end."""

    def __init__(self, data: bytes) -> None:
        self.data = data
        super().__init__()

    def serve(self, conn: socket.socket, index: int) -> None:
        conn.sendall(self.data)
        conn.shutdown(socket.SHUT_WR)
        while conn.recv(65536):
            pass
