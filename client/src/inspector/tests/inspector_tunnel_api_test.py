"""The inspector's tunnel status and traffic figures, through real tunnels.

The real varnolink runs against the devrelay (or a scripted relay, for streams the relay
opens as raw TCP), real local services answer, and the test compares what the inspector
reports with what the banner printed and with the bytes the test itself sent and received.
"""

from __future__ import annotations

import json
import os
import socket
import sys
import time
from pathlib import Path
from urllib.parse import urlsplit

import pytest

REPO = Path(os.environ.get("VARNOLINK_SOURCE_DIR") or Path(__file__).resolve().parents[4])
sys.path.insert(0, str(REPO / "tools" / "testkit"))

from fixtures import *  # noqa: E402,F401,F403
from fixtures import curl, free_port  # noqa: E402
from servers import Reply, fixed  # noqa: E402

TUNNEL_KEYS = ["public_url", "protocol", "local_port", "relay", "inspector_port", "started_at",
               "requests", "streams_open", "bytes_in", "bytes_out"]


def get_json(inspect_port: int, path: str):
    r = curl(f"http://127.0.0.1:{inspect_port}{path}")
    assert r.status == 200, r
    return json.loads(r.body)


def wait_for(inspect_port: int, path: str, done, timeout: float = 15.0):
    """Polls a route until done(answer) holds; returns the last answer."""
    deadline = time.monotonic() + timeout
    while True:
        answer = get_json(inspect_port, path)
        if done(answer) or time.monotonic() > deadline:
            return answer
        time.sleep(0.1)


def visit(public_url: str, request: bytes) -> bytes:
    """One visitor connection through the relay: sends `request`, reads to the end."""
    host, _, port = public_url.removeprefix("http://").rpartition(":")
    with socket.create_connection((host, int(port)), timeout=15) as s:
        s.sendall(request)
        s.shutdown(socket.SHUT_WR)
        received = bytearray()
        while chunk := s.recv(65536):
            received += chunk
    return bytes(received)


def test_status_names_the_banner_address_and_counts_every_exchange_and_byte(
        tunnel, http_server, devrelay):
    body = bytes(range(256)) * 300  # 76,800 bytes: several chunks each way
    http_server.handler = lambda req: Reply(200, body + req.body, [("Content-Type", "x/y")])
    t = tunnel("http", http_server.port)

    status = get_json(t.inspect_port, "/api/tunnel")
    assert list(status) == TUNNEL_KEYS
    assert status["public_url"] == t.public_url == t.relay_line.public_url
    assert (status["protocol"], status["local_port"]) == ("http", http_server.port)
    assert status["relay"] == devrelay.address
    assert status["inspector_port"] == t.inspect_port
    assert status["started_at"].endswith("Z")
    assert (status["requests"], status["streams_open"], status["bytes_in"],
            status["bytes_out"]) == (0, 0, 0, 0)

    sent = received = 0
    for n in range(5):
        upload = b"u" * (n * 40_000)
        request = (f"POST /up/{n} HTTP/1.1\r\nHost: x\r\nContent-Length: {len(upload)}\r\n"
                   f"Connection: close\r\n\r\n").encode() + upload
        answer = visit(t.public_url, request)
        assert answer.startswith(b"HTTP/1.") and answer.endswith(body + upload)
        sent += len(request)
        received += len(answer)

    status = wait_for(t.inspect_port, "/api/tunnel",
                      lambda s: s["requests"] == 5 and s["streams_open"] == 0)
    assert (status["requests"], status["streams_open"]) == (5, 0)
    assert (status["bytes_in"], status["bytes_out"]) == (sent, received)
    # The same totals, second by second: every exchange and byte lands in one second of the
    # window once that second is over.
    metrics = wait_for(t.inspect_port, "/api/metrics", lambda m: sum(m["requests"]) == 5)
    assert sum(metrics["requests"]) == 5
    assert (sum(metrics["bytes_in"]), sum(metrics["bytes_out"])) == (sent, received)
    for i, count in enumerate(metrics["requests"]):
        if count:
            assert metrics["p50_ms"][i] is not None
            assert metrics["p50_ms"][i] <= metrics["p95_ms"][i]
        else:
            assert metrics["p50_ms"][i] is None and metrics["p95_ms"][i] is None
    # Every exchange is also a record, and the durations of the window are theirs.
    records = get_json(t.inspect_port, "/api/requests")
    assert len(records) == 5
    durations = sorted(r["duration_ms"] for r in records)
    assert max(p for p in metrics["p95_ms"] if p is not None) <= durations[-1]
    # Replays and sends do not pass through the tunnel: they are not tunnel traffic.
    assert curl(f"http://127.0.0.1:{t.inspect_port}/api/replay/{records[0]['id']}",
                method="POST").status == 200
    after = get_json(t.inspect_port, "/api/tunnel")
    assert (after["requests"], after["bytes_in"], after["bytes_out"]) == (5, sent, received)


