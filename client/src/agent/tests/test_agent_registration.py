"""Connecting and registering: the handshake the client sends, the relay's
possible answers, and the connect failures, against a scripted relay."""

import re
import socket

import pytest

import relay_protocol as rp
from fixtures import free_port, strip_ansi

ESC = "\x1b"


def start_client(varnolink_process, relay, protocol="http", port=3000, *args, color=False):
    extra = ["--inspect-port", str(free_port())] if protocol == "http" else []
    return varnolink_process([protocol, str(port), "--server", relay.address, *extra, *args],
                             color=color)


def test_handshake_carries_the_settings(scripted_relay, varnolink_process):
    proc = start_client(varnolink_process, scripted_relay, "http", 3000,
                        "--subdomain", "demo", "--domain", "app.example", "--auth", "s3cret")
    scripted_relay.accept_client()
    hs = scripted_relay.read_handshake()
    assert (hs.client_name, hs.client_version, hs.auth_token) == ("varnolink-cli", "0.1.0", "s3cret")
    assert len(hs.tunnels) == 1
    t = hs.tunnels[0]
    assert re.fullmatch(r"tun-[0-9a-f]{8}", t.tunnel_id)
    assert (t.protocol, t.local_port, t.subdomain, t.custom_domain, t.remote_port) == (
        "http", 3000, "demo", "app.example", None)
    scripted_relay.answer_handshake(hs)
    proc.public_url()


def test_tcp_handshake_without_token_is_public_mode(scripted_relay, varnolink_process):
    start_client(varnolink_process, scripted_relay, "tcp", 5432, "--remote-port", "40123")
    scripted_relay.accept_client()
    hs = scripted_relay.read_handshake()
    t = hs.tunnels[0]
    assert hs.auth_token is None
    assert (t.protocol, t.local_port, t.subdomain, t.custom_domain, t.remote_port) == (
        "tcp", 5432, None, None, 40123)


def test_empty_auth_option_is_sent_as_an_empty_token(scripted_relay, varnolink_process):
    start_client(varnolink_process, scripted_relay, "tcp", 5432, "--auth", "")
    scripted_relay.accept_client()
    assert scripted_relay.read_handshake().auth_token == ""


def test_every_run_makes_a_new_tunnel_id(scripted_relay, varnolink_process):
    ids = set()
    for _ in range(2):
        proc = start_client(varnolink_process, scripted_relay, "tcp", 5432)
        scripted_relay.accept_client()
        ids.add(scripted_relay.read_handshake().tunnels[0].tunnel_id)
        proc.stop()
    assert len(ids) == 2


# (what the relay does after the handshake, stderr lines expected, error message)
REFUSALS = [
    pytest.param(lambda r, hs: r.send_frame(rp.Ping()), [],
                 "Unexpected response from server: Some(Ping)", id="ping-first"),
    pytest.param(lambda r, hs: r.send_frame(rp.Control(rp.Heartbeat(5))), [],
                 "Unexpected response from server: Some(Control(Heartbeat { timestamp: 5 }))",
                 id="heartbeat-first"),
    pytest.param(lambda r, hs: r.send_frame(rp.StreamData(7, b"a\"\n\x01")), [],
                 'Unexpected response from server: Some(StreamData { stream_id: 7, '
                 'data: b"a\\"\\n\\x01" })', id="data-first"),
    pytest.param(lambda r, hs: r.disconnect(), [],
                 "Unexpected response from server: None", id="closed"),
    pytest.param(lambda r, hs: r.answer_handshake(hs, success=False),
                 ["", "Tunnel Registration Rejected: Unknown server error"],
                 "Unknown server error", id="rejected-without-reason"),
    pytest.param(lambda r, hs: r.answer_handshake(hs, success=False, error="subdomain taken"),
                 ["", "Tunnel Registration Rejected: subdomain taken"],
                 "subdomain taken", id="rejected-with-reason"),
    pytest.param(lambda r, hs: r.answer_handshake(hs, tunnels=[]), [],
                 "Server returned no tunnel configurations", id="no-tunnels"),
    pytest.param(lambda r, hs: r.send_body(b"\x09\x00"), [],
                 "Protocol error: Unknown frame type: 0x09", id="undecodable-answer"),
]


