"""A relay client driven step by step by a test: for tests of a relay (the devrelay).

It connects, sends a handshake, and then reads the relay's frames in the
background (see frame_connection.py for the reading and per-stream helpers).
"""

from __future__ import annotations

import socket
from typing import List, Optional

import relay_protocol as rp
from frame_connection import DEFAULT_TIMEOUT, FrameConnection, PeerGone, StreamLog

__all__ = ["ScriptedClient", "PeerGone", "StreamLog"]


class ScriptedClient(FrameConnection):
    def __init__(self, address: str, timeout: float = DEFAULT_TIMEOUT) -> None:
        super().__init__()
        host, _, port = address.rpartition(":")
        self.attach(socket.create_connection((host, int(port)), timeout=timeout))

    def register(self, tunnels: List[rp.TunnelRegistrationRequest],
                 auth_token: Optional[str] = None,
                 timeout: float = DEFAULT_TIMEOUT) -> rp.ServerHandshakeResponse:
        """Sends a ClientHandshake and returns the relay's ServerHandshakeResponse."""
        self.send_frame(rp.handshake(tunnels, auth_token))
        frame = self.expect_frame(rp.Control, timeout)
        assert isinstance(frame.message, rp.ServerHandshakeResponse), (
            f"answer is not a ServerHandshakeResponse: {frame!r}"
        )
        return frame.message

    def expect_open(self, timeout: float = DEFAULT_TIMEOUT) -> rp.StreamOpen:
        return self.expect_frame(rp.StreamOpen, timeout)

    def close(self) -> None:
        self.disconnect()

    def __enter__(self) -> "ScriptedClient":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
