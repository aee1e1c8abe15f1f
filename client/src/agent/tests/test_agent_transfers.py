"""Whole tunnels: the real client between the development relay, real local
services and real HTTP clients, with byte-exact transfers both ways."""

import hashlib
import json
import re
import socket
import subprocess
import threading
import time
import urllib.request
from urllib.parse import urlparse

import pytest

from agent_peers import EchoPeer
from fixtures import Reply, curl, large, pattern_bytes

LOG_LINE = re.compile(r"^  \u00bb (\S+)\s+(\S+)\s+(\d+) - (\d+)ms$")
MB = 1024 * 1024


def sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def test_get_is_logged_and_recorded(http_server, tunnel):
    http_server.route("/hello", lambda req: Reply(201, b"hi\n", [("Content-Type", "text/plain")]))
    t = tunnel("http", http_server.port)
    r = curl(t.public_url + "/hello", headers=["X-Probe: 1"])
    assert (r.status, r.body) == (201, b"hi\n")
    m = t.process.wait_for_line(LOG_LINE.pattern)
    assert m.group(0).startswith("  \u00bb GET     /hello" + " " * 26 + " 201 - ")
    deadline = time.monotonic() + 15
    while True:
        with urllib.request.urlopen(t.inspector_url + "/api/requests", timeout=10) as resp:
            found = json.loads(resp.read())
        if found or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    [record] = found
    assert (record["method"], record["path"], record["status"]) == ("GET", "/hello", 201)
    assert record["req_headers"]["X-Probe"] == "1"
    assert record["res_body"] == "hi\n"


def test_many_small_requests_in_parallel(http_server, tunnel, tmp_path):
    http_server.handler = lambda req: Reply(200, f"answer for {req.path}\n".encode(),
                                            [("Content-Type", "text/plain")], close=True)
    t = tunnel("http", http_server.port)
    count = 200
    config = tmp_path / "urls"
    config.write_text("".join(
        f'url = "{t.public_url}/item/{i}"\noutput = "{tmp_path}/out{i}"\n' for i in range(count)))
    run = subprocess.run(["curl", "-sS", "--noproxy", "*", "--max-time", "120", "--parallel",
                          "--parallel-max", "50", "-H", "Connection: close", "-K", str(config)],
                         capture_output=True, timeout=150)
    assert run.returncode == 0, run.stderr
    for i in range(count):
        assert (tmp_path / f"out{i}").read_bytes() == f"answer for /item/{i}\n".encode()
    # One line per stream.
    lines = t.process.stdout.wait_for_count(LOG_LINE.pattern, count, 30)
    assert sorted(m.group(2) for m in lines) == sorted(f"/item/{i}" for i in range(count))


def test_large_download(http_server, tunnel, tmp_path):
    size = 100 * MB
    http_server.route("/big", large(size, seed=11))
    t = tunnel("http", http_server.port)
    r = curl(t.public_url + "/big", timeout=120)
    assert r.status == 200
    assert len(r.body) == size
    assert sha(r.body) == sha(pattern_bytes(size, seed=11))
    t.process.wait_for_line(r"GET\s+/big\s+200 - ")


def test_large_upload(http_server, tunnel):
    size = 100 * MB
    body = pattern_bytes(size, seed=12)
    http_server.route("/up", lambda req: Reply(200, f"{len(req.body)} {sha(req.body)}".encode()))
    t = tunnel("http", http_server.port)
    r = curl(t.public_url + "/up", data=body, headers=["Content-Type: application/octet-stream"],
             timeout=120)
    assert (r.status, r.text) == (200, f"{size} {sha(body)}")
    # curl asks for "100 Continue" first: that interim answer is the first
    # chunk the local service sends, so it is the status captured.
    t.process.wait_for_line(r"POST\s+/up\s+100 - ")


def test_unreachable_local_service_gives_the_502_page(tunnel):
    from fixtures import free_port
    port = free_port()
    t = tunnel("http", port)
    r = curl(t.public_url + "/")
    assert r.status == 502
    assert r.body == (f"[Varnolta Tunnel] Cannot connect to local server on port {port}.\n"
                      "Please make sure your local web server is running and listening on "
                      f"127.0.0.1:{port}.").encode()
    assert r.header("Server") == "Varnolta-Tunnel"


def public_address(t):
    url = urlparse(t.public_url)
    return url.hostname, url.port


def test_concurrent_visitors_through_a_tcp_tunnel(tunnel):
    visitors = 500
    echo = EchoPeer()
    try:
        t = tunnel("tcp", echo.port)
        address = public_address(t)
        all_open = threading.Barrier(visitors, timeout=60)
        failures = []

        def visit(i):
            try:
                data = pattern_bytes(32 * 1024, seed=1000 + i)
                with socket.create_connection(address, timeout=60) as s:
                    s.sendall(data[:16])
                    got = bytearray()
                    while len(got) < 16:
                        got += s.recv(65536)
                    # Every visitor holds a live stream at this point.
                    all_open.wait()
                    s.sendall(data[16:])
                    s.shutdown(socket.SHUT_WR)
                    while True:
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                if bytes(got) != data:
                    failures.append(f"visitor {i}: {len(got)} bytes, content differs")
            except Exception as e:  # reported below with the visitor number
                failures.append(f"visitor {i}: {e!r}")

        threads = [threading.Thread(target=visit, args=(i,)) for i in range(visitors)]
        for th in threads:
            th.start()
        for th in threads:
            th.join(120)
        assert failures == []
        assert echo.connections == visitors
        assert t.process.running
    finally:
        echo.close()


def test_tcp_tunnel_both_ways_byte_exact(tunnel, source_server, sink_server):
    """Local side closes first (source) and visitor side closes first (sink)."""
    payload = pattern_bytes(5 * MB, seed=21)
    source = source_server(payload)
    t1 = tunnel("tcp", source.port)
    with socket.create_connection(public_address(t1), timeout=30) as s:
        got = bytearray()
        while True:
            chunk = s.recv(262144)
            if not chunk:
                break
            got += chunk
    assert bytes(got) == payload

    t2 = tunnel("tcp", sink_server.port)
    with socket.create_connection(public_address(t2), timeout=30) as s:
        s.sendall(payload)
        s.shutdown(socket.SHUT_WR)
        assert s.recv(1) == b""  # the sink closes after the end of its input
    assert sink_server.wait_complete(0) == payload
