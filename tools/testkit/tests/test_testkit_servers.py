"""The kit's local servers and scripted relay behave as documented (real curl, real sockets)."""

import socket

import pytest

import relay_protocol as rp
from fixtures import (close_early, curl, echo, fixed, large, pattern_bytes, reset, slow,
                      stop_reading)

BIG = 3 * 1024 * 1024 + 17


@pytest.mark.parametrize("handler, method, data, status, body", [
    pytest.param(fixed(201, b"made\n"), None, None, 201, b"made\n", id="fixed"),
    pytest.param(echo(), "POST", bytes(range(256)) * 40, 200, bytes(range(256)) * 40, id="echo"),
    pytest.param(large(BIG, seed=3), None, None, 200, pattern_bytes(BIG, 3), id="large"),
    pytest.param(large(70000, chunked=True), None, None, 200, pattern_bytes(70000),
                 id="large-chunked"),
    pytest.param(slow([b"one ", b"two ", b"three"], pause=0.01), None, None, 200,
                 b"one two three", id="slow"),
])
def test_http_answers(http_server, handler, method, data, status, body):
    http_server.handler = handler
    r = curl(http_server.url + "/p?q=1", method=method, data=data)
    assert (r.returncode, r.status) == (0, status), r.stderr
    assert r.body == body
    req = http_server.requests[-1]
    assert req.path == "/p?q=1"
    assert req.body == (data or b"")


def test_http_echo_reports_method_and_chunked_upload(http_server):
    http_server.handler = echo()
    r = curl(http_server.url + "/up", method="PUT", data=b"x" * 5000,
             headers=["Transfer-Encoding: chunked"])
    assert r.status == 200 and r.body == b"x" * 5000
    assert (r.header("X-Echo-Method"), r.header("X-Echo-Path")) == ("PUT", "/up")


@pytest.mark.parametrize("handler, curl_codes", [
    pytest.param(reset(), {56}, id="reset"),
    pytest.param(close_early(), {52}, id="empty-reply"),
    pytest.param(close_early(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), {18},
                 id="partial"),
])
def test_http_failures(http_server, handler, curl_codes):
    http_server.handler = handler
    r = curl(http_server.url + "/")
    assert r.returncode in curl_codes, (r.returncode, r.stderr)


def test_http_stop_reading_leaves_body_unread(http_server):
    http_server.route("/stuck", stop_reading())
    r = curl(http_server.url + "/stuck", data=b"z" * 100, timeout=1)
    assert r.returncode == 28  # curl gave up waiting for an answer
    assert [q.path for q in http_server.requests] == ["/stuck"]
    assert http_server.requests[0].body == b""
    assert curl(http_server.url + "/other").body == b"hello\n"  # other paths still answer


def test_tcp_servers_are_byte_exact(echo_server, sink_server, source_server):
    payload = pattern_bytes(1_000_003, seed=9)
    with socket.create_connection(("127.0.0.1", echo_server.port)) as s:
        s.sendall(payload)
        s.shutdown(socket.SHUT_WR)
        got = b"".join(iter(lambda: s.recv(65536), b""))
    assert got == payload

    with socket.create_connection(("127.0.0.1", sink_server.port)) as s:
        s.sendall(payload)
        s.shutdown(socket.SHUT_WR)
        assert s.recv(1) == b""
    assert sink_server.wait_complete(0) == payload

    src = source_server(payload)
    with socket.create_connection(("127.0.0.1", src.port)) as s:
        got = b"".join(iter(lambda: s.recv(65536), b""))
    assert got == payload


def test_scripted_relay_against_a_raw_client(scripted_relay):
    client = socket.create_connection(("127.0.0.1", scripted_relay.port))
    try:
        client.sendall(rp.encode(rp.handshake([rp.http_tunnel(8080, "tun-abcdef01")])))
        scripted_relay.accept_client()
        hs = scripted_relay.read_handshake()
        assert hs.tunnels[0].local_port == 8080
        scripted_relay.answer_handshake(public_url="http://127.0.0.1:1234")
        splitter = rp.FrameSplitter()

        def next_frame():
            while True:
                bodies = list(splitter.bodies())
                if bodies:
                    assert len(bodies) == 1
                    return rp.decode_body(bodies[0])
                splitter.feed(client.recv(65536))

        answer = next_frame().message
        assert answer.tunnels[0].public_url == "http://127.0.0.1:1234"
        sid = scripted_relay.open_stream()
        opened = next_frame()
        assert opened == rp.StreamOpen(sid, rp.StreamOpenPayload("tun-abcdef01", "203.0.113.9", "http"))
        # The client answers in two writes, one of them splitting a frame.
        wire = rp.encode(rp.StreamData(sid, b"abc")) + rp.encode(rp.Pong()) + rp.encode(rp.StreamClose(sid))
        client.sendall(wire[:5])
        client.sendall(wire[5:])
        assert scripted_relay.wait_stream_closed(sid) == b"abc"
        assert scripted_relay.read_until(lambda f: isinstance(f, rp.StreamClose)) == [
            rp.StreamData(sid, b"abc"), rp.Pong(), rp.StreamClose(sid)]
        client.sendall(rp.prefix(b"\x07"))
        with pytest.raises(rp.ProtocolError, match="0x07"):
            scripted_relay.read_frame()
    finally:
        client.close()