@pytest.mark.parametrize("answer, session_lines, message", REFUSALS)
def test_registration_failures(scripted_relay, varnolink_process, answer, session_lines, message):
    proc = start_client(varnolink_process, scripted_relay, "http", 3000)
    scripted_relay.accept_client()
    hs = scripted_relay.read_handshake()
    answer(scripted_relay, hs)
    assert proc.wait_exit() == 1
    stderr_lines = proc.stderr.plain.splitlines()
    # The session's own lines, then the entry's error report.
    assert stderr_lines[: len(session_lines)] == session_lines
    assert stderr_lines[len(session_lines)] == "Error: " + message
    assert "Forwarding:" not in proc.stdout.plain
    assert proc.stdout.plain == "Connecting to Varnolta Relay Server...\n"


def test_rejection_line_is_bright_red_and_bold(scripted_relay, varnolink_process):
    proc = start_client(varnolink_process, scripted_relay, "http", 3000, color=True)
    scripted_relay.accept_client()
    scripted_relay.answer_handshake(scripted_relay.read_handshake(), success=False, error="no")
    assert proc.wait_exit() == 1
    assert proc.stderr.text.startswith(f"\n{ESC}[1;91mTunnel Registration Rejected:{ESC}[0m no\n")
    assert proc.stdout.text == f"{ESC}[2mConnecting to Varnolta Relay Server...{ESC}[0m\n"


def test_first_of_two_granted_tunnels_is_shown(scripted_relay, varnolink_process):
    proc = start_client(varnolink_process, scripted_relay, "http", 3000)
    scripted_relay.accept_client()
    hs = scripted_relay.read_handshake()
    first = scripted_relay.grant(hs.tunnels[0], "https://first.example")
    second = scripted_relay.grant(hs.tunnels[0], "https://second.example")
    scripted_relay.answer_handshake(hs, tunnels=[first, second])
    assert proc.public_url() == "https://first.example"
    assert "second.example" not in proc.stdout.plain


@pytest.mark.parametrize("protocol, port, protocol_text", [
    ("http", 3000, "HTTP/HTTPS"),
    ("tcp", 5432, "Raw TCP"),
])
def test_banner(scripted_relay, varnolink_process, protocol, port, protocol_text):
    proc = start_client(varnolink_process, scripted_relay, protocol, port)
    scripted_relay.register(public_url="https://granted.example")
    proc.wait_for_line(r"Real-time Traffic Log:")
    assert proc.stdout.text == (
        "Connecting to Varnolta Relay Server...\n"
        "\n" + "=" * 57 + "\n"
        "            \u26a1 VARNOLTA TUNNEL ACTIVE \u26a1                 \n"
        + "=" * 57 + "\n"
        "  Session Status:      Online\n"
        f"  Forwarding:          https://granted.example -> http://127.0.0.1:{port}\n"
        "  Web Inspector:       http://127.0.0.1:4040\n"
        f"  Protocol:            {protocol_text}\n"
        f"  Relay Server:        {scripted_relay.address}\n"
        "  Memory / CPU:        Minimal (lightweight native client)\n"
        + "-" * 57 + "\n"
        "\n"
        "Real-time Traffic Log:\n")


def test_banner_in_colour(scripted_relay, varnolink_process):
    proc = start_client(varnolink_process, scripted_relay, "http", 3000, color=True)
    scripted_relay.register(public_url="https://granted.example")
    proc.wait_for_line(r"Real-time Traffic Log:")
    text = proc.stdout.text
    for piece in [
        f"{ESC}[96m{'=' * 57}{ESC}[0m\n",
        f"{ESC}[1;96m            \u26a1 VARNOLTA TUNNEL ACTIVE \u26a1{' ' * 17}{ESC}[0m\n",
        f"  {ESC}[1;97mSession Status:     {ESC}[0m {ESC}[1;92mOnline{ESC}[0m\n",
        f"  {ESC}[1;97mForwarding:         {ESC}[0m {ESC}[93mhttps://granted.example -> "
        f"http://127.0.0.1:3000{ESC}[0m\n",
        f"  {ESC}[1;97mWeb Inspector:      {ESC}[0m {ESC}[4;96mhttp://127.0.0.1:4040{ESC}[0m\n",
        f"{ESC}[96m{'-' * 57}{ESC}[0m\n\n{ESC}[2mReal-time Traffic Log:{ESC}[0m\n",
    ]:
        assert piece in text


