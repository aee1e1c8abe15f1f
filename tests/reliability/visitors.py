"""Visitors of a tunnel's public address: each sends its payload while it reads
the answer (so neither direction waits on the other), bounded in time."""

from __future__ import annotations

import socket
import threading
from dataclasses import dataclass, field
from typing import Optional

VISITOR_TIMEOUT = 120.0


@dataclass
class Visit:
    received: bytes = b""
    error: Optional[str] = None  # how the connection ended, when not by a clean end
    sent: int = 0
    send_error: Optional[str] = None
    done: threading.Event = field(default_factory=threading.Event)


def visit(port: int, head: bytes, payload: bytes = b"", *, half_close: bool = True,
          timeout: float = VISITOR_TIMEOUT, progress: Optional[threading.Event] = None,
          progress_at: int = 0, resume: Optional[threading.Event] = None) -> Visit:
    """Sends head + payload (then half-closes) and reads until the tunnel's end.

    `progress` is set once `progress_at` answer bytes arrived, or that many payload
    bytes were sent when the answer stays short. With `resume`, reading stops
    at that point until `resume` is set (the visitor holds the transfer back).
    """
    result = Visit()
    conn = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    conn.settimeout(timeout)

    def send() -> None:
        try:
            conn.sendall(head)
            view = memoryview(payload)
            while view:
                n = conn.send(view[:65536])
                view = view[n:]
                result.sent += n
                if progress is not None and progress_at and result.sent >= progress_at:
                    progress.set()
            if half_close:
                conn.shutdown(socket.SHUT_WR)
        except OSError as e:
            result.send_error = repr(e)

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    buf = bytearray()
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            buf += data
            if progress is not None and progress_at and len(buf) >= progress_at \
                    and not progress.is_set():
                progress.set()
                if resume is not None:
                    resume.wait(timeout)
    except OSError as e:
        result.error = repr(e)
    sender.join(timeout)
    conn.close()
    result.received = bytes(buf)
    result.done.set()
    return result


def visit_in_thread(*args, **kwargs):
    """Starts visit(...) in a thread: (thread, box) where box[0] is the Visit once done."""
    box = []
    thread = threading.Thread(target=lambda: box.append(visit(*args, **kwargs)), daemon=True)
    thread.start()
    return thread, box


def mode(line: str) -> bytes:
    return f"MODE {line}\n".encode()
