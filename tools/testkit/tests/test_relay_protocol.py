"""Golden bytes and edge cases of the Python relay codec."""

import pytest

import relay_protocol as rp

WORKED_HANDSHAKE = (
    b'{"type":"ClientHandshake","payload":{"client_version":"0.1.0","client_name":"varnolink-cli",'
    b'"auth_token":null,"tunnels":[{"tunnel_id":"tun-1a2b3c4d","protocol":"tcp","local_port":5432,'
    b'"subdomain":null,"custom_domain":null,"remote_port":null}]}}'
)
WORKED_ANSWER = (
    b'{"type":"ServerHandshakeResponse","payload":{"success":true,"client_id":"c-17",'
    b'"server_version":"0.1.0","error":null,"tunnels":[{"tunnel_id":"tun-1a2b3c4d",'
    b'"protocol":"tcp","assigned_subdomain":null,"custom_domain":null,'
    b'"public_url":"tcp://203.0.113.7:40123","assigned_port":40123,"local_port":5432}]}}'
)
WORKED_ANSWER_VALUE = rp.ServerHandshakeResponse(
    True, "c-17", "0.1.0", None,
    [rp.TunnelRegistrationResponse("tun-1a2b3c4d", "tcp", None, None,
                                   "tcp://203.0.113.7:40123", 40123, 5432)],
)


def test_golden_frames():
    close = rp.StreamClose(258)
    assert rp.encode_body(close) == bytes.fromhex("040000000000000102")
    assert rp.encode(close) == bytes.fromhex("00000009040000000000000102")
    data = rp.StreamData(7, bytes(range(100)))
    wire = rp.encode(data)
    assert wire[:4] == bytes.fromhex("0000006D")
    assert wire[4:13] == bytes.fromhex("030000000000000007") and wire[13:] == bytes(range(100))
    assert rp.encode_body(rp.Ping()) == b"\x05"
    assert rp.encode_body(rp.Pong()) == b"\x06"


def test_worked_example_json():
    hs = rp.handshake([rp.tcp_tunnel(5432, "tun-1a2b3c4d")])
    body = rp.encode_body(hs)
    assert body[:9] == b"\x01" + bytes(8)
    assert body[9:] == WORKED_HANDSHAKE
    assert rp.control_to_json(WORKED_ANSWER_VALUE) == WORKED_ANSWER
    assert rp.control_from_json(WORKED_ANSWER) == WORKED_ANSWER_VALUE


@pytest.mark.parametrize("text", [
    # members reordered, payload before type
    b'{"payload":{"tunnels":[{"local_port":5432,"public_url":"tcp://203.0.113.7:40123",'
    b'"assigned_port":40123,"protocol":"tcp","tunnel_id":"tun-1a2b3c4d"}],'
    b'"server_version":"0.1.0","client_id":"c-17","success":true},"type":"ServerHandshakeResponse"}',
    # unknown members added, error left out
    b'{"version":2,"type":"ServerHandshakeResponse","payload":{"success":true,"client_id":"c-17",'
    b'"server_version":"0.1.0","x":[1,{"y":null}],"tunnels":[["tun-1a2b3c4d","tcp",null,null,'
    b'"tcp://203.0.113.7:40123",40123,5432]]}}  \r\n',
    # positional form
    b'["ServerHandshakeResponse",[true,"c-17","0.1.0",null,[{"tunnel_id":"tun-1a2b3c4d",'
    b'"protocol":"tcp","public_url":"tcp://203.0.113.7:40123","assigned_port":40123,'
    b'"local_port":5432}]]]',
], ids=["reordered", "extra-members", "positional"])
def test_answer_variants_read_the_same(text):
    assert rp.control_from_json(text) == WORKED_ANSWER_VALUE


@pytest.mark.parametrize("body, message", [
    (b"", "Empty frame received"),
    (b"\x00", "Unknown frame type: 0x00"),
    (b"\x07" + bytes(8), "Unknown frame type: 0x07"),
    (b"\x0a", "Unknown frame type: 0x0A"),
    (b"\xff", "Unknown frame type: 0xFF"),
    (b"\x09\x00\x00\x00\x00", "Unknown frame type: 0x09"),
    (b"\x01\x00\x00", "Truncated control frame header"),
    (b"\x02" + bytes(7), "Truncated stream open header"),
    (b"\x03\x00\x00\x00\x00", "Truncated stream data header"),
    (b"\x04", "Truncated stream close header"),
])
def test_protocol_errors(body, message):
    with pytest.raises(rp.ProtocolError) as e:
        rp.decode_body(body)
    assert str(e.value) == message