def test_connect_failure(varnolink_process):
    port = free_port()  # nothing listens there
    proc = varnolink_process(["tcp", "5432", "--server", f"127.0.0.1:{port}"], color=True)
    assert proc.wait_exit() == 1
    assert proc.stderr.text.splitlines()[0] == (
        f"{ESC}[1;91mERROR:{ESC}[0m Failed to connect to Varnolta relay at 127.0.0.1:{port}: "
        "Connection refused")
    assert "Error: Connection refused" in strip_ansi(proc.stderr.text)


@pytest.mark.parametrize("server, shown, why", [
    ("127.0.0.1", "127.0.0.1", "invalid socket address"),
    ("127.0.0.1:notaport", "127.0.0.1:notaport", "invalid port value"),
    ("127.0.0.1:70000", "127.0.0.1:70000", "invalid port value"),
])
def test_unusable_relay_address(varnolink_process, server, shown, why):
    # A TCP tunnel uses the address as written, so one without a port fails.
    proc = varnolink_process(["tcp", "5432", "--server", server])
    assert proc.wait_exit() == 1
    lines = proc.stderr.plain.splitlines()
    assert lines[0] == f"ERROR: Failed to connect to Varnolta relay at {shown}: {why}"
    assert lines[1] == f"Error: {why}"


def test_http_relay_address_gets_the_default_port(varnolink_process):
    listener = socket.socket()
    # An earlier run's accepted connection may still sit in TIME_WAIT on 8640.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", 8640))
    except OSError:
        listener.close()
        pytest.skip("port 8640 is in use here")
    with listener:
        listener.listen(1)
        listener.settimeout(15)
        proc = varnolink_process(["http", "3000", "--server", "127.0.0.1",
                                  "--inspect-port", str(free_port())])
        conn, _ = listener.accept()  # the client came to 127.0.0.1:8640
        with conn:
            conn.settimeout(15)
            # Take the whole handshake, so that closing sends no reset.
            splitter = rp.FrameSplitter()
            bodies = []
            while not bodies:
                data = conn.recv(65536)
                assert data, "the client closed before its handshake"
                splitter.feed(data)
                bodies = list(splitter.bodies())
            assert isinstance(rp.decode_body(bodies[0]), rp.Control)
        # Closed without an answer.
        assert proc.wait_exit() == 1
        assert "Error: Unexpected response from server: None" in proc.stderr.plain


# The development relay's own misbehaviour switches: the same answers from a
# real relay process. (relay option, exit status, last stderr line)
DEVRELAY_REFUSALS = [
    pytest.param("--reject=nope", 1, "Error: nope", id="reject"),
    pytest.param("--reject", 1, "Error: Unknown server error", id="reject-without-reason"),
    pytest.param("--no-tunnels", 1, "Error: Server returned no tunnel configurations",
                 id="no-tunnels"),
    pytest.param("--ping-first", 1, "Error: Unexpected response from server: Some(Ping)",
                 id="ping-first"),
    pytest.param("--close-on-handshake", 1, "Error: Unexpected response from server: None",
                 id="close-on-handshake"),
    pytest.param("--malformed-after-register", 0, None, id="malformed-after-register"),
]


@pytest.mark.parametrize("option, status, last_line", DEVRELAY_REFUSALS)
def test_development_relay_refusals(devrelay_factory, varnolink_process, option, status,
                                    last_line):
    relay = devrelay_factory(option)
    proc = varnolink_process(["http", "3000", "--server", relay.address,
                              "--inspect-port", str(free_port())])
    assert proc.wait_exit() == status
    lines = proc.stderr.plain.splitlines()
    if last_line is None:
        # Registered, then a frame of unknown type ends the session.
        assert "Forwarding:" in proc.stdout.plain
        assert lines[-1].startswith("ERROR: Connection error: Protocol error: Unknown frame type: 0x")
    else:
        assert lines[-1] == last_line
        assert "Forwarding:" not in proc.stdout.plain
