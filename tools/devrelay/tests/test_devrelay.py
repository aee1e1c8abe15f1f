"""The devrelay driven by a scripted client over loopback, with real visitor sockets."""

import signal
import socket
import subprocess
import threading

import pytest

import relay_protocol as rp
from fixtures import ScriptedClient, devrelay_bin, free_port, pattern_bytes

HTTP = rp.http_tunnel(3000, "tun-http0001", subdomain="app", custom_domain="app.example")


@pytest.fixture
def connect():
    """connect(relay) -> ScriptedClient connected to the relay; closed after the test."""
    clients = []

    def make(relay):
        c = ScriptedClient(relay.address)
        clients.append(c)
        return c

    yield make
    for c in clients:
        c.close()


def visit(url_or_port) -> socket.socket:
    port = url_or_port if isinstance(url_or_port, int) else int(url_or_port.rsplit(":", 1)[1])
    return socket.create_connection(("127.0.0.1", port), timeout=15)


def recv_all(sock: socket.socket) -> bytes:
    return b"".join(iter(lambda: sock.recv(65536), b""))


def test_grants_every_tunnel_and_prints_it(devrelay, connect):
    wanted = free_port()
    busy = socket.create_server(("127.0.0.1", 0))
    busy_port = busy.getsockname()[1]
    try:
        tcp = rp.tcp_tunnel(5432, "tun-tcp00001", remote_port=wanted)
        tcp_busy = rp.tcp_tunnel(5433, "tun-tcp00002", remote_port=busy_port)
        answer = connect(devrelay).register([HTTP, tcp, tcp_busy])
    finally:
        busy.close()
    assert (answer.success, answer.server_version, answer.error) == (True, "0.1.0", None)
    assert answer.client_id.startswith("c-")
    http_t, tcp_t, busy_t = answer.tunnels
    http_port = http_t.assigned_port
    assert http_t == rp.TunnelRegistrationResponse(
        "tun-http0001", "http", "app", "app.example", f"http://127.0.0.1:{http_port}", http_port,
        3000)
    assert tcp_t == rp.TunnelRegistrationResponse(
        "tun-tcp00001", "tcp", None, None, f"tcp://127.0.0.1:{wanted}", wanted, 5432)
    assert busy_t.assigned_port != busy_port
    assert busy_t.public_url == f"tcp://127.0.0.1:{busy_t.assigned_port}"
    lines = [devrelay.wait_for_tunnel(n) for n in (1, 2, 3)]
    assert [(t.tunnel_id, t.public_url) for t in lines] == [
        (t.tunnel_id, t.public_url) for t in answer.tunnels]
    assert devrelay.stderr.text == ""  # quiet without --verbose


@pytest.mark.parametrize("visitor_closes_first", [True, False], ids=["visitor-first", "client-first"])
def test_stream_carries_bytes_and_half_closes(devrelay, connect, visitor_closes_first):
    client = connect(devrelay)
    tunnel = client.register([HTTP]).tunnels[0]
    request = pattern_bytes(1_000_000, seed=1)
    answer = pattern_bytes(700_001, seed=2)
    with visit(tunnel.public_url) as visitor:
        opened = client.expect_open()
        assert opened.payload == rp.StreamOpenPayload("tun-http0001", "127.0.0.1", "http")
        sid = opened.stream_id
        if visitor_closes_first:
            visitor.sendall(request)
            visitor.shutdown(socket.SHUT_WR)
            assert client.wait_stream_closed(sid) == request
            client.send_data(sid, answer)
            client.close_stream(sid)
            assert recv_all(visitor) == answer
        else:
            client.send_data(sid, answer)
            client.close_stream(sid)
            assert recv_all(visitor) == answer  # ends after every byte: a half-close
            visitor.sendall(request)  # the other direction still carries data
            visitor.shutdown(socket.SHUT_WR)
            assert client.wait_stream_closed(sid) == request
    log = client.stream(sid)
    assert log.data_after_close == 0
    assert all(len(f.data) <= 16384 for f in client.frames if isinstance(f, rp.StreamData))


