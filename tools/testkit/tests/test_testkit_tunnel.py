"""The kit's process fixtures against the real binaries: the README's example and its TCP twin."""

import socket

from fixtures import curl, fixed, pattern_bytes, strip_ansi


def test_get_through_tunnel(http_server, tunnel):
    http_server.handler = fixed(200, b"hi\n")
    t = tunnel("http", http_server.port)
    assert t.public_url == t.relay_line.public_url
    r = curl(t.public_url + "/x")
    assert (r.status, r.body) == (200, b"hi\n")
    t.process.wait_for_line(r"» GET +/x +200 - \d+ms")
    assert [q.path for q in http_server.requests] == ["/x"]


def test_tcp_tunnel_round_trip_in_colour(echo_server, tunnel):
    t = tunnel("tcp", echo_server.port, color=True)
    assert t.inspect_port is None and t.public_url.startswith("tcp://127.0.0.1:")
    assert "\x1b[" in t.process.stdout.text  # colour was forced on...
    assert "Forwarding:" in strip_ansi(t.process.stdout.text)  # ...and parsing sees through it
    payload = pattern_bytes(300_000, seed=5)
    with socket.create_connection(("127.0.0.1", t.relay_line.port), timeout=15) as s:
        s.sendall(payload)
        s.shutdown(socket.SHUT_WR)
        echoed = b"".join(iter(lambda: s.recv(65536), b""))
    assert echoed == payload
