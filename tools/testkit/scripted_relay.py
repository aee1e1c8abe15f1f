"""A relay driven step by step by a test, for protocol tests of the client.

The relay listens on 127.0.0.1 (ephemeral port). After `accept_client()` the
client's frames are read in the background (see frame_connection.py for the
reading and per-stream helpers this class inherits).
"""

from __future__ import annotations

import socket
from typing import List, Optional

import relay_protocol as rp
from frame_connection import DEFAULT_TIMEOUT, FrameConnection, PeerGone, StreamLog

ClientGone = PeerGone
__all__ = ["ScriptedRelay", "ClientGone", "StreamLog", "DEFAULT_TIMEOUT"]


class ScriptedRelay(FrameConnection):
    def __init__(self, host: str = "127.0.0.1") -> None:
        super().__init__()
        self._listener = socket.create_server((host, 0), backlog=16)
        self.host = host
        self.port = self._listener.getsockname()[1]
        self.address = f"{host}:{self.port}"
        self._next_stream_id = 1
        self.handshake: Optional[rp.ClientHandshake] = None

    def accept_client(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Waits for the client to connect and starts reading its frames."""
        self._listener.settimeout(timeout)
        try:
            conn, _ = self._listener.accept()
        except socket.timeout:
            raise AssertionError(
                f"no client connected to the scripted relay at {self.address} within {timeout}s"
            ) from None
        self.attach(conn)

    @property
    def client_closed(self) -> bool:
        return self.peer_closed

    def close(self) -> None:
        self.disconnect()
        self._listener.close()

    def __enter__(self) -> "ScriptedRelay":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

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
    def grant(request: rp.TunnelRegistrationRequest,
              public_url: Optional[str] = None) -> rp.TunnelRegistrationResponse:
        port = request.remote_port or 40000
        if public_url is None:
            public_url = f"{request.protocol}://127.0.0.1:{port}"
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

    # -- streams ------------------------------------------------------------

    def new_stream_id(self) -> int:
        sid = self._next_stream_id
        self._next_stream_id += 1
        return sid

    def open_stream(self, stream_id: Optional[int] = None, *, protocol: Optional[str] = None,
                    tunnel_id: Optional[str] = None, client_ip: str = "203.0.113.9") -> int:
        """Sends StreamOpen; protocol and tunnel id default to the handshake's first tunnel."""
        sid = self.new_stream_id() if stream_id is None else stream_id
        first = self.handshake.tunnels[0] if self.handshake and self.handshake.tunnels else None
        payload = rp.StreamOpenPayload(
            tunnel_id=tunnel_id or (first.tunnel_id if first else "tun-unknown"),
            client_ip=client_ip,
            protocol=protocol or (first.protocol if first else "http"),
        )
        self.forget_stream(sid)  # a reused id starts a fresh log
        self.send_frame(rp.StreamOpen(sid, payload))
        return sid

    def ping(self) -> None:
        self.send_frame(rp.Ping())

    def exchange(self, data: bytes, *, close: bool = True, timeout: float = DEFAULT_TIMEOUT,
                 **open_kw) -> bytes:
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
        The throw-away stream's own frames are not returned. (The local service
        must end a connection whose input ended, as echo and HTTP servers do.)
        """
        sid = self.open_stream()
        self.close_stream(sid)
        frames = self.read_until(
            lambda f: isinstance(f, rp.StreamClose) and f.stream_id == sid, timeout
        )
        return [f for f in frames if getattr(f, "stream_id", None) != sid]