@pytest.mark.parametrize("json_text, needle", [
    (b"", ""),
    (b'{"type":"Heartbeat","payload":{"timestamp":1}}x', ""),
    (b'{"type":"Heartbeat","payload":{}}', "missing field `timestamp`"),
    (b'{"type":"heartbeat","payload":{"timestamp":1}}', "unknown variant `heartbeat`, expected one of "
     "`ClientHandshake`, `ServerHandshakeResponse`, `TunnelClosed`, `Heartbeat`, `HeartbeatAck`"),
    (b'{"type":"Heartbeat"}', "missing field `payload`"),
    (b'{"payload":{"timestamp":1}}', "missing field `type`"),
    (b'{"type":"Heartbeat","type":"Heartbeat","payload":{"timestamp":1}}', "duplicate field `type`"),
    (b'{"type":"ServerHandshakeResponse","payload":{"client_id":"c","server_version":"v",'
     b'"tunnels":[]}}', "missing field `success`"),
    (b'["Heartbeat"]', "invalid length 1, expected adjacently tagged enum ControlMessage"),
    (b'["TunnelClosed",["tun-1"]]', "invalid length 1, expected struct TunnelClosed with 2 elements"),
    (b'{"type":"Heartbeat","payload":{"timestamp":1.5}}', ""),
    (b'{"type":"Heartbeat","payload":{"timestamp":9223372036854775808}}', ""),
])
def test_control_json_errors(json_text, needle):
    with pytest.raises(rp.SerializationError) as e:
        rp.decode_body(b"\x01" + bytes(8) + json_text)
    assert needle in str(e.value)


@pytest.mark.parametrize("port, ok", [(65535, True), (0, True), (70000, False), (-1, False),
                                      ('"80"', False), ("80.0", False), ("null", False)])
def test_port_range(port, ok):
    hs = ('{"type":"ClientHandshake","payload":{"client_version":"0.1.0","client_name":"n",'
          f'"tunnels":[{{"tunnel_id":"t","protocol":"http","local_port":{port}}}]}}}}').encode()
    if ok:
        assert rp.control_from_json(hs).tunnels[0].local_port == int(port)
    else:
        with pytest.raises(rp.SerializationError):
            rp.control_from_json(hs)


@pytest.mark.parametrize("protocol, ok", [("http", True), ("tcp", True), ("HTTP", False),
                                          ("udp", False)])
def test_stream_open_protocol(protocol, ok):
    body = (b"\x02" + (5).to_bytes(8, "big")
            + f'{{"tunnel_id":"t","client_ip":"1.2.3.4","protocol":"{protocol}"}}'.encode())
    if ok:
        assert rp.decode_body(body) == rp.StreamOpen(5, rp.StreamOpenPayload("t", "1.2.3.4", protocol))
    else:
        with pytest.raises(rp.SerializationError, match=r"unknown variant .*`http` or `tcp`"):
            rp.decode_body(body)


def test_string_escapes_and_missing_token():
    msg = rp.TunnelClosed("tun-\n\x1f\x7f", 'é"\\')
    text = rp.control_to_json(msg)
    assert text == ('{"type":"TunnelClosed","payload":{"tunnel_id":"tun-\\n\\u001f\x7f",'
                    '"reason":"\xc3\xa9\\"\\\\"}}').encode("latin-1")
    assert rp.control_from_json(text) == msg
    hs = rp.control_from_json(b'{"type":"ClientHandshake","payload":{"client_version":"1",'
                              b'"client_name":"n","tunnels":[]}}')
    assert hs.auth_token is None
    assert rp.control_to_json(rp.Heartbeat(-5)) == b'{"type":"Heartbeat","payload":{"timestamp":-5}}'


@pytest.mark.parametrize("frame", [
    rp.handshake([rp.http_tunnel(3000, subdomain="app", custom_domain="x.example")],
                 auth_token="tok"),
    rp.Control(rp.HeartbeatAck(2**63 - 1)),
    rp.StreamOpen(2**64 - 1, rp.StreamOpenPayload("tun-1", "::1", "tcp")),
    rp.StreamData(1, b""),
    rp.StreamData(3, bytes(range(256)) * 70),
    rp.StreamClose(0),
    rp.Ping(),
    rp.Pong(),
])
def test_round_trip(frame):
    assert rp.decode_body(rp.encode_body(frame)) == frame


def test_lenient_tails():
    # Ignored surplus: StreamClose after offset 8, Ping/Pong after the code,
    # any stream-id field of a Control frame, whitespace after JSON.
    assert rp.decode_body(rp.encode_body(rp.StreamClose(9)) + b"junk") == rp.StreamClose(9)
    assert rp.decode_body(b"\x05abc") == rp.Ping()
    assert rp.decode_body(b"\x06\x00") == rp.Pong()
    body = b"\x01" + b"\xff" * 8 + b'{"type":"Heartbeat","payload":{"timestamp":5}} \n\t\r'
    assert rp.decode_body(body) == rp.Control(rp.Heartbeat(5))


def test_splitter_every_boundary():
    frames = [rp.StreamData(1, b"abc"), rp.Ping(), rp.StreamClose(1), rp.StreamData(2, b"")]
    wire = b"".join(rp.encode(f) for f in frames)
    for cut in range(len(wire) + 1):
        s = rp.FrameSplitter()
        got = []
        for part in (wire[:cut], wire[cut:]):
            s.feed(part)
            got += [rp.decode_body(b) for b in s.bodies()]
        assert got == frames, f"cut at {cut}"
        assert s.pending == 0


def test_splitter_size_limit():
    s = rp.FrameSplitter()
    s.feed((rp.MAX_FRAME_BODY).to_bytes(4, "big") + b"\x03")
    assert list(s.bodies()) == []  # accepted, waiting for the body
    s = rp.FrameSplitter()
    s.feed((rp.MAX_FRAME_BODY + 1).to_bytes(4, "big"))
    with pytest.raises(rp.FramingError, match="frame size too big"):
        list(s.bodies())
