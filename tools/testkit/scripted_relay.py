"""A relay driven step by step by a test, for protocol tests of the client.

The relay listens on 127.0.0.1 (ephemeral port). After `accept_client()` a
reader thread decodes every frame the client sends; a test consumes them in
order with `read_frame()` / `expect_frame()`, or looks at the per-stream view
(`stream(sid)`, `wait_stream_closed(sid)`) that the same thread keeps. Frames
always keep flowing in, so a test that sends a lot never dead-locks against a
client that answers a lot, unless it asks for that with `pause_reading()`.

Every wait is bounded and fails with a message that shows what did arrive.
"""

from __future__ import annotations

import collections
import socket
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, List, Optional

import relay_protocol as rp

DEFAULT_TIMEOUT = 15.0


@dataclass
class StreamLog:
    """What the client sent on one stream."""

    data: bytearray = field(default_factory=bytearray)
    data_frames: int = 0
    closed: bool = False
    # StreamData frames seen after the client's StreamClose (a fault if > 0).
    data_after_close: int = 0


class ClientGone(Exception):
    """The client closed the connection while a frame was expected."""


class ScriptedRelay:
    def __init__(self, host: str = "127.0.0.1") -> None:
        self._listener = socket.create_server((host, 0), backlog=16)
        self.host = host
        self.port = self._listener.getsockname()[1]
        self.address = f"{host}:{self.port}"
        self._conn: Optional[socket.socket] = None
        self._reader: Optional[threading.Thread] = None
        self._cond = threading.Condition()
        self._queue: collections.deque = collections.deque()
        self._streams: dict = {}
        self._eof = False
        self._failure: Optional[BaseException] = None
        self._reading = threading.Event()
        self._reading.set()
        self._next_stream_id = 1
        self.frames: List[rp.Frame] = []  # every frame received, in order
        self.handshake: Optional[rp.ClientHandshake] = None

    # -- connection ---------------------------------------------------------

    def accept_client(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Waits for the client to connect and starts reading its frames."""
        self._listener.settimeout(timeout)
        try:
            conn, _ = self._listener.accept()
        except socket.timeout:
            raise AssertionError(
                f"no client connected to the scripted relay at {self.address} within {timeout}s"
            ) from None
        conn.settimeout(None)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._drop_connection()
        with self._cond:
            self._conn = conn
            self._queue.clear()
            self._streams.clear()
            self.frames = []
            self._eof = False
            self._failure = None
        self._reader = threading.Thread(target=self._read_loop, args=(conn,), daemon=True)
        self._reader.start()

    def _read_loop(self, conn: socket.socket) -> None:
        splitter = rp.FrameSplitter()
        try:
            while True:
                self._reading.wait()
                chunk = conn.recv(65536)
                if not chunk:
                    if splitter.pending:
                        raise rp.FramingError(
                            f"client closed inside a frame ({splitter.pending} bytes pending)"
                        )
                    break
                splitter.feed(chunk)
                for body in splitter.bodies():
                    self._deliver(rp.decode_body(body))
        except OSError:
            pass  # reset or closed by close(): the same as the end for a test
        except Exception as e:  # decode failures are what protocol tests look for
            with self._cond:
                self._failure = e
        with self._cond:
            self._eof = True
            self._cond.notify_all()

    def _deliver(self, frame: rp.Frame) -> None:
        with self._cond:
            self.frames.append(frame)
            self._queue.append(frame)
            if isinstance(frame, rp.StreamData):
                log = self._streams.setdefault(frame.stream_id, StreamLog())
                if log.closed:
                    log.data_after_close += 1
                log.data += frame.data
                log.data_frames += 1
            elif isinstance(frame, rp.StreamClose):
                self._streams.setdefault(frame.stream_id, StreamLog()).closed = True
            self._cond.notify_all()

    def pause_reading(self) -> None:
        """Stops taking bytes off the socket (after the read in progress)."""
        self._reading.clear()

    def resume_reading(self) -> None:
        self._reading.set()

    def disconnect(self) -> None:
        """Closes the client connection (the relay going away)."""
        self._drop_connection()

    def _drop_connection(self) -> None:
        conn, self._conn = self._conn, None
        if conn is not None:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()
        self._reading.set()
        if self._reader is not None:
            self._reader.join(timeout=DEFAULT_TIMEOUT)
            self._reader = None

    def close(self) -> None:
        self._drop_connection()
        self._listener.close()

    def __enter__(self) -> "ScriptedRelay":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # -- sending ------------------------------------------------------------

    def send_raw(self, data: bytes) -> None:
        """Writes bytes as they are: for malformed frames and split writes."""
        assert self._conn is not None, "no client connected"
        self._conn.sendall(data)

    def send_frame(self, frame: rp.Frame) -> None:
        self.send_raw(rp.encode(frame))

    def send_frames(self, frames: List[rp.Frame]) -> None:
        """Several frames in one write."""
        self.send_raw(b"".join(rp.encode(f) for f in frames))

    def send_body(self, body: bytes) -> None:
        """One length-prefixed body, well-formed or not."""
        self.send_raw(rp.prefix(body))

    # -- handshake ----------------------------------------------------------

    def read_handshake(self, timeout: float = DEFAULT_TIMEOUT) -> rp.ClientHandshake:
        frame = self.expect_frame(rp.Control, timeout)
        assert isinstance(frame.message, rp.ClientHandshake), (
            f"first frame is not a ClientHandshake: {frame!r}"
        )
        self.handshake = frame.message
        return frame.message

    def answer_handshake(
        self,
        handshake: Optional[rp.ClientHandshake] = None,
        *,
        success: bool = True,
        error: Optional[str] = None,
        tunnels: Optional[list] = None,
        public_url: Optional[str] = None,
        client_id: str = "c-test",
        server_version: str = "0.1.0",
    ) -> rp.ServerHandshakeResponse:
        """Sends a ServerHandshakeResponse.

        By default every requested tunnel is granted with `public_url` (or a
        made-up loopback address); pass `tunnels=[]` for an answer with no
        tunnels, or a list of TunnelRegistrationResponse to send exactly those.
        """
        handshake = handshake or self.handshake
        if tunnels is None:
            assert handshake is not None, "read the handshake first or pass tunnels="
            tunnels = [self.grant(t, public_url) for t in handshake.tunnels]
        response = rp.ServerHandshakeResponse(success, client_id, server_version, error, tunnels)
        self.send_frame(rp.Control(response))
        return response

    @staticmethod
    def grant(
        request: rp.TunnelRegistrationRequest, public_url: Optional[str] = None
    ) -> rp.TunnelRegistrationResponse:
        port = request.remote_port or 40000
        if public_url is None:
            scheme = "http" if request.protocol == "http" else "tcp"
            public_url = f"{scheme}://127.0.0.1:{port}"
        return rp.TunnelRegistrationResponse(
            tunnel_id=request.tunnel_id,
            protocol=request.protocol,
            assigned_subdomain=request.subdomain,
            custom_domain=request.custom_domain,
            public_url=public_url,
            assigned_port=port if request.protocol == "tcp" else None,
            local_port=request.local_port,
        )

    def register(self, timeout: float = DEFAULT_TIMEOUT, **answer) -> rp.ClientHandshake:
        """accept_client + read_handshake + answer_handshake, for tests past registration."""
        self.accept_client(timeout)
        hs = self.read_handshake(timeout)
        self.answer_handshake(hs, **answer)
        return hs

    # -- receiving ----------------------------------------------------------

    def _wait(self, predicate: Callable[[], bool], timeout: float, what: str) -> None:
        deadline = time.monotonic() + timeout
        with self._cond:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        f"timed out after {timeout}s waiting for {what}; "
                        f"received so far: {self._summary()}"
                    )
                self._cond.wait(left)

    def _summary(self) -> str:
        shown = [_short(f) for f in self.frames[-12:]]
        more = f"... ({len(self.frames) - 12} earlier) " if len(self.frames) > 12 else ""
        state = " then EOF" if self._eof else ""
        failure = f" (reader failed: {self._failure!r})" if self._failure else ""
        return f"{more}[{', '.join(shown)}]{state}{failure}"

    def read_frame(self, timeout: float = DEFAULT_TIMEOUT) -> Optional[rp.Frame]:
        """The next unread frame, or None when the client closed the connection.

        A frame the client sent that does not decode raises its decode error.
        """
        self._wait(lambda: self._queue or self._eof, timeout, "a frame")
        with self._cond:
            if self._queue:
                return self._queue.popleft()
            if self._failure is not None:
                raise self._failure
            return None

    def expect_frame(self, kind: type, timeout: float = DEFAULT_TIMEOUT):
        """The next frame, which must be of class `kind`."""
        frame = self.read_frame(timeout)
        if frame is None:
            raise ClientGone(f"client closed the connection; expected {kind.__name__}")
        assert isinstance(frame, kind), f"expected {kind.__name__}, got {_short(frame)}"
        return frame

    def read_until(
        self, predicate: Callable[[rp.Frame], bool], timeout: float = DEFAULT_TIMEOUT
    ) -> List[rp.Frame]:
        """Reads frames up to and including the first one matching `predicate`."""
        deadline = time.monotonic() + timeout
        seen: List[rp.Frame] = []
        while True:
            left = deadline - time.monotonic()
            frame = self.read_frame(max(left, 0.001))
            if frame is None:
                raise ClientGone(f"client closed the connection; read so far: {seen!r}")
            seen.append(frame)
            if predicate(frame):
                return seen

    def wait_eof(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Waits until the client has closed the connection."""
        self._wait(lambda: self._eof, timeout, "the client to close the connection")

    @property
    def client_closed(self) -> bool:
        with self._cond:
            return self._eof

    def drain(self) -> List[rp.Frame]:
        """Every unread frame, without waiting."""
        with self._cond:
            out = list(self._queue)
            self._queue.clear()
            return out

    # -- streams ------------------------------------------------------------

    def new_stream_id(self) -> int:
        sid = self._next_stream_id
        self._next_stream_id += 1
        return sid

    def open_stream(
        self,
        stream_id: Optional[int] = None,
        *,
        protocol: Optional[str] = None,
        tunnel_id: Optional[str] = None,
        client_ip: str = "203.0.113.9",
    ) -> int:
        """Sends StreamOpen; protocol and tunnel id default to the handshake's first tunnel."""
        sid = self.new_stream_id() if stream_id is None else stream_id
        first = self.handshake.tunnels[0] if self.handshake and self.handshake.tunnels else None
        payload = rp.StreamOpenPayload(
            tunnel_id=tunnel_id or (first.tunnel_id if first else "tun-unknown"),
            client_ip=client_ip,
            protocol=protocol or (first.protocol if first else "http"),
        )
        with self._cond:
            self._streams.pop(sid, None)  # a reused id starts a fresh log
        self.send_frame(rp.StreamOpen(sid, payload))
        return sid

    def send_data(self, stream_id: int, data: bytes, chunk: int = 16384) -> None:
        """Sends data as StreamData frames of at most `chunk` bytes (one empty frame for b"")."""
        if not data:
            self.send_frame(rp.StreamData(stream_id, b""))
            return
        view = memoryview(data)
        for off in range(0, len(view), chunk):
            self.send_frame(rp.StreamData(stream_id, bytes(view[off : off + chunk])))

    def close_stream(self, stream_id: int) -> None:
        self.send_frame(rp.StreamClose(stream_id))

    def ping(self) -> None:
        self.send_frame(rp.Ping())

    def stream(self, stream_id: int) -> StreamLog:
        """A snapshot of what the client sent on one stream so far."""
        with self._cond:
            log = self._streams.get(stream_id, StreamLog())
            return StreamLog(bytearray(log.data), log.data_frames, log.closed, log.data_after_close)

    def wait_stream_data(
        self, stream_id: int, nbytes: int, timeout: float = DEFAULT_TIMEOUT
    ) -> bytes:
        """Waits until the client sent at least `nbytes` on the stream."""
        self._wait(
            lambda: len(self._streams.get(stream_id, StreamLog()).data) >= nbytes
            or self._eof,
            timeout,
            f"{nbytes} bytes on stream {stream_id}",
        )
        data = bytes(self.stream(stream_id).data)
        assert len(data) >= nbytes, (
            f"client closed with only {len(data)} of {nbytes} bytes on stream {stream_id}"
        )
        return data

    def wait_stream_closed(self, stream_id: int, timeout: float = DEFAULT_TIMEOUT) -> bytes:
        """Waits for the client's StreamClose and returns all data it sent on the stream."""
        self._wait(
            lambda: self._streams.get(stream_id, StreamLog()).closed or self._eof,
            timeout,
            f"StreamClose for stream {stream_id}",
        )
        log = self.stream(stream_id)
        assert log.closed, f"client closed the connection before closing stream {stream_id}"
        return bytes(log.data)

    def exchange(
        self, data: bytes, *, close: bool = True, timeout: float = DEFAULT_TIMEOUT, **open_kw
    ) -> bytes:
        """Opens a stream, sends `data`, optionally half-closes, returns the answer."""
        sid = self.open_stream(**open_kw)
        self.send_data(sid, data)
        if close:
            self.close_stream(sid)
        return self.wait_stream_closed(sid, timeout)

    def barrier(self, timeout: float = DEFAULT_TIMEOUT) -> List[rp.Frame]:
        """Returns every unread frame the client queued before this call.

        Opens and closes a throw-away stream and reads until the client closes
        it: whatever the client had queued earlier arrives before that close.
        The throw-away stream's own frames are not returned.
        """
        sid = self.open_stream()
        self.close_stream(sid)
        frames = self.read_until(
            lambda f: isinstance(f, rp.StreamClose) and f.stream_id == sid, timeout
        )
        return [f for f in frames if getattr(f, "stream_id", None) != sid]


def _short(frame) -> str:
    if isinstance(frame, rp.StreamData):
        head = bytes(frame.data[:24])
        return f"StreamData({frame.stream_id}, {len(frame.data)} bytes {head!r}...)"
    return repr(frame)
