"""The active session against a scripted relay: Ping/Pong, frames the client
ignores, and how the session ends."""

import pytest

import relay_protocol as rp
from agent_peers import CountingSource
from fixtures import free_port, pattern_bytes

ESC = "\x1b"


@pytest.fixture
def session(scripted_relay, varnolink_process, echo_server):
    """A registered HTTP tunnel to a local echo server: (process, relay)."""

    def start(color=False, protocol="http", port=None):
        args = [protocol, str(port or echo_server.port), "--server", scripted_relay.address]
        if protocol == "http":
            args += ["--inspect-port", str(free_port())]
        proc = varnolink_process(args, color=color)
        scripted_relay.register()
        proc.wait_for_line(r"Real-time Traffic Log:")
        return proc

    return start


def test_ping_is_answered_by_exactly_one_pong(session, scripted_relay):
    session()
    for _ in range(3):
        scripted_relay.ping()
        scripted_relay.expect_frame(rp.Pong)
    # Nothing else was queued: no second Pong for any Ping.
    assert scripted_relay.barrier() == []


def test_pong_follows_frames_queued_before_it(scripted_relay, varnolink_process):
    """With the relay not reading, a stream fills the outbound queue; the Pong
    waits behind it (no deadlock) and every earlier frame comes first."""
    # More than every buffer on the way can hold at once, or the source never stalls: the
    # 512-frame queue (8 MiB), the local socket's 1 MiB window, and the kernel's buffers of
    # the source and of both ends of the relay connection, which autotuning grows to several
    # MiB each.
    payload = pattern_bytes(48 * 1024 * 1024, seed=3)
    source = CountingSource(payload)
    try:
        proc = varnolink_process(["tcp", str(source.port), "--server", scripted_relay.address])
        scripted_relay.register()
        proc.wait_for_line(r"Real-time Traffic Log:")

        scripted_relay.pause_reading()
        sid = scripted_relay.open_stream()
        # The client stops taking bytes from the local service only once its
        # queue toward the relay is full (512 frames) and the stream task waits.
        source.wait_until_stalled()
        scripted_relay.ping()
        scripted_relay.resume_reading()

        frames = scripted_relay.read_until(lambda f: isinstance(f, rp.Pong), timeout=60)
        assert sum(isinstance(f, rp.StreamData) for f in frames) >= 512
        assert scripted_relay.wait_stream_closed(sid, timeout=60) == payload
        assert not any(isinstance(f, rp.Pong) for f in scripted_relay.drain())
    finally:
        source.close()


def test_unknown_streams_and_control_messages_are_ignored(session, scripted_relay):
    proc = session(protocol="tcp")
    scripted_relay.send_frames([
        rp.StreamData(999, b"nobody listens"),
        rp.StreamClose(998),
        rp.Control(rp.Heartbeat(5)),
        rp.Control(rp.HeartbeatAck(6)),
        rp.Control(rp.TunnelClosed("tun-x", "because")),
        rp.Pong(),
    ])
    # Nothing was answered, nothing printed, and the session goes on.
    assert scripted_relay.barrier() == []
    assert scripted_relay.exchange(b"still here") == b"still here"
    assert proc.stdout.plain.endswith("Real-time Traffic Log:\n")
    assert proc.stderr.text == ""
    assert proc.running


def test_relay_closing_ends_the_session_with_a_notice(session, scripted_relay):
    proc = session(color=True)
    scripted_relay.disconnect()
    assert proc.wait_exit() == 0
    assert proc.stdout.text.endswith(
        f"Real-time Traffic Log:{ESC}[0m\n\n{ESC}[33m\u26a0\ufe0f Relay server closed connection."
        f"{ESC}[0m\n")
    assert proc.stderr.text == ""


# (raw bytes the relay sends, the error text)
BROKEN = [
    pytest.param(rp.prefix(b"\x09"), "Protocol error: Unknown frame type: 0x09", id="unknown-type"),
    pytest.param(rp.prefix(b""), "Protocol error: Empty frame received", id="empty-body"),
    pytest.param(rp.prefix(b"\x03\x00\x00"), "Protocol error: Truncated stream data header",
                 id="truncated"),
    pytest.param(rp.prefix(b"\x01" + bytes(8) + b"{"), None, id="bad-json"),
    pytest.param(b"\x01\x00\x00\x01", "IO error: frame size too big", id="too-big"),
]


@pytest.mark.parametrize("raw, text", BROKEN)
def test_malformed_frame_ends_the_session_with_a_connection_error(session, scripted_relay,
                                                                  raw, text):
    proc = session(color=True)
    scripted_relay.send_raw(raw)
    assert proc.wait_exit() == 0
    lines = proc.stderr.text.split("\n")
    assert lines[0] == ""
    prefix = f"{ESC}[31mERROR:{ESC}[0m Connection error: "
    assert lines[1].startswith(prefix)
    if text is not None:
        assert lines[1] == prefix + text
    else:
        assert lines[1].startswith(prefix + "Serialization error: ")
    assert "closed connection" not in proc.stdout.plain


def test_relay_cutting_a_frame_short(session, scripted_relay):
    proc = session()
    scripted_relay.send_raw(b"\x00\x00")
    scripted_relay.disconnect()
    assert proc.wait_exit() == 0
    assert proc.stderr.plain == "\nERROR: Connection error: IO error: bytes remaining on stream\n"
