"""A Python codec of the relay protocol, kept apart from the C++ one.

Frames travel as a 4-byte big-endian length followed by the body. A body is a
one-byte type code, for most types an 8-byte big-endian stream id, then JSON
text or raw data. Control messages and stream-open payloads are compact JSON
with members in declared order and absent optional values written as null.

This module is written independently of the C++ codec on purpose: when both
agree on the bytes, a misreading of the protocol would have to be made twice.
"""

from __future__ import annotations

import json
import struct
from dataclasses import dataclass, field
from typing import Any, Iterator, Optional, Union

MAX_FRAME_BODY = 16 * 1024 * 1024
HEADER_LEN = 9

TYPE_CONTROL = 0x01
TYPE_STREAM_OPEN = 0x02
TYPE_STREAM_DATA = 0x03
TYPE_STREAM_CLOSE = 0x04
TYPE_PING = 0x05
TYPE_PONG = 0x06

_TRUNCATED = {
    TYPE_CONTROL: "Truncated control frame header",
    TYPE_STREAM_OPEN: "Truncated stream open header",
    TYPE_STREAM_DATA: "Truncated stream data header",
    TYPE_STREAM_CLOSE: "Truncated stream close header",
}


class ProtocolError(Exception):
    """A body that is not a frame (the text is the protocol's own message)."""


class SerializationError(Exception):
    """JSON text that does not hold the expected message."""


class FramingError(Exception):
    """A length prefix above the limit, or a stream that ends inside a frame."""


# --------------------------------------------------------------------------
# JSON records


def _check_str(name: str, v: Any) -> str:
    if not isinstance(v, str):
        raise SerializationError(f"invalid type for `{name}`: expected a string, got {v!r}")
    return v


def _check_port(name: str, v: Any) -> int:
    if isinstance(v, bool) or not isinstance(v, int) or not 0 <= v <= 65535:
        raise SerializationError(f"invalid value for `{name}`: expected u16, got {v!r}")
    return v


def _check_i64(name: str, v: Any) -> int:
    if isinstance(v, bool) or not isinstance(v, int) or not -(2**63) <= v < 2**63:
        raise SerializationError(f"invalid value for `{name}`: expected i64, got {v!r}")
    return v


def _check_bool(name: str, v: Any) -> bool:
    if not isinstance(v, bool):
        raise SerializationError(f"invalid type for `{name}`: expected a boolean, got {v!r}")
    return v


def _check_protocol(name: str, v: Any) -> str:
    if v not in ("http", "tcp"):
        raise SerializationError(f"unknown variant `{v}`, expected `http` or `tcp`")
    return v


def _opt(check):
    def run(name: str, v: Any):
        return None if v is None else check(name, v)

    return run


def _list_of(cls):
    def run(name: str, v: Any):
        if not isinstance(v, list):
            raise SerializationError(f"invalid type for `{name}`: expected an array")
        return [cls.from_json_value(item) for item in v]

    return run


class _Record:
    """Base of the JSON records: (field name, checker, required) per field."""

    FIELDS: tuple = ()

    def to_json_value(self) -> dict:
        out = {}
        for name, _check, _req in self.FIELDS:
            v = getattr(self, name)
            if isinstance(v, list):
                v = [item.to_json_value() for item in v]
            out[name] = v
        return out

    @classmethod
    def from_json_value(cls, v: Any):
        names = [n for n, _c, _r in cls.FIELDS]
        if isinstance(v, list):
            if len(v) != len(names):
                raise SerializationError(
                    f"invalid length {len(v)}, expected struct {cls.__name__} "
                    f"with {len(names)} elements"
                )
            v = dict(zip(names, v))
        if not isinstance(v, dict):
            raise SerializationError(f"invalid type: expected struct {cls.__name__}")
        kwargs = {}
        for name, check, required in cls.FIELDS:
            if name not in v:
                if required:
                    raise SerializationError(f"missing field `{name}`")
                kwargs[name] = None
                continue
            kwargs[name] = check(name, v[name])
        return cls(**kwargs)


@dataclass
class TunnelRegistrationRequest(_Record):
    tunnel_id: str
    protocol: str  # "http" or "tcp"
    local_port: int
    subdomain: Optional[str] = None
    custom_domain: Optional[str] = None
    remote_port: Optional[int] = None

    FIELDS = (
        ("tunnel_id", _check_str, True),
        ("protocol", _check_protocol, True),
        ("local_port", _check_port, True),
        ("subdomain", _opt(_check_str), False),
        ("custom_domain", _opt(_check_str), False),
        ("remote_port", _opt(_check_port), False),
    )