def test_open_streams_are_counted_while_they_last(tunnel, http_server):
    t = tunnel("http", http_server.port)
    host, _, port = t.public_url.removeprefix("http://").rpartition(":")
    held = [socket.create_connection((host, int(port)), timeout=15) for _ in range(3)]
    try:
        for s in held:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        status = wait_for(t.inspect_port, "/api/tunnel", lambda s: s["streams_open"] == 3)
        assert (status["streams_open"], status["requests"]) == (3, 0)
    finally:
        for s in held:
            s.close()
    status = wait_for(t.inspect_port, "/api/tunnel",
                      lambda s: s["streams_open"] == 0 and s["requests"] == 3)
    assert (status["streams_open"], status["requests"]) == (0, 3)


def test_public_url_is_null_until_the_relay_registers_the_tunnel(
        varnolink_process, scripted_relay, echo_server):
    inspect_port = free_port()
    proc = varnolink_process(["http", str(echo_server.port), "--server", scripted_relay.address,
                              "--inspect-port", str(inspect_port)])
    scripted_relay.accept_client()
    scripted_relay.read_handshake()
    status = wait_for(inspect_port, "/api/tunnel", lambda s: True)
    assert status["public_url"] is None
    assert status["relay"] == scripted_relay.address

    scripted_relay.answer_handshake(public_url="https://granted.example")
    assert proc.public_url() == "https://granted.example"
    status = get_json(inspect_port, "/api/tunnel")
    assert status["public_url"] == "https://granted.example"


def test_raw_tcp_streams_count_every_byte(varnolink_process, scripted_relay, echo_server):
    """Streams the relay opens as raw TCP are counted like HTTP ones, without any capture."""
    inspect_port = free_port()
    varnolink_process(["http", str(echo_server.port), "--server", scripted_relay.address,
                       "--inspect-port", str(inspect_port)])
    scripted_relay.register()
    total = 0
    for size in (1, 16_384, 100_000, 300_001):
        data = bytes((i * 7) % 251 for i in range(size))
        assert scripted_relay.exchange(data, protocol="tcp") == data
        total += size
    status = wait_for(inspect_port, "/api/tunnel",
                      lambda s: s["requests"] == 4 and s["streams_open"] == 0)
    assert (status["requests"], status["streams_open"]) == (4, 0)
    assert (status["bytes_in"], status["bytes_out"]) == (total, total)
    assert get_json(inspect_port, "/api/requests") == []  # raw TCP is never recorded
    metrics = wait_for(inspect_port, "/api/metrics", lambda m: sum(m["requests"]) == 4)
    assert (sum(metrics["bytes_in"]), sum(metrics["bytes_out"])) == (total, total)


def post_in_one_write(public_url: str, target: str, content_type: str, body: bytes) -> bytes:
    """POSTs through the tunnel with head and body in one send; returns the whole answer."""
    address = urlsplit(public_url)
    head = (f"POST {target} HTTP/1.1\r\nHost: {address.netloc}\r\n"
            f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\n"
            "Connection: close\r\n\r\n").encode()
    with socket.create_connection((address.hostname, address.port), timeout=30) as visitor:
        visitor.sendall(head + body)
        answer = b""
        while chunk := visitor.recv(65536):
            answer += chunk
    return answer


def test_har_marks_the_bodies_the_capture_cut(tunnel, http_server):
    large = bytes(range(65, 91)) * 4000  # 104,000 bytes: far more than the capture keeps
    http_server.handler = lambda req: Reply(200, large, [("Content-Type", "text/plain")])
    http_server.route("/small", fixed(200, b"small\n"))
    t = tunnel("http", http_server.port)
    upload = b"x" * 200_000  # arrives in several chunks; only the first is captured
    # Head and body leave in one write, so the first chunk holds part of the body (curl
    # writes the head alone first, and then the capture would keep no body at all).
    answer = post_in_one_write(t.public_url, "/upload?a=1&b=two%20words",
                               "application/octet-stream", upload)
    assert answer.startswith(b"HTTP/1.1 200 ") and answer.endswith(large)
    assert curl(t.public_url + "/small").status == 200
    wait_for(t.inspect_port, "/api/requests", lambda records: len(records) == 2)

    r = curl(f"http://127.0.0.1:{t.inspect_port}/api/har")
    assert r.status == 200
    entries = json.loads(r.body)["log"]["entries"]
    assert [e["request"]["url"] for e in entries] == [
        f"http://127.0.0.1:{http_server.port}/upload?a=1&b=two%20words",
        f"http://127.0.0.1:{http_server.port}/small"]
    cut, small = entries
    assert cut["request"]["queryString"] == [{"name": "a", "value": "1"},
                                             {"name": "b", "value": "two words"}]
    assert cut["request"]["postData"]["mimeType"] == "application/octet-stream"
    kept = len(cut["request"]["postData"]["text"])
    assert 0 < kept < len(upload)
    assert f"request body cut: only the first chunk was captured ({kept} of 200000 bytes)" \
        in cut["comment"]
    assert "response body cut: " in cut["comment"] and "of 104000 bytes kept" in cut["comment"]
    assert "comment" not in small  # nothing was cut there
