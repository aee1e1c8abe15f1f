"""Small local services with the exact behaviour the agent's tests need:
a source whose progress can be watched, a sink held shut by the test, and a
scripted peer for half-close orders. All on 127.0.0.1, ephemeral ports."""

from __future__ import annotations

import hashlib
import socket
import threading
import time
from typing import Callable, List, Optional

from servers import EchoServer, _TcpServer


class CountingSource(_TcpServer):
    """Sends `data` in 64 KiB pieces (counting what the kernel took), then
    half-closes and reads until the peer's end."""

    def __init__(self, data: bytes) -> None:
        self.data = data
        self.sent = 0
        super().__init__()

    def serve(self, conn: socket.socket, index: int) -> None:
        view = memoryview(self.data)
        for off in range(0, len(view), 65536):
            conn.sendall(view[off:off + 65536])
            self.sent = off + len(view[off:off + 65536])
        conn.shutdown(socket.SHUT_WR)
        while conn.recv(65536):
            pass

    def wait_until_stalled(self, quiet: float = 1.0, timeout: float = 30.0) -> None:
        """Returns once the client has stopped taking bytes for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            if self.sent != last:
                last, since = self.sent, time.monotonic()
            elif 0 < self.sent < len(self.data) and time.monotonic() - since >= quiet:
                return
            time.sleep(0.05)
        raise AssertionError(f"the client kept reading (sent {self.sent} of {len(self.data)})")


class GatedSink(_TcpServer):
    """Reads nothing until `open_gate()`; then reads to the end and answers
    "<length> <sha256>" before closing."""

    def __init__(self) -> None:
        self.gate = threading.Event()
        super().__init__()

    def open_gate(self) -> None:
        self.gate.set()

    def serve(self, conn: socket.socket, index: int) -> None:
        self.gate.wait(60)
        digest = hashlib.sha256()
        total = 0
        while True:
            data = conn.recv(262144)
            if not data:
                break
            digest.update(data)
            total += len(data)
        conn.sendall(f"{total} {digest.hexdigest()}".encode())


def digest_answer(data: bytes) -> bytes:
    return f"{len(data)} {hashlib.sha256(data).hexdigest()}".encode()


class ScriptedPeer(_TcpServer):
    """Runs `script(conn, log)` on every connection; `log` collects events."""

    def __init__(self, script: Callable[[socket.socket, "PeerLog"], None]) -> None:
        self.script = script
        self.logs: List[PeerLog] = []
        super().__init__()

    def serve(self, conn: socket.socket, index: int) -> None:
        log = PeerLog()
        with self._lock:
            self.logs.append(log)
        try:
            self.script(conn, log)
        finally:
            log.done.set()

    def wait_done(self, index: int = 0, timeout: float = 15.0) -> "PeerLog":
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if len(self.logs) > index:
                    log = self.logs[index]
                    break
            time.sleep(0.02)
        else:
            raise AssertionError(f"no connection {index} reached the local peer")
        assert log.done.wait(max(deadline - time.monotonic(), 0.01)), "local peer did not finish"
        return log


class PeerLog:
    def __init__(self) -> None:
        self.received = bytearray()
        self.saw_eof = False
        self.done = threading.Event()

    def read_until_eof(self, conn: socket.socket) -> None:
        while True:
            data = conn.recv(65536)
            if not data:
                self.saw_eof = True
                return
            self.received += data

    def read_exactly(self, conn: socket.socket, n: int) -> Optional[bytes]:
        while len(self.received) < n:
            data = conn.recv(65536)
            if not data:
                self.saw_eof = True
                return None
            self.received += data
        return bytes(self.received[:n])


class EchoPeer(EchoServer):
    """The kit's echo server with a deep accept queue, so hundreds of
    connections arriving at once are all taken."""

    def __init__(self) -> None:
        super().__init__(backlog=1024)