@dataclass
class ClientHandshake(_Record):
    client_version: str
    client_name: str
    auth_token: Optional[str] = None
    tunnels: list = field(default_factory=list)

    FIELDS = (
        ("client_version", _check_str, True),
        ("client_name", _check_str, True),
        ("auth_token", _opt(_check_str), False),
        ("tunnels", _list_of(TunnelRegistrationRequest), True),
    )


@dataclass
class TunnelRegistrationResponse(_Record):
    tunnel_id: str
    protocol: str
    assigned_subdomain: Optional[str] = None
    custom_domain: Optional[str] = None
    public_url: str = ""
    assigned_port: Optional[int] = None
    local_port: int = 0

    FIELDS = (
        ("tunnel_id", _check_str, True),
        ("protocol", _check_protocol, True),
        ("assigned_subdomain", _opt(_check_str), False),
        ("custom_domain", _opt(_check_str), False),
        ("public_url", _check_str, True),
        ("assigned_port", _opt(_check_port), False),
        ("local_port", _check_port, True),
    )


@dataclass
class ServerHandshakeResponse(_Record):
    success: bool
    client_id: str
    server_version: str
    error: Optional[str] = None
    tunnels: list = field(default_factory=list)

    FIELDS = (
        ("success", _check_bool, True),
        ("client_id", _check_str, True),
        ("server_version", _check_str, True),
        ("error", _opt(_check_str), False),
        ("tunnels", _list_of(TunnelRegistrationResponse), True),
    )


@dataclass
class TunnelClosed(_Record):
    tunnel_id: str
    reason: str

    FIELDS = (("tunnel_id", _check_str, True), ("reason", _check_str, True))


@dataclass
class Heartbeat(_Record):
    timestamp: int

    FIELDS = (("timestamp", _check_i64, True),)


@dataclass
class HeartbeatAck(_Record):
    timestamp: int

    FIELDS = (("timestamp", _check_i64, True),)


@dataclass
class StreamOpenPayload(_Record):
    tunnel_id: str
    client_ip: str
    protocol: str

    FIELDS = (
        ("tunnel_id", _check_str, True),
        ("client_ip", _check_str, True),
        ("protocol", _check_protocol, True),
    )


ControlMessage = Union[
    ClientHandshake, ServerHandshakeResponse, TunnelClosed, Heartbeat, HeartbeatAck
]
_CONTROL_TYPES = {
    cls.__name__: cls
    for cls in (ClientHandshake, ServerHandshakeResponse, TunnelClosed, Heartbeat, HeartbeatAck)
}


def _dumps(value: Any) -> bytes:
    # Compact, UTF-8 as is; Python escapes exactly the characters below 0x20,
    # '"' and '\\' (short forms for \b \t \n \f \r, \u00xx in lower case else).
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _reject_constant(name: str):
    raise SerializationError(f"invalid number {name}")


def _pairs_no_duplicates(pairs):
    out = {}
    for k, v in pairs:
        if k in out:
            raise SerializationError(f"duplicate field `{k}`")
        out[k] = v
    return out


def _loads(text: bytes) -> Any:
    try:
        decoded = text.decode("utf-8")
    except UnicodeDecodeError as e:
        raise SerializationError(f"invalid UTF-8: {e}") from e
    try:
        return json.loads(
            decoded, object_pairs_hook=_pairs_no_duplicates, parse_constant=_reject_constant
        )
    except json.JSONDecodeError as e:
        raise SerializationError(str(e)) from e


def control_to_json(message: ControlMessage) -> bytes:
    return _dumps({"type": type(message).__name__, "payload": message.to_json_value()})


def control_from_json(text: bytes) -> ControlMessage:
    value = _loads(text)
    if isinstance(value, list):
        if len(value) != 2:
            raise SerializationError(
                f"invalid length {len(value)}, expected adjacently tagged enum ControlMessage"
            )
        kind, payload = value
    elif isinstance(value, dict):
        if "type" not in value:
            raise SerializationError("missing field `type`")
        if "payload" not in value:
            raise SerializationError("missing field `payload`")
        kind, payload = value["type"], value["payload"]
    else:
        raise SerializationError("invalid type: expected enum ControlMessage")
    cls = _CONTROL_TYPES.get(kind) if isinstance(kind, str) else None
    if cls is None:
        names = ", ".join(f"`{n}`" for n in _CONTROL_TYPES)
        raise SerializationError(f"unknown variant `{kind}`, expected one of {names}")
    return cls.from_json_value(payload)


