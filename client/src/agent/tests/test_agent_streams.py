"""Stream forwarding against a scripted relay and real local services: the
502 page, half-close in both orders, chunking, capture side effects, reused
stream ids and a local service that stops reading."""

import socket
import threading

import pytest

import relay_protocol as rp
from agent_peers import GatedSink, ScriptedPeer, digest_answer
from fixtures import free_port, pattern_bytes


def bad_gateway_page(port: int) -> bytes:
    return (
        "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\nServer: Varnolta-Tunnel\r\n\r\n"
        f"[Varnolta Tunnel] Cannot connect to local server on port {port}.\n"
        "Please make sure your local web server is running and listening on "
        f"127.0.0.1:{port}."
    ).encode()


@pytest.fixture
def client(scripted_relay, varnolink_process):
    """client(protocol, local_port) -> the registered varnolink process."""

    def start(protocol, local_port):
        args = [protocol, str(local_port), "--server", scripted_relay.address]
        if protocol == "http":
            args += ["--inspect-port", str(free_port())]
        proc = varnolink_process(args)
        scripted_relay.register()
        proc.wait_for_line(r"Real-time Traffic Log:")
        return proc

    return start


def frames_of(relay, sid):
    return [f for f in relay.frames if getattr(f, "stream_id", None) == sid]