# Default threads: several visitors push and pull megabytes at once. One
# worker thread: every stream and the client share it, so bytes must still
# flow both ways at once, under back-pressure, without stalling.
@pytest.mark.parametrize("options, visitor_count, size", [
    ((), 4, 4 * 1024 * 1024),
    (("--threads", "1"), 2, 2 * 1024 * 1024),
], ids=["default-threads", "one-thread"])
def test_concurrent_streams_both_ways_under_back_pressure(devrelay_factory, connect, options,
                                                          visitor_count, size):
    """Every byte of every stream arrives, in order, in both directions."""
    client = connect(devrelay_factory(*options))
    tunnel = client.register([rp.tcp_tunnel(9, "tun-bulk0001")]).tunnels[0]
    visitors = [visit(tunnel.public_url) for _ in range(visitor_count)]
    received = {}
    try:
        opens = [client.expect_open() for _ in visitors]
        sids = [o.stream_id for o in opens]
        assert len(set(sids)) == len(sids)

        def visitor_io(i, sock):
            sender = threading.Thread(target=lambda: (sock.sendall(pattern_bytes(size, 10 + i)),
                                                      sock.shutdown(socket.SHUT_WR)))
            sender.start()
            received[i] = recv_all(sock)
            sender.join()

        threads = [threading.Thread(target=visitor_io, args=(i, s)) for i, s in enumerate(visitors)]
        for t in threads:
            t.start()
        # Which visitor got which stream id: the order of accepts is the order of connects.
        for i, sid in enumerate(sids):
            client.send_data(sid, pattern_bytes(size, 20 + i))
            client.close_stream(sid)
        for i, sid in enumerate(sids):
            assert client.wait_stream_closed(sid, timeout=60) == pattern_bytes(size, 10 + i)
        for t in threads:
            t.join(60)
        for i in range(len(visitors)):
            assert received[i] == pattern_bytes(size, 20 + i)
    finally:
        for s in visitors:
            s.close()


def test_visitor_reset_closes_the_stream(devrelay, connect):
    client = connect(devrelay)
    tunnel = client.register([HTTP]).tunnels[0]
    visitor = visit(tunnel.public_url)
    sid = client.expect_open().stream_id
    visitor.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    visitor.close()
    assert client.wait_stream_closed(sid) == b""
    client.drain()
    # Data for the dead stream and for a stream that never existed is dropped quietly.
    client.send_data(sid, b"late")
    client.send_data(999, b"nobody")
    client.close_stream(999)
    with visit(tunnel.public_url) as second:
        sid2 = client.expect_open().stream_id
        client.send_data(sid2, b"still serving")
        client.close_stream(sid2)
        assert recv_all(second) == b"still serving"


def test_ping_answered_and_pong_ignored(devrelay, connect):
    client = connect(devrelay)
    client.register([HTTP])
    client.send_frames([rp.Pong(), rp.Control(rp.Heartbeat(1)), rp.Ping()])
    # Nothing comes back for the Pong or the Heartbeat: the Ping's answer is next.
    assert client.read_frame() == rp.Pong()


def test_client_leaving_closes_its_tunnels(devrelay, connect):
    client = connect(devrelay)
    tunnel = client.register([HTTP]).tunnels[0]
    visitor = visit(tunnel.public_url)
    client.expect_open()
    client.close()
    devrelay.wait_for_line(r"^tunnel tun-http0001 closed$")
    assert recv_all(visitor) == b""  # the open visitor connection ends too
    visitor.close()
    with pytest.raises(ConnectionRefusedError):
        visit(tunnel.public_url)


@pytest.mark.parametrize("options, token, success, error", [
    (["--reject=maintenance"], None, False, "maintenance"),
    (["--reject"], None, False, None),
    (["--auth-token", "s3cret"], "wrong", False, "invalid token"),
    (["--auth-token=s3cret"], None, False, "invalid token"),
    (["--auth-token", "s3cret"], "s3cret", True, None),
], ids=["reject-reason", "reject-null", "wrong-token", "no-token", "right-token"])
def test_refusals(devrelay_factory, connect, options, token, success, error):
    relay = devrelay_factory(*options)
    client = connect(relay)
    answer = client.register([HTTP], auth_token=token)
    assert (answer.success, answer.error) == (success, error)
    if success:
        assert len(answer.tunnels) == 1
        relay.wait_for_tunnel(1)
    else:
        assert answer.tunnels == []
        relay.wait_for_line(rf"^client c-1 rejected: {error or 'no reason'}$")
        client.close()
        assert "ready at" not in relay.stdout.text


