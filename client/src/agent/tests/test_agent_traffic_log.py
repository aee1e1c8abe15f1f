"""The traffic log and the inspector records of HTTP streams, driven through a
scripted relay against local services that answer exactly what a test says."""

import json
import re
import time
import urllib.request

import pytest

import relay_protocol as rp
from agent_peers import ScriptedPeer
from fixtures import free_port

ESC = "\x1b"
LOG_LINE = re.compile(r"^  \u00bb (\S+)\s+(\S+)\s+(\d+) - (\d+)ms$")


@pytest.fixture
def http_client(scripted_relay, varnolink_process):
    """http_client(local_port, color=False) -> (process, inspector port)."""

    def start(local_port, color=False):
        inspect = free_port()
        proc = varnolink_process(["http", str(local_port), "--server", scripted_relay.address,
                                  "--inspect-port", str(inspect)], color=color)
        scripted_relay.register()
        proc.wait_for_line(r"Real-time Traffic Log:")
        return proc, inspect

    return start


def answering(*answers: bytes):
    """A local service that reads one request's worth, then sends each answer
    piece and closes."""

    def script(conn, log):
        conn.settimeout(10)
        while b"\r\n\r\n" not in log.received:
            data = conn.recv(65536)
            if not data:
                break
            log.received += data
        for piece in answers:
            conn.sendall(piece)

    return ScriptedPeer(script)


def log_lines(proc):
    return [line for line in proc.stdout.plain.splitlines() if LOG_LINE.match(line)]


def records(inspect_port, count=1, timeout=15.0):
    """The inspector's records once there are `count` of them: the log line is
    printed just before its record is added."""
    deadline = time.monotonic() + timeout
    while True:
        with urllib.request.urlopen(f"http://127.0.0.1:{inspect_port}/api/requests",
                                    timeout=10) as r:
            found = json.loads(r.read())
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.02)


def exchange_and_log(relay, proc, request: bytes, lines_before=0):
    sid = relay.open_stream()
    relay.send_data(sid, request)
    relay.close_stream(sid)
    answer = relay.wait_stream_closed(sid)
    proc.stdout.wait_for_count(LOG_LINE.pattern, lines_before + 1, 15)
    return answer, log_lines(proc)[lines_before]