@pytest.mark.parametrize("protocol, expected", [
    ("http", "page"),
    ("tcp", b""),
])
def test_unreachable_local_service(client, scripted_relay, protocol, expected):
    port = free_port()  # nothing listens there
    proc = client(protocol, port)
    sid = scripted_relay.open_stream()
    scripted_relay.send_data(sid, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    answer = scripted_relay.wait_stream_closed(sid)
    want = bad_gateway_page(port) if expected == "page" else b""
    assert answer == want
    sent = frames_of(scripted_relay, sid)
    # One StreamData holding the whole page (HTTP only), then one StreamClose.
    assert [type(f) for f in sent] == ([rp.StreamData] if want else []) + [rp.StreamClose]
    # Nothing printed, nothing logged, nothing else sent.
    scripted_relay.drain()
    assert scripted_relay.barrier() == []
    assert proc.stdout.plain.endswith("Real-time Traffic Log:\n")
    assert proc.stderr.text == ""


def test_refused_stream_with_a_full_queue_does_not_stall_the_session(client, scripted_relay):
    """More chunks than the stream's queue holds arrive before the connection
    attempt fails: the refused stream must let go of its queue before it takes
    the table's write lock, or the session (waiting for room, holding the read
    lock) and the stream would wait for each other."""
    port = free_port()
    client("http", port)
    sid = scripted_relay.new_stream_id()
    payload = rp.StreamOpenPayload(scripted_relay.handshake.tunnels[0].tunnel_id, "203.0.113.9",
                                   "http")
    scripted_relay.send_frames([rp.StreamOpen(sid, payload)] +
                               [rp.StreamData(sid, b"x" * 1024) for _ in range(400)] + [rp.Ping()])
    assert scripted_relay.wait_stream_closed(sid) == bad_gateway_page(port)
    scripted_relay.read_until(lambda f: isinstance(f, rp.Pong))


def test_stream_protocol_comes_from_the_stream_open(client, scripted_relay):
    """A stream opened as tcp on an HTTP tunnel gets no 502 page."""
    client("http", free_port())
    sid = scripted_relay.open_stream(protocol="tcp")
    assert scripted_relay.wait_stream_closed(sid) == b""


def test_answer_is_chunked_and_closed_once(client, scripted_relay, source_server):
    payload = pattern_bytes(100_000, seed=1)
    source = source_server(payload)
    client("tcp", source.port)
    sid = scripted_relay.open_stream()
    assert scripted_relay.wait_stream_closed(sid) == payload
    sent = frames_of(scripted_relay, sid)
    assert all(len(f.data) <= 16384 for f in sent if isinstance(f, rp.StreamData))
    assert [type(f) for f in sent].count(rp.StreamClose) == 1
    assert isinstance(sent[-1], rp.StreamClose)


def test_local_service_closing_without_a_word(client, scripted_relay):
    peer = ScriptedPeer(lambda conn, log: None)  # accepts and closes at once
    try:
        client("tcp", peer.port)
        sid = scripted_relay.open_stream()
        assert scripted_relay.wait_stream_closed(sid) == b""
        assert [type(f) for f in frames_of(scripted_relay, sid)] == [rp.StreamClose]
    finally:
        peer.close()


def test_relay_side_closes_first(client, scripted_relay):
    """The local service sees the end of its input and can still answer; the
    client's own StreamClose follows the answer."""

    def script(conn, log):
        log.read_until_eof(conn)
        conn.sendall(b"got " + bytes(log.received))

    peer = ScriptedPeer(script)
    try:
        client("tcp", peer.port)
        sid = scripted_relay.open_stream()
        scripted_relay.send_data(sid, b"question")
        scripted_relay.close_stream(sid)
        assert scripted_relay.wait_stream_closed(sid) == b"got question"
        log = peer.wait_done()
        assert log.saw_eof and bytes(log.received) == b"question"
    finally:
        peer.close()


def test_local_side_closes_first(client, scripted_relay):
    """The local service answers and half-closes while still reading: the
    client closes the stream toward the relay at once, and the local service
    then sees the end of its input; data the relay sends afterwards is dropped."""

    def script(conn, log):
        log.read_exactly(conn, 5)
        conn.sendall(b"answer")
        conn.shutdown(socket.SHUT_WR)
        log.read_until_eof(conn)

    peer = ScriptedPeer(script)
    try:
        client("tcp", peer.port)
        sid = scripted_relay.open_stream()
        scripted_relay.send_data(sid, b"first")
        assert scripted_relay.wait_stream_closed(sid) == b"answer"
        log = peer.wait_done()
        assert log.saw_eof and bytes(log.received) == b"first"
        # The stream is gone from the client: late data and a late close are dropped.
        scripted_relay.drain()
        scripted_relay.send_data(sid, b"late")
        scripted_relay.close_stream(sid)
        assert scripted_relay.barrier() == []
    finally:
        peer.close()


def test_local_service_that_resets(client, scripted_relay, http_server):
    from fixtures import reset
    http_server.handler = reset()
    client("http", http_server.port)
    sid = scripted_relay.open_stream()
    scripted_relay.send_data(sid, b"GET /boom HTTP/1.1\r\nHost: x\r\n\r\n")
    assert scripted_relay.wait_stream_closed(sid) == b""


def test_reused_stream_id_replaces_the_old_stream(client, scripted_relay):
    """The old stream's queue closes; its end must not remove the new stream."""

    def script(conn, log):
        log.read_until_eof(conn)
        conn.sendall(b"ok:" + bytes(log.received))

    peer = ScriptedPeer(script)
    try:
        client("tcp", peer.port)
        sid = scripted_relay.open_stream()
        scripted_relay.send_data(sid, b"one")
        scripted_relay.open_stream(sid)  # same id while the first is live
        scripted_relay.send_data(sid, b"two")
        # The first stream ends (its queue was closed) and closes toward the relay.
        first_close = scripted_relay.read_until(
            lambda f: isinstance(f, rp.StreamClose) and f.stream_id == sid)
        assert b"".join(f.data for f in first_close if isinstance(f, rp.StreamData)) == b"ok:one"
        # The second stream is still in the table: more data reaches it.
        scripted_relay.send_data(sid, b"three")
        scripted_relay.close_stream(sid)
        second_close = scripted_relay.read_until(
            lambda f: isinstance(f, rp.StreamClose) and f.stream_id == sid)
        assert b"".join(f.data for f in second_close
                        if isinstance(f, rp.StreamData)) == b"ok:twothree"
        received = sorted(bytes(peer.wait_done(i).received) for i in range(2))
        assert received == [b"one", b"twothree"]
    finally:
        peer.close()


class SourceThenGatedSink(GatedSink):
    """Connection 0 sends `data` and half-closes; later ones are gated sinks."""

    def __init__(self, data: bytes) -> None:
        self.data = data
        super().__init__()

    def serve(self, conn, index):
        if index == 0:
            conn.sendall(self.data)
            conn.shutdown(socket.SHUT_WR)
            while conn.recv(65536):
                pass
        else:
            super().serve(conn, index)


def test_stalled_local_service_blocks_no_other_stream_and_loses_nothing(client, scripted_relay):
    """A local service stops reading while the relay keeps sending to it: the
    session stops delivering (head-of-line), yet another stream's answer keeps
    flowing to the relay; once the local service reads again every byte arrives."""
    flowing = pattern_bytes(8 * 1024 * 1024, seed=7)
    upload = pattern_bytes(16 * 1024 * 1024, seed=8)
    local = SourceThenGatedSink(flowing)
    try:
        client("tcp", local.port)
        # Opened first, so it is the local service's connection 0 (the source).
        flowing_sid = scripted_relay.open_stream()
        scripted_relay.wait_stream_data(flowing_sid, 1)
        stalled_sid = scripted_relay.open_stream()
        sender = threading.Thread(target=scripted_relay.send_data, args=(stalled_sid, upload),
                                  daemon=True)
        sender.start()

        # While the stalled service reads nothing, the other answer still
        # reaches the relay in full. (Its StreamClose may wait: removing its
        # table entry waits for the delivery in progress.)
        assert scripted_relay.wait_stream_data(flowing_sid, len(flowing), timeout=60) == flowing
        assert not local.gate.is_set()

        local.open_gate()
        sender.join(60)
        assert not sender.is_alive()
        scripted_relay.close_stream(stalled_sid)
        assert scripted_relay.wait_stream_closed(flowing_sid, timeout=60) == flowing
        assert scripted_relay.wait_stream_closed(stalled_sid, timeout=60) == digest_answer(upload)
        # The session is still healthy.
        scripted_relay.ping()
        assert isinstance(scripted_relay.read_until(lambda f: isinstance(f, rp.Pong))[-1], rp.Pong)
    finally:
        local.open_gate()
        local.close()
