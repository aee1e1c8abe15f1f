"""One framed relay-protocol connection seen from a test: either end.

A reader thread decodes every frame the peer sends. A test consumes them in
order with `read_frame()` / `expect_frame()`, or looks at the per-stream view
(`stream(sid)`, `wait_stream_closed(sid)`) that the same thread keeps. Frames
always keep flowing in, so a test that sends a lot never dead-locks against a
peer that answers a lot, unless it asks for that with `pause_reading()`.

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
import target

DEFAULT_TIMEOUT = 15.0 * target.TIME_SCALE


@dataclass
class StreamLog:
    """What the peer sent on one stream."""

    data: bytearray = field(default_factory=bytearray)
    data_frames: int = 0
    closed: bool = False
    # StreamData frames seen after the peer's StreamClose (a fault if > 0).
    data_after_close: int = 0


class PeerGone(Exception):
    """The peer closed the connection while a frame was expected."""


class FrameConnection:
    def __init__(self) -> None:
        self._conn: Optional[socket.socket] = None
        self._reader: Optional[threading.Thread] = None
        self._cond = threading.Condition()
        self._queue: collections.deque = collections.deque()
        self._streams: dict = {}
        self._eof = False
        self._failure: Optional[BaseException] = None
        self._reading = threading.Event()
        self._reading.set()
        self.frames: List[rp.Frame] = []  # every frame received, in order

    # -- connection ---------------------------------------------------------

    def attach(self, conn: socket.socket) -> None:
        """Takes a connected socket over and starts reading from it."""
        self.disconnect()
        conn.settimeout(None)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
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
                            f"peer closed inside a frame ({splitter.pending} bytes pending)"
                        )
                    break
                splitter.feed(chunk)
                for body in splitter.bodies():
                    self._deliver(rp.decode_body(body))
        except OSError:
            pass  # reset, or closed by disconnect(): the end, for a test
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

    def shutdown_write(self) -> None:
        """Half-closes: the peer sees the end of the connection, reading goes on."""
        assert self._conn is not None, "not connected"
        self._conn.shutdown(socket.SHUT_WR)

    def disconnect(self) -> None:
        """Closes the connection."""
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

    # -- sending ------------------------------------------------------------

    def send_raw(self, data: bytes) -> None:
        """Writes bytes as they are: for malformed frames and split writes."""
        assert self._conn is not None, "not connected"
        self._conn.sendall(data)

    def send_frame(self, frame: rp.Frame) -> None:
        self.send_raw(rp.encode(frame))

    def send_frames(self, frames: List[rp.Frame]) -> None:
        """Several frames in one write."""
        self.send_raw(b"".join(rp.encode(f) for f in frames))

    def send_body(self, body: bytes) -> None:
        """One length-prefixed body, well-formed or not."""
        self.send_raw(rp.prefix(body))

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
        """The next unread frame, or None when the peer closed the connection.

        A frame the peer sent that does not decode raises its decode error.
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
            raise PeerGone(f"peer closed the connection; expected {kind.__name__}")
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
                raise PeerGone(f"peer closed the connection; read so far: {seen!r}")
            seen.append(frame)
            if predicate(frame):
                return seen

    def wait_eof(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Waits until the peer has closed the connection."""
        self._wait(lambda: self._eof, timeout, "the peer to close the connection")

    @property
    def peer_closed(self) -> bool:
        with self._cond:
            return self._eof

    def drain(self) -> List[rp.Frame]:
        """Every unread frame, without waiting."""
        with self._cond:
            out = list(self._queue)
            self._queue.clear()
            return out

    # -- streams ------------------------------------------------------------

    def forget_stream(self, stream_id: int) -> None:
        """Starts a fresh log for a stream id that is about to be used again."""
        with self._cond:
            self._streams.pop(stream_id, None)

    def stream(self, stream_id: int) -> StreamLog:
        """A snapshot of what the peer sent on one stream so far."""
        with self._cond:
            log = self._streams.get(stream_id, StreamLog())
            return StreamLog(bytearray(log.data), log.data_frames, log.closed, log.data_after_close)

    def wait_stream_data(self, stream_id: int, nbytes: int,
                         timeout: float = DEFAULT_TIMEOUT) -> bytes:
        """Waits until the peer sent at least `nbytes` on the stream."""
        self._wait(
            lambda: len(self._streams.get(stream_id, StreamLog()).data) >= nbytes or self._eof,
            timeout,
            f"{nbytes} bytes on stream {stream_id}",
        )
        data = bytes(self.stream(stream_id).data)
        assert len(data) >= nbytes, (
            f"peer closed with only {len(data)} of {nbytes} bytes on stream {stream_id}"
        )
        return data

    def wait_stream_closed(self, stream_id: int, timeout: float = DEFAULT_TIMEOUT) -> bytes:
        """Waits for the peer's StreamClose and returns all data it sent on the stream."""
        self._wait(
            lambda: self._streams.get(stream_id, StreamLog()).closed or self._eof,
            timeout,
            f"StreamClose for stream {stream_id}",
        )
        log = self.stream(stream_id)
        assert log.closed, f"peer closed the connection before closing stream {stream_id}"
        return bytes(log.data)


def _short(frame) -> str:
    if isinstance(frame, rp.StreamData):
        head = bytes(frame.data[:24])
        return f"StreamData({frame.stream_id}, {len(frame.data)} bytes {head!r}...)"
    return repr(frame)