# (answer pieces from the local service, status shown, colour code)
STATUSES = [
    pytest.param([b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"], 200, "92", id="ok"),
    pytest.param([b"HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n"], 302, "93", id="redirect"),
    pytest.param([b"HTTP/1.1 404 Not Found\r\n\r\n"], 404, "91", id="not-found"),
    pytest.param([b"HTTP/1.1 abc\r\n\r\nfirst"], 200, "92", id="unparsable-status"),
    pytest.param([b"HTTP/1.1 65536 Big\r\n\r\n"], 200, "92", id="status-too-large"),
    pytest.param([], 200, "92", id="no-answer"),
]


@pytest.mark.parametrize("answer, status, colour", STATUSES)
def test_log_line_and_record(http_client, scripted_relay, answer, status, colour):
    local = answering(*answer)
    try:
        proc, inspect = http_client(local.port, color=True)
        request = b"POST /api/users?id=1 HTTP/1.1\r\nHost: a\r\nX-A: 1\r\nX-A: 2\r\n\r\nname=x"
        got, line = exchange_and_log(scripted_relay, proc, request)
        assert got == b"".join(answer)
        method, path, shown, _ms = LOG_LINE.match(line).groups()
        assert (method, path, int(shown)) == ("POST", "/api/users?id=1", status)
        raw = [l for l in proc.stdout.text.splitlines() if "/api/users" in l][0]
        assert raw.startswith(f"  {ESC}[36m\u00bb{ESC}[0m {ESC}[1;97mPOST   {ESC}[0m "
                              f"/api/users?id=1{' ' * 17} {ESC}[{colour}m{status}{ESC}[0m - ")
        [record] = records(inspect)
        assert (record["method"], record["path"], record["status"]) == (
            "POST", "/api/users?id=1", status)
        assert record["req_headers"] == {"Host": "a", "X-A": "2"}
        assert record["req_body"] == "name=x"
        assert record["local_port"] == local.port
        assert record["error"] is None
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                            record["id"])
    finally:
        local.close()


def test_response_body_kept_up_to_the_limit(http_client, scripted_relay):
    head = b"HTTP/1.1 200 OK\r\nContent-Length: 102400\r\n\r\n"
    body = bytes(ord("a") + i % 26 for i in range(100 * 1024))
    local = answering(head + body)
    try:
        proc, inspect = http_client(local.port)
        got, _ = exchange_and_log(scripted_relay, proc, b"GET /big HTTP/1.1\r\n\r\n")
        assert got == head + body
        [record] = records(inspect)
        kept = record["res_body"].encode()
        # Whole chunks of text while the kept body was at most 32767 bytes long.
        assert body.startswith(kept)
        assert 32767 < len(kept) <= 32767 + 16384
        assert record["res_headers"] == {"Content-Length": "102400"}
    finally:
        local.close()


def test_control_characters_reach_the_log_escaped_and_the_record_raw(http_client,
                                                                     scripted_relay):
    local = answering(b"HTTP/1.1 200 OK\r\n\r\n")
    try:
        proc, inspect = http_client(local.port, color=True)
        request = b"G\x1bT /\x1b]0;pwned\x07\x9b HTTP/1.1\r\n\r\n"
        exchange_and_log(scripted_relay, proc, request)
        line = [l for l in proc.stdout.text.splitlines() if "pwned" in l][0]
        without_colours = re.sub(r"\x1b\[[0-9;]*m", "", line)
        assert "\x1b" not in without_colours and "\x07" not in without_colours
        assert "G\\x1bT  /\\x1b]0;pwned\\x07\ufffd" in without_colours
        [record] = records(inspect)
        assert record["method"] == "G\x1bT"
        assert record["path"] == "/\x1b]0;pwned\x07\ufffd"
    finally:
        local.close()


@pytest.mark.parametrize("first_chunks", [
    pytest.param([b""], id="empty-first-chunk"),
    pytest.param([b"GET\r\n\r\n"], id="one-field"),
    pytest.param([b"\r\n\r\nGET / HTTP/1.1\r\n\r\n"], id="blank-head"),
])
def test_streams_without_a_captured_request_are_not_logged(http_client, scripted_relay,
                                                           first_chunks):
    def script(conn, log):
        log.read_until_eof(conn)
        conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")

    local = ScriptedPeer(script)
    try:
        proc, inspect = http_client(local.port)
        sid = scripted_relay.open_stream()
        for chunk in first_chunks + [b"GET /second HTTP/1.1\r\n\r\n"]:
            scripted_relay.send_data(sid, chunk)
        scripted_relay.close_stream(sid)
        assert scripted_relay.wait_stream_closed(sid) == b"HTTP/1.1 200 OK\r\n\r\n"
        # The bytes were forwarded all the same.
        assert bytes(local.wait_done().received) == b"".join(first_chunks) + (
            b"GET /second HTTP/1.1\r\n\r\n")
        # A later, ordinary stream is the only one logged and recorded.
        exchange_and_log(scripted_relay, proc, b"GET /logged HTTP/1.1\r\n\r\n")
        assert [LOG_LINE.match(l).group(2) for l in log_lines(proc)] == ["/logged"]
        assert [r["path"] for r in records(inspect)] == ["/logged"]
    finally:
        local.close()


def test_keep_alive_connection_gives_one_line_for_the_first_request(http_client,
                                                                    scripted_relay):
    def script(conn, log):
        for n in (1, 2):
            while log.received.count(b"\r\n\r\n") < n:
                log.received += conn.recv(65536)
            conn.sendall(b"HTTP/1.1 20%d OK\r\nContent-Length: 1\r\n\r\n%d" % (n, n))

    local = ScriptedPeer(script)
    try:
        proc, inspect = http_client(local.port)
        sid = scripted_relay.open_stream()
        scripted_relay.send_data(sid, b"GET /one HTTP/1.1\r\n\r\n")
        scripted_relay.wait_stream_data(sid, 39)
        scripted_relay.send_data(sid, b"GET /two HTTP/1.1\r\n\r\n")
        scripted_relay.close_stream(sid)
        scripted_relay.wait_stream_closed(sid)
        proc.stdout.wait_for_count(LOG_LINE.pattern, 1, 15)
        [record] = records(inspect)
        assert (record["path"], record["status"]) == ("/one", 201)
        assert record["res_body"] == "1HTTP/1.1 202 OK\r\nContent-Length: 1\r\n\r\n2"
        assert [LOG_LINE.match(l).group(2) for l in log_lines(proc)] == ["/one"]
    finally:
        local.close()


def test_tcp_streams_are_never_logged(scripted_relay, varnolink_process):
    local = answering(b"HTTP/1.1 200 OK\r\n\r\n")
    try:
        proc = varnolink_process(["tcp", str(local.port), "--server", scripted_relay.address])
        scripted_relay.register()
        proc.wait_for_line(r"Real-time Traffic Log:")
        assert scripted_relay.exchange(b"GET / HTTP/1.1\r\n\r\n", close=False) == (
            b"HTTP/1.1 200 OK\r\n\r\n")
        scripted_relay.drain()
        assert scripted_relay.barrier() == []
        assert log_lines(proc) == []
    finally:
        local.close()