def payload_to_json(payload: StreamOpenPayload) -> bytes:
    return _dumps(payload.to_json_value())


def payload_from_json(text: bytes) -> StreamOpenPayload:
    return StreamOpenPayload.from_json_value(_loads(text))


# --------------------------------------------------------------------------
# Frames


@dataclass
class Control:
    message: ControlMessage


@dataclass
class StreamOpen:
    stream_id: int
    payload: StreamOpenPayload


@dataclass
class StreamData:
    stream_id: int
    data: bytes


@dataclass
class StreamClose:
    stream_id: int


@dataclass
class Ping:
    pass


@dataclass
class Pong:
    pass


Frame = Union[Control, StreamOpen, StreamData, StreamClose, Ping, Pong]


def _sid(stream_id: int) -> bytes:
    return struct.pack(">Q", stream_id)


def encode_body(frame: Frame) -> bytes:
    """The body bytes of one frame (without the length prefix)."""
    if isinstance(frame, Control):
        return bytes([TYPE_CONTROL]) + bytes(8) + control_to_json(frame.message)
    if isinstance(frame, StreamOpen):
        return bytes([TYPE_STREAM_OPEN]) + _sid(frame.stream_id) + payload_to_json(frame.payload)
    if isinstance(frame, StreamData):
        return bytes([TYPE_STREAM_DATA]) + _sid(frame.stream_id) + bytes(frame.data)
    if isinstance(frame, StreamClose):
        return bytes([TYPE_STREAM_CLOSE]) + _sid(frame.stream_id)
    if isinstance(frame, Ping):
        return bytes([TYPE_PING])
    if isinstance(frame, Pong):
        return bytes([TYPE_PONG])
    raise TypeError(f"not a frame: {frame!r}")


def prefix(body: bytes) -> bytes:
    """Length prefix plus body: the bytes of one frame on the wire."""
    return struct.pack(">I", len(body)) + body


def encode(frame: Frame) -> bytes:
    """The wire bytes of one frame (length prefix and body)."""
    return prefix(encode_body(frame))


def decode_body(body: bytes) -> Frame:
    """One frame from one body; ProtocolError or SerializationError otherwise."""
    if len(body) == 0:
        raise ProtocolError("Empty frame received")
    code = body[0]
    if not TYPE_CONTROL <= code <= TYPE_PONG:
        raise ProtocolError(f"Unknown frame type: 0x{code:02X}")
    if code in _TRUNCATED and len(body) < HEADER_LEN:
        raise ProtocolError(_TRUNCATED[code])
    if code == TYPE_PING:
        return Ping()
    if code == TYPE_PONG:
        return Pong()
    (stream_id,) = struct.unpack(">Q", body[1:9])
    rest = body[9:]
    if code == TYPE_CONTROL:
        return Control(control_from_json(rest))
    if code == TYPE_STREAM_OPEN:
        return StreamOpen(stream_id, payload_from_json(rest))
    if code == TYPE_STREAM_DATA:
        return StreamData(stream_id, bytes(rest))
    return StreamClose(stream_id)


class FrameSplitter:
    """Cuts a byte stream into frame bodies; feed bytes as they arrive."""

    def __init__(self) -> None:
        self._buf = bytearray()

    def feed(self, data: bytes) -> None:
        self._buf += data

    def bodies(self) -> Iterator[bytes]:
        """Every complete body buffered so far, in order."""
        while len(self._buf) >= 4:
            (n,) = struct.unpack(">I", self._buf[:4])
            if n > MAX_FRAME_BODY:
                raise FramingError("frame size too big")
            if len(self._buf) < 4 + n:
                return
            body = bytes(self._buf[4 : 4 + n])
            del self._buf[: 4 + n]
            yield body

    @property
    def pending(self) -> int:
        """Bytes held that do not yet make a whole frame."""
        return len(self._buf)


# --------------------------------------------------------------------------
# Builders for the common messages


def handshake(
    tunnels: list,
    auth_token: Optional[str] = None,
    client_version: str = "0.1.0",
    client_name: str = "varnolink-cli",
) -> Control:
    return Control(ClientHandshake(client_version, client_name, auth_token, tunnels))


def http_tunnel(local_port: int, tunnel_id: str = "tun-0000test", **kw) -> TunnelRegistrationRequest:
    return TunnelRegistrationRequest(tunnel_id, "http", local_port, **kw)


def tcp_tunnel(local_port: int, tunnel_id: str = "tun-0000test", **kw) -> TunnelRegistrationRequest:
    return TunnelRegistrationRequest(tunnel_id, "tcp", local_port, **kw)