def test_no_tunnels_grants_nothing(devrelay_factory, connect):
    client = connect(devrelay_factory("--no-tunnels"))
    answer = client.register([HTTP])
    assert (answer.success, answer.tunnels) == (True, [])
    client.send_frame(rp.Ping())
    assert client.read_frame() == rp.Pong()  # the session is otherwise normal


def test_ping_first_and_close_on_handshake(devrelay_factory, connect):
    client = connect(devrelay_factory("--ping-first"))
    client.send_frame(rp.handshake([HTTP]))
    assert client.read_frame() == rp.Ping()
    client.close()

    client = connect(devrelay_factory("--close-on-handshake"))
    client.send_frame(rp.handshake([HTTP]))
    assert client.read_frame() is None  # closed without a single frame


def test_malformed_frame_after_answer(devrelay_factory, connect):
    client = connect(devrelay_factory("--malformed-after-register"))
    assert client.register([HTTP]).success
    with pytest.raises(rp.ProtocolError, match=r"^Unknown frame type: 0x07$"):
        client.read_frame()


def test_ping_interval(devrelay_factory, connect):
    client = connect(devrelay_factory("--ping-interval-ms", "10"))
    client.register([HTTP])
    assert [client.read_frame() for _ in range(3)] == [rp.Ping()] * 3


def test_not_a_handshake_is_dropped(devrelay_factory, connect):
    relay = devrelay_factory(verbose=True)
    for first in (rp.encode(rp.Ping()), rp.prefix(b"\x09"), b"\x00\x00"):
        client = connect(relay)
        client.send_raw(first)
        client.shutdown_write()
        assert client.read_frame() is None
    relay.wait_for_line("first frame is not a handshake: Ping", stream="stderr")
    relay.wait_for_line("bad handshake: Protocol error: Unknown frame type: 0x09", stream="stderr")
    # Still serving.
    assert connect(relay).register([HTTP]).success


def test_sigterm_ends_a_busy_relay_cleanly(devrelay, connect):
    client = connect(devrelay)
    tunnel = client.register([HTTP]).tunnels[0]
    with visit(tunnel.public_url):
        client.expect_open()
        devrelay.proc.send_signal(signal.SIGTERM)
        assert devrelay.wait_exit() == 0
    client.wait_eof()


@pytest.mark.parametrize("args, message", [
    (["--bogus"], "unknown option '--bogus'"),
    (["--port"], "--port needs a value"),
    (["--port", "65536"], "invalid port '65536'"),
    (["--port=x"], "invalid port 'x'"),
    (["--ping-interval-ms", "-5"], "invalid interval '-5'"),
    (["--no-tunnels=yes"], "--no-tunnels takes no value"),
    (["--auth-token"], "--auth-token needs a value"),
    (["--threads", "0"], "invalid thread count '0'"),
    (["--threads"], "--threads needs a value"),
])
def test_bad_options(args, message):
    r = subprocess.run([str(devrelay_bin()), *args], capture_output=True, text=True, timeout=15)
    assert r.returncode == 2
    assert r.stdout == ""
    first, hint = r.stderr.splitlines()
    assert first.startswith(f"devrelay: {message}")
    assert hint == "Try 'devrelay --help'."


def test_help_and_busy_port():
    r = subprocess.run([str(devrelay_bin()), "--help"], capture_output=True, text=True, timeout=15)
    assert r.returncode == 0
    for option in ("--port", "--auth-token", "--reject[=REASON]", "--no-tunnels", "--ping-first",
                   "--close-on-handshake", "--malformed-after-register", "--ping-interval-ms",
                   "--verbose", "--threads"):
        assert option in r.stdout
    with socket.create_server(("127.0.0.1", 0)) as busy:
        port = busy.getsockname()[1]
        r = subprocess.run([str(devrelay_bin()), "--port", str(port)], capture_output=True,
                           text=True, timeout=15)
    assert r.returncode == 1
    assert f"cannot listen on 127.0.0.1:{port}" in r.stderr
