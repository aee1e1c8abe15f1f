"""A local TCP service whose behaviour each visitor chooses with its first line,
so one tunnel can carry well-behaved and misbehaving streams side by side.

The visitor sends b"MODE <name> [args]\\n", then its payload. Modes:

  echo             send back every byte, half-close after the visitor's end
  digest           read to the end, answer b"<length> <sha256 hex>\\n", close
  stall SECONDS    read nothing for SECONDS (or until release() or close()),
                   then behave as digest
  reset            abort the connection with a TCP reset
  early SIZE       answer SIZE bytes of pattern_bytes(SIZE, 1) unasked, then close
  slow N PAUSE     answer N pieces of 1 KiB, PAUSE seconds apart, while reading
  source SIZE      answer pattern_bytes(SIZE, 2), half-close, read to the end
"""

from __future__ import annotations

import hashlib
import socket
import struct
import threading
import time
from typing import List, Tuple

from servers import _TcpServer, echo_to_end, pattern_bytes


def digest_line(data: bytes) -> bytes:
    return f"{len(data)} {hashlib.sha256(data).hexdigest()}\n".encode()


def slow_piece(i: int) -> bytes:
    return bytes([0x41 + i % 26]) * 1024


class FaultService(_TcpServer):
    def __init__(self) -> None:
        self.stalled = threading.Event()  # set once a stall began
        self._release = threading.Event()
        super().__init__()

    def release(self) -> None:
        """Ends every stall now."""
        self._release.set()

    def close(self) -> None:
        self._release.set()
        super().close()

    @staticmethod
    def _read_mode(conn: socket.socket) -> Tuple[List[str], bytearray]:
        buf = bytearray()
        while b"\n" not in buf:
            data = conn.recv(65536)
            if not data:
                return [], buf
            buf += data
        line, _, rest = bytes(buf).partition(b"\n")
        words = line.decode().split()
        if words[:1] != ["MODE"]:
            raise OSError(f"not a mode line: {line!r}")
        return words[1:], bytearray(rest)

    @staticmethod
    def _read_to_end(conn: socket.socket, buf: bytearray) -> bytes:
        while True:
            data = conn.recv(65536)
            if not data:
                return bytes(buf)
            buf += data

    def serve(self, conn: socket.socket, index: int) -> None:
        conn.settimeout(120)
        words, rest = self._read_mode(conn)
        if not words:
            return
        mode, args = words[0], words[1:]
        if mode == "echo":
            if rest:
                conn.sendall(rest)
            echo_to_end(conn)
        elif mode in ("digest", "stall"):
            if mode == "stall":
                # Stop reading: the client's queue toward this service fills up.
                self.stalled.set()
                self._release.wait(float(args[0]))
            conn.sendall(digest_line(self._read_to_end(conn, rest)))
        elif mode == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif mode == "early":
            conn.sendall(pattern_bytes(int(args[0]), 1))
        elif mode == "slow":
            reader = threading.Thread(target=self._read_to_end, args=(conn, bytearray()),
                                      daemon=True)
            reader.start()
            for i in range(int(args[0])):
                time.sleep(float(args[1]))
                conn.sendall(slow_piece(i))
            conn.shutdown(socket.SHUT_WR)
            reader.join(120)
        elif mode == "source":
            conn.sendall(pattern_bytes(int(args[0]), 2))
            conn.shutdown(socket.SHUT_WR)
            self._read_to_end(conn, bytearray())
        else:
            raise OSError(f"unknown mode {mode}")
