"""The inspector server over real loopback HTTP.

Each test starts inspector_test_server (the real run_inspector on a store holding
four known records) on a free port and talks to it with http.client, raw sockets
and curl.
"""

from __future__ import annotations

import contextlib
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

REPO = Path(os.environ.get("VARNOLINK_SOURCE_DIR") or Path(__file__).resolve().parents[4])
sys.path.insert(0, str(REPO / "tools" / "testkit"))

from fixtures import curl, free_port, http_server, http_server_factory  # noqa: E402,F401
from servers import echo  # noqa: E402
from processes import ManagedProcess, program_dir  # noqa: E402

SERVER_BIN = program_dir() / "client/src/inspector/inspector_test_server"
PAGE = REPO / "client/src/inspector/page.html"

NEWEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e"
SEEDED_IDS = [NEWEST_ID, "a-b", "caf\u00e9", "a/b"]  # newest first


class Inspector:
    def __init__(self, process: ManagedProcess, port: int) -> None:
        self.process = process
        self.port = port
        self.host = f"127.0.0.1:{port}"

    def connection(self) -> http.client.HTTPConnection:
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)

    def request(self, method: str, path: str, host: str | None = None, body: bytes | None = None,
                headers: dict | None = None):
        """One request on a fresh connection: (status, headers dict in lower case, body)."""
        conn = self.connection()
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            conn.putheader("Host", self.host if host is None else host)
            for name, value in (headers or {}).items():
                conn.putheader(name, value)
            if body is not None:
                conn.putheader("Content-Length", str(len(body)))
            conn.endheaders(body)
            res = conn.getresponse()
            data = res.read()
            return res.status, {k.lower(): v for k, v in res.getheaders()}, data
        finally:
            conn.close()

    def raw_socket(self) -> socket.socket:
        return socket.create_connection(("127.0.0.1", self.port), timeout=10)


def wait_until_listening(process: ManagedProcess, port: int, timeout: float = 15.0) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not process.running:
            raise AssertionError(process.output_report())
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"inspector not listening on {port}: {process.output_report()}")


@contextlib.contextmanager
def running_inspector(local_port: int):
    port = free_port()
    process = ManagedProcess([SERVER_BIN, str(port), str(local_port)])
    try:
        wait_until_listening(process, port)
        running = Inspector(process, port)
        running.local_port = local_port
        yield running
    finally:
        process.stop()
        assert not process.crashed(), process.output_report()


@pytest.fixture
def inspector():
    # Nothing listens on the replay port, so a replay records a failed exchange.
    with running_inspector(free_port()) as running:
        yield running


@pytest.fixture
def inspector_with_service(http_server):
    """An inspector whose local service is a real HTTP server echoing what it gets."""
    http_server.handler = echo()
    with running_inspector(http_server.port) as running:
        running.service = http_server
        yield running


def read_response_head(sock: socket.socket, buffered: bytearray) -> tuple[str, dict]:
    while b"\r\n\r\n" not in buffered:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed before a full head: {bytes(buffered)!r}")
        buffered += chunk
    head, _, rest = bytes(buffered).partition(b"\r\n\r\n")
    buffered[:] = rest
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers


def status_of(status_line: str) -> int:
    """The status code of a whole status line; anything else before it fails the test."""
    m = re.fullmatch(r"HTTP/1\.[01] (\d{3}) [^\r\n]*", status_line)
    assert m, f"not a status line: {status_line[:80]!r}"
    return int(m.group(1))


def read_exactly(sock: socket.socket, buffered: bytearray, n: int) -> bytes:
    while len(buffered) < n:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed inside a body")
        buffered += chunk
    data = bytes(buffered[:n])
    del buffered[:n]
    return data


# (method, path, status, content type or None, body or None to skip, Allow or None)
ROUTE_CASES = [
    ("GET", "/?tab=1", 200, "text/html; charset=utf-8", PAGE.read_bytes(), None),
    ("GET", "/api/requests/", 404, None, b"", None),
    ("GET", "/api/requests/abc", 404, "application/json", b"null", None),
    ("GET", "/api/requests/" + NEWEST_ID.upper(), 404, "application/json", b"null", None),
    ("GET", "/api/requests/%zz", 404, "application/json", b"null", None),
    ("GET", "/api/requests/abc/", 404, None, b"", None),
    ("GET", "/api/replay/", 404, None, b"", None),
    ("GET", "/index.html", 404, None, b"", None),
    ("GET", "/API/requests", 404, None, b"", None),
    ("GET", "/api/requests/%FF", 400, "text/plain; charset=utf-8", None, None),
    ("GET", "/api/requests/%C3%28", 400, "text/plain; charset=utf-8", None, None),
    ("POST", "/api/requests", 405, None, b"", "GET, HEAD, DELETE"),
    ("PUT", "/api/requests", 405, None, b"", "GET, HEAD, DELETE"),
    ("OPTIONS", "/api/requests", 405, None, b"", "GET, HEAD, DELETE"),
    ("POST", "/", 405, None, b"", "GET, HEAD"),
    ("OPTIONS", "/", 405, None, b"", "GET, HEAD"),
    ("DELETE", "/api/requests/abc", 405, None, b"", "GET, HEAD"),
    ("GET", "/api/replay/abc", 405, None, b"", "POST"),
    ("HEAD", "/api/replay/abc", 405, None, b"", "POST"),
    ("POST", "/api/replay/no-such-id", 404, None, b"", None),
    ("BREW", "/api/requests", 405, None, b"", "GET, HEAD, DELETE"),
    # The newer routes follow the same rules.
    ("GET", "/api/tunnel/", 404, None, b"", None),
    ("GET", "/api/send/x", 404, None, b"", None),
    ("POST", "/api/tunnel", 405, None, b"", "GET, HEAD"),
    ("DELETE", "/api/metrics", 405, None, b"", "GET, HEAD"),
    ("OPTIONS", "/api/har", 405, None, b"", "GET, HEAD"),
    ("PUT", "/api/har", 405, None, b"", "GET, HEAD"),
    ("GET", "/api/send", 405, None, b"", "POST"),
    ("HEAD", "/api/send", 405, None, b"", "POST"),
    ("OPTIONS", "/api/send", 405, None, b"", "POST"),
]


def test_route_table_statuses_types_and_bodies(inspector):
    for method, path, status, ctype, body, allow in ROUTE_CASES:
        got_status, headers, got_body = inspector.request(method, path)
        where = f"{method} {path}"
        assert got_status == status, where
        assert headers.get("content-type") == ctype, where
        if body is not None:
            assert got_body == body, where
        assert headers.get("allow") == allow, where
        assert not [h for h in headers if h.startswith("access-control-")], where


def test_invalid_utf8_id_is_refused_with_a_message(inspector):
    status, headers, body = inspector.request("GET", "/api/requests/%FF%FE")
    assert status == 400
    assert headers["content-type"] == "text/plain; charset=utf-8"
    assert body.startswith(b"Invalid URL: ")
    # The same check guards replay, before anything is sent anywhere.
    status, _, body = inspector.request("POST", "/api/replay/%80")
    assert (status, body[:13]) == (400, b"Invalid URL: ")


def test_list_returns_every_record_newest_first(inspector):
    status, headers, body = inspector.request("GET", "/api/requests?ignored=1")
    assert (status, headers["content-type"]) == (200, "application/json")
    records = json.loads(body)
    assert [r["id"] for r in records] == SEEDED_IDS
    assert records[0]["path"] == "/hello?x=1"
    assert records[1]["status"] is None


@pytest.mark.parametrize("encoded, expected_id", [
    (NEWEST_ID, NEWEST_ID),
    ("a%2Db", "a-b"),  # %2D reaches the lookup as a hyphen
    ("a%2db", "a-b"),
    ("a%2Fb", "a/b"),  # an encoded slash stays inside the one segment
    ("caf%C3%A9", "caf\u00e9"),
])
def test_get_request_decodes_the_id(inspector, encoded, expected_id):
    status, headers, body = inspector.request("GET", "/api/requests/" + encoded)
    assert (status, headers["content-type"]) == (200, "application/json")
    assert json.loads(body)["id"] == expected_id


def test_delete_answers_204_without_body_or_length_then_list_is_empty(inspector):
    for _ in range(2):  # also when the store is already empty
        sock = inspector.raw_socket()
        with sock:
            sock.sendall(b"DELETE /api/requests HTTP/1.1\r\nHost: " + inspector.host.encode()
                         + b"\r\n\r\n"
                         + b"GET /api/requests HTTP/1.1\r\nHost: " + inspector.host.encode()
                         + b"\r\nConnection: close\r\n\r\n")
            buffered = bytearray()
            status_line, headers = read_response_head(sock, buffered)
            assert status_line == "HTTP/1.1 204 No Content"
            assert "content-length" not in headers
            assert "content-type" not in headers
            assert "transfer-encoding" not in headers
            # The next bytes are already the answer to the GET: the 204 carried no body.
            status_line, headers = read_response_head(sock, buffered)
            assert status_line == "HTTP/1.1 200 OK"
            assert read_exactly(sock, buffered, int(headers["content-length"])) == b"[]"


def test_empty_store_lists_an_empty_array(inspector):
    assert inspector.request("DELETE", "/api/requests")[0] == 204
    r = curl(f"http://{inspector.host}/api/requests")
    assert (r.status, r.header("content-type"), r.body) == (200, "application/json", b"[]")


@pytest.mark.parametrize("path, content_type", [
    ("/", "text/html; charset=utf-8"),
    ("/api/requests", "application/json"),
    ("/api/requests/a-b", "application/json"),
    ("/api/requests/missing", "application/json"),
    ("/api/tunnel", "application/json"),
    ("/api/metrics", "application/json"),
    ("/api/har", "application/json"),
])
def test_head_has_the_get_headers_and_no_body(inspector, path, content_type):
    get_status, get_headers, get_body = inspector.request("GET", path)
    sock = inspector.raw_socket()
    with sock:
        request = f"HEAD {path} HTTP/1.1\r\nHost: {inspector.host}\r\n\r\n"
        request += f"GET {path} HTTP/1.1\r\nHost: {inspector.host}\r\nConnection: close\r\n\r\n"
        sock.sendall(request.encode())
        buffered = bytearray()
        head_line, head_headers = read_response_head(sock, buffered)
        assert status_of(head_line) == get_status
        assert head_headers["content-type"] == content_type
        assert head_headers["content-length"] == str(len(get_body))
        # Right after the HEAD answer's head comes the GET answer: no body bytes between.
        line, headers = read_response_head(sock, buffered)
        assert status_of(line) == get_status, line
        assert read_exactly(sock, buffered, int(headers["content-length"])) == get_body


def test_page_is_served_byte_for_byte(inspector):
    r = curl(f"http://{inspector.host}/")
    assert r.status == 200
    assert r.header("content-type") == "text/html; charset=utf-8"
    assert r.body == PAGE.read_bytes()
    # The same bytes through the other loopback name.
    r = curl(f"http://localhost:{inspector.port}/", args=["--resolve", f"localhost:{inspector.port}:127.0.0.1"])
    assert r.body == PAGE.read_bytes()


@pytest.mark.parametrize("host, allowed", [
    ("127.0.0.1", True),
    ("localhost", True),
    ("{loopback}", True),
    ("localhost:{port}", True),
    ("evil.example", False),
    ("evil.example:{port}", False),
    ("127.0.0.1:1", False),
    ("localhost.evil.example:{port}", False),
])
def test_only_loopback_host_names_are_answered(inspector, host, allowed):
    host = host.format(loopback=inspector.host, port=inspector.port)
    for path in ("/", "/api/requests", "/api/requests/a-b", "/api/tunnel", "/api/metrics",
                 "/api/har"):
        status, headers, body = inspector.request("GET", path, host=host)
        if allowed:
            assert status == 200, (host, path)
        else:
            assert status == 403, (host, path)
            assert b"0f8fad5b" not in body and b"<html" not in body
            assert not [h for h in headers if h.startswith("access-control-")]
    if not allowed:
        # A refused page cannot clear the history either.
        assert inspector.request("DELETE", "/api/requests", host=host)[0] == 403
        send = json.dumps({"method": "GET", "path": "/", "headers": [], "body": None}).encode()
        assert inspector.request("POST", "/api/send", host=host, body=send,
                                 headers={"Content-Type": "application/json"})[0] == 403
        assert len(json.loads(inspector.request("GET", "/api/requests")[2])) == len(SEEDED_IDS)


def test_request_without_host_is_refused(inspector):
    sock = inspector.raw_socket()
    with sock:
        sock.sendall(b"GET /api/requests HTTP/1.0\r\n\r\n")
        status_line, _ = read_response_head(sock, bytearray())
    assert status_line == "HTTP/1.0 403 Forbidden"


def test_persistent_connection_serves_several_requests(inspector):
    conn = inspector.connection()
    try:
        first_socket = None
        for path, status in [("/api/requests", 200), ("/nope", 404), ("/api/requests/a-b", 200),
                             ("/api/requests", 200)]:
            conn.request("GET", path)
            res = conn.getresponse()
            res.read()
            assert res.status == status
            if first_socket is None:
                first_socket = conn.sock
            assert conn.sock is first_socket and conn.sock is not None, "connection was reopened"
        # A request body is read and dropped; the connection stays usable after it.
        conn.request("POST", "/api/replay/no-such-id", body=b"x" * 200_000)
        res = conn.getresponse()
        assert (res.status, res.read()) == (404, b"")
        conn.request("GET", "/api/requests/a-b")
        res = conn.getresponse()
        assert json.loads(res.read())["id"] == "a-b"
        assert conn.sock is first_socket
    finally:
        conn.close()


@pytest.mark.parametrize("garbage, status", [
    (b"GARBAGE\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 20_000 + b"\r\n\r\n", 431),
    (b"POST /api/replay/x HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", 413),
])
def test_malformed_request_gets_an_error_and_closes_only_itself(inspector, garbage, status):
    other = inspector.connection()
    try:
        other.request("GET", "/api/requests")
        other.getresponse().read()
        sock = inspector.raw_socket()
        with sock:
            sock.sendall(garbage)
            buffered = bytearray()
            line, headers = read_response_head(sock, buffered)
            assert status_of(line) == status
            assert headers.get("connection") == "close"
            read_exactly(sock, buffered, int(headers.get("content-length", "0")))
            assert sock.recv(1) == b"", "connection left open after a malformed request"
        # The other, older connection and new ones are still served.
        other.request("GET", "/api/requests/a-b")
        assert other.getresponse().read() != b""
        assert inspector.request("GET", "/api/requests")[0] == 200
    finally:
        other.close()


def test_stalled_connections_do_not_block_others(inspector):
    stalled = []
    try:
        for partial in (b"", b"GET /api/requests HTTP/1.1\r\nHo",
                        b"POST /api/replay/x HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab"):
            s = inspector.raw_socket()
            s.sendall(partial)
            stalled.append(s)
        for _ in range(3):
            assert inspector.request("GET", "/api/requests")[0] == 200
            r = curl(f"http://{inspector.host}/api/requests/a-b", timeout=10)
            assert r.status == 200
    finally:
        for s in stalled:
            s.close()


def test_replay_answers_the_new_record(inspector):
    status, headers, body = inspector.request("POST", "/api/replay/a%2Db")
    assert (status, headers["content-type"]) == (200, "application/json")
    record = json.loads(body)
    assert record["id"] not in SEEDED_IDS
    assert (record["method"], record["path"]) == ("POST", "/submit")
    assert record["status"] is None and record["error"]  # nothing listens on the local port
    listed = json.loads(inspector.request("GET", "/api/requests")[2])
    assert listed[0]["id"] == record["id"]


def test_bind_failure_warns_once_and_returns():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        process = ManagedProcess([SERVER_BIN, str(port)])
        assert process.wait_exit() == 0
    assert process.stderr.lines == [
        f"Warning: Web inspector failed to bind on port {port}: Address already in use"]
    assert process.stdout.lines == []


def other_local_addresses() -> list[tuple[int, str]]:
    """Addresses of this machine that are not 127.0.0.1, to try the inspector port on."""
    found = [(socket.AF_INET, "127.0.0.2")]
    try:
        for family, _, _, _, addr in socket.getaddrinfo(socket.gethostname(), None):
            if family in (socket.AF_INET, socket.AF_INET6) and addr[0] != "127.0.0.1":
                found.append((family, addr[0]))
    except socket.gaierror:
        pass
    if socket.has_ipv6:
        found.append((socket.AF_INET6, "::1"))
    return sorted(set(found))


def test_not_reachable_on_other_addresses(inspector):
    for family, address in other_local_addresses():
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            try:
                s.connect((address, inspector.port))
            except OSError:
                continue  # refused or unreachable: what we want
            pytest.fail(f"the inspector answered on {address}")
    assert inspector.request("GET", "/api/requests")[0] == 200


# ---------------------------------------------------------------------------------------------
# The newer routes: tunnel status, metrics, HAR export, send.

TUNNEL_KEYS = ["public_url", "protocol", "local_port", "relay", "inspector_port", "started_at",
               "requests", "streams_open", "bytes_in", "bytes_out"]
METRICS_KEYS = ["interval_s", "requests", "p50_ms", "p95_ms", "bytes_in", "bytes_out"]
HAR_CHECK = REPO / "client/src/inspector/tests/har_check"
SEND_JSON = {"Content-Type": "application/json"}


def listed(inspector) -> list:
    return json.loads(inspector.request("GET", "/api/requests")[2])


def test_tunnel_status_before_registration(inspector):
    status, headers, body = inspector.request("GET", "/api/tunnel")
    assert (status, headers["content-type"]) == (200, "application/json")
    tunnel = json.loads(body)
    assert list(tunnel) == TUNNEL_KEYS
    local_port = inspector.local_port
    assert tunnel == {"public_url": None, "protocol": "http", "local_port": local_port,
                      "relay": "127.0.0.1:8640", "inspector_port": inspector.port,
                      "started_at": "2025-03-01T09:00:00Z", "requests": 0, "streams_open": 0,
                      "bytes_in": 0, "bytes_out": 0}
    assert b" " not in body  # compact, like every JSON answer


def test_metrics_are_five_minutes_of_seconds_oldest_first(inspector):
    status, headers, body = inspector.request("GET", "/api/metrics")
    assert (status, headers["content-type"]) == (200, "application/json")
    metrics = json.loads(body)
    assert list(metrics) == METRICS_KEYS
    assert metrics["interval_s"] == 1
    for key in METRICS_KEYS[1:]:
        assert len(metrics[key]) == 300, key
    # No tunnel traffic here: no requests, no bytes, no durations to take percentiles of.
    assert set(metrics["requests"] + metrics["bytes_in"] + metrics["bytes_out"]) == {0}
    assert set(metrics["p50_ms"] + metrics["p95_ms"]) == {None}


def har_validator_verdict(document: bytes) -> tuple[int, str]:
    if shutil.which("node") is None:
        pytest.skip("node is not installed")
    assert (HAR_CHECK / "node_modules/har-validator").is_dir(), \
        "har-validator is missing: run tools/setup.sh (npm install in tests/har_check)"
    done = subprocess.run(["node", str(HAR_CHECK / "check_har.mjs")], input=document,
                          capture_output=True, timeout=60)
    return done.returncode, (done.stdout + done.stderr).decode()


def test_har_export_is_a_valid_archive_of_the_history_oldest_first(inspector):
    status, headers, body = inspector.request("GET", "/api/har")
    assert (status, headers["content-type"]) == (200, "application/json")
    assert re.fullmatch(r'attachment; filename="varnolink-\d{8}T\d{6}Z\.har"',
                        headers["content-disposition"])
    har = json.loads(body)
    log = har["log"]
    assert log["version"] == "1.2"
    assert log["creator"]["name"] == "varnolink" and log["creator"]["version"]
    records = listed(inspector)
    entries = log["entries"]
    assert len(entries) == len(records)
    for entry, record in zip(entries, reversed(records)):
        assert entry["request"]["method"] == record["method"]
        assert entry["request"]["url"] == f"http://127.0.0.1:{record['local_port']}{record['path']}"
        assert entry["time"] == (record["duration_ms"] or 0)
        assert entry["timings"]["wait"] == entry["time"]
        assert {(h["name"], h["value"]) for h in entry["request"]["headers"]} == \
            set(record["req_headers"].items())
        assert entry["response"]["status"] == (record["status"] or 0)
        assert entry["response"]["content"]["text"] == record["res_body"]
        assert entry["response"]["content"]["size"] == len(record["res_body"].encode())
    newest = entries[-1]
    assert newest["request"]["queryString"] == [{"name": "x", "value": "1"}]
    assert newest["response"]["statusText"] == "OK"
    assert newest["startedDateTime"] == "2025-03-01T09:14:59.988Z"  # 12 ms before its stamp
    assert "postData" not in newest["request"]
    assert har_validator_verdict(body) == (0, "valid\n")


def test_har_of_an_empty_history_is_still_an_archive(inspector):
    assert inspector.request("DELETE", "/api/requests")[0] == 204
    status, _, body = inspector.request("GET", "/api/har")
    assert status == 200
    assert json.loads(body)["log"]["entries"] == []
    assert har_validator_verdict(body)[0] == 0


def test_har_validator_refuses_a_broken_archive():
    """The check above can fail: an archive without its entries' requests is refused."""
    broken = {"log": {"version": "1.2", "creator": {"name": "x", "version": "1"},
                      "entries": [{"startedDateTime": "2025-03-01T09:15:00Z", "time": 1}]}}
    code, output = har_validator_verdict(json.dumps(broken).encode())
    assert code == 1 and "request" in output


def send(inspector, payload, headers=None, raw: bytes | None = None):
    body = raw if raw is not None else json.dumps(payload).encode()
    status, got_headers, answer = inspector.request("POST", "/api/send", body=body,
                                                    headers=SEND_JSON if headers is None else headers)
    return status, got_headers, answer


def test_send_goes_to_the_local_service_with_the_replay_rules_and_is_recorded(inspector_with_service):
    inspector = inspector_with_service
    before = listed(inspector)
    payload = {"method": "patch", "path": "/edit/it?x=1",
               "headers": [["X-Test", "one"], ["Host", "elsewhere.example"],
                           ["Content-Length", "999"], ["X-Test", "two"],
                           ["Content-Type", "text/plain"]],
               "body": "caf\u00e9 \"quoted\"\nline"}
    status, headers, body = send(inspector, payload)
    assert (status, headers["content-type"]) == (200, "application/json")
    record = json.loads(body)
    assert list(record) == ["id", "timestamp", "method", "path", "status", "duration_ms",
                            "req_headers", "req_body", "res_headers", "res_body", "error",
                            "local_port"]
    # Recorded as given (the method too), sent as replay sends it.
    assert (record["method"], record["path"], record["status"]) == ("patch", "/edit/it?x=1", 200)
    assert record["req_headers"] == {"X-Test": "two", "Host": "elsewhere.example",
                                     "Content-Length": "999", "Content-Type": "text/plain"}
    assert record["req_body"] == payload["body"]
    assert record["res_body"] == payload["body"]
    assert record["error"] is None and record["local_port"] == inspector.service.port
    [seen] = inspector.service.requests
    assert (seen.method, seen.path) == ("PATCH", "/edit/it?x=1")
    assert seen.header("Host") == f"127.0.0.1:{inspector.service.port}"
    assert seen.header("X-Test") == "two"
    assert seen.header("Content-Length") == str(len(payload["body"].encode()))
    assert seen.body == payload["body"].encode()
    after = listed(inspector)
    assert after[0] == record and after[1:] == before


@pytest.mark.parametrize("method, sent", [("TRACE", "GET"), ("post", "POST"), ("OPTIONS", "OPTIONS")])
def test_send_maps_methods_like_replay(inspector_with_service, method, sent):
    status, _, body = send(inspector_with_service,
                           {"method": method, "path": "/m", "headers": [], "body": None})
    assert status == 200
    assert json.loads(body)["method"] == method
    assert inspector_with_service.service.requests[-1].method == sent


def test_send_with_null_or_empty_body_sends_none(inspector_with_service):
    for body in (None, ""):
        status, _, answer = send(inspector_with_service,
                                 {"method": "POST", "path": "/b", "headers": [], "body": body})
        assert status == 200 and json.loads(answer)["req_body"] == ""
        seen = inspector_with_service.service.requests[-1]
        assert seen.body == b"" and seen.header("Content-Length") in (None, "0")


def test_send_to_a_service_that_is_down_records_the_failure(inspector):
    local_port = inspector.local_port
    status, _, body = send(inspector, {"method": "GET", "path": "/down", "headers": [],
                                       "body": None})
    assert status == 200
    record = json.loads(body)
    assert record["status"] is None and record["duration_ms"] is not None
    assert record["error"] == f"error sending request for url (http://127.0.0.1:{local_port}/down)"
    assert listed(inspector)[0]["id"] == record["id"]


GOOD_SEND = {"method": "GET", "path": "/ok", "headers": [["X-A", "1"]], "body": None}

# (what is wrong, raw JSON text, status, start of the error reason)
BAD_SEND_CASES = [
    ("not JSON", b"method=GET", 400, "malformed JSON"),
    ("cut JSON", b'{"method": "GET", "path": "/"', 400, "malformed JSON"),
    ("trailing text", json.dumps(GOOD_SEND).encode() + b" x", 400, "malformed JSON"),
    ("empty", b"", 400, "malformed JSON"),
    ("invalid UTF-8 in a string", b'{"method":"GET","path":"/\xff","headers":[],"body":null}',
     400, "malformed JSON"),
    ("array", b"[]", 400, "the request must be a JSON object"),
    ("missing method", {k: v for k, v in GOOD_SEND.items() if k != "method"}, 400,
     "missing field `method`"),
    ("missing path", {k: v for k, v in GOOD_SEND.items() if k != "path"}, 400,
     "missing field `path`"),
    ("missing headers", {k: v for k, v in GOOD_SEND.items() if k != "headers"}, 400,
     "missing field `headers`"),
    ("missing body", {k: v for k, v in GOOD_SEND.items() if k != "body"}, 400,
     "missing field `body`"),
    ("method not a string", {**GOOD_SEND, "method": 5}, 400, "`method` must be a string"),
    ("method null", {**GOOD_SEND, "method": None}, 400, "`method` must be a string"),
    ("path not a string", {**GOOD_SEND, "path": ["/"]}, 400, "`path` must be a string"),
    ("body a number", {**GOOD_SEND, "body": 1}, 400, "`body` must be a string or null"),
    ("headers an object", {**GOOD_SEND, "headers": {"X-A": "1"}}, 400, "`headers` must be"),
    ("header not a pair", {**GOOD_SEND, "headers": [["X-A"]]}, 400, "`headers` must be"),
    ("header value a number", {**GOOD_SEND, "headers": [["X-A", 1]]}, 400, "`headers` must be"),
    ("duplicate member", b'{"method":"GET","method":"POST","path":"/","headers":[],"body":null}',
     400, "duplicate field `method`"),
    ("relative path", {**GOOD_SEND, "path": "ok"}, 400, "`path` must start with \"/\""),
    ("absolute URL", {**GOOD_SEND, "path": "http://example.com/"}, 400, "`path` must start with"),
    ("empty path", {**GOOD_SEND, "path": ""}, 400, "`path` must start with"),
    ("header name with a space", {**GOOD_SEND, "headers": [["X A", "1"]]}, 400,
     "invalid header name"),
    ("empty header name", {**GOOD_SEND, "headers": [["", "1"]]}, 400, "invalid header name"),
    ("header name with a colon", {**GOOD_SEND, "headers": [["X-A:", "1"]]}, 400,
     "invalid header name"),
    ("CR LF in a value", {**GOOD_SEND, "headers": [["X-A", "1\r\nX-Injected: 1"]]}, 400,
     "invalid value for header"),
    ("LF in a value", {**GOOD_SEND, "headers": [["X-A", "1\n"]]}, 400, "invalid value for header"),
    ("NUL in a value", {**GOOD_SEND, "headers": [["X-A", "a\u0000b"]]}, 400,
     "invalid value for header"),
    ("DEL in a value", {**GOOD_SEND, "headers": [["X-A", "a\u007fb"]]}, 400,
     "invalid value for header"),
    ("CR in a skipped Host", {**GOOD_SEND, "headers": [["Host", "a\rb"]]}, 400,
     "invalid value for header"),
    ("body over 1 MiB", {**GOOD_SEND, "body": "a" * (1024 * 1024 + 1)}, 413,
     "`body` is larger than 1 MiB"),
    ("body over 1 MiB in multi-byte characters", {**GOOD_SEND, "body": "\u00e9" * (512 * 1024 + 1)},
     413, "`body` is larger than 1 MiB"),
]


@pytest.mark.parametrize("what, payload, status, reason", BAD_SEND_CASES,
                         ids=[c[0] for c in BAD_SEND_CASES])
def test_send_refuses_bad_input_and_records_nothing(inspector_with_service, what, payload,
                                                    status, reason):
    inspector = inspector_with_service
    before = listed(inspector)
    raw = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
    got, headers, body = send(inspector, None, raw=raw)
    assert got == status, body
    assert headers["content-type"] == "application/json"
    error = json.loads(body)
    assert list(error) == ["error"] and error["error"].startswith(reason), error
    assert listed(inspector) == before
    assert inspector.service.requests == []


def test_send_accepts_a_body_of_exactly_1_mib(inspector_with_service):
    body = "b" * (1024 * 1024)
    status, _, answer = send(inspector_with_service, {**GOOD_SEND, "method": "PUT", "body": body})
    assert status == 200 and json.loads(answer)["status"] == 200
    assert inspector_with_service.service.requests[-1].body == body.encode()


def test_send_requires_json_content_type(inspector_with_service):
    inspector = inspector_with_service
    before = listed(inspector)
    body = json.dumps(GOOD_SEND).encode()
    for headers in ({}, {"Content-Type": "text/plain"},
                    {"Content-Type": "application/x-www-form-urlencoded"},
                    {"Content-Type": "multipart/form-data; boundary=x"},
                    {"Content-Type": "application/jsonp"}):
        status, got_headers, answer = inspector.request("POST", "/api/send", body=body,
                                                        headers=headers)
        assert status == 415, headers
        assert json.loads(answer) == {"error": "Content-Type must be application/json"}
    for value in ("application/json; charset=utf-8", "Application/JSON"):
        assert inspector.request("POST", "/api/send", body=body,
                                 headers={"Content-Type": value})[0] == 200
    assert len(listed(inspector)) == len(before) + 2


FOREIGN_ORIGINS = ["http://evil.example", "http://127.0.0.1:1", "https://127.0.0.1:{port}",
                   "http://localhost.evil.example:{port}", "null", "http://127.0.0.1:{port}/"]


def state_changing_calls(inspector):
    """Every POST and DELETE route: (method, path, body, headers)."""
    return [("POST", "/api/send", json.dumps(GOOD_SEND).encode(), dict(SEND_JSON)),
            ("POST", "/api/replay/a-b", None, {}),
            ("DELETE", "/api/requests", None, {})]


def test_state_changing_calls_from_another_origin_are_refused(inspector_with_service):
    inspector = inspector_with_service
    before = listed(inspector)
    for method, path, body, headers in state_changing_calls(inspector):
        for origin in FOREIGN_ORIGINS:
            origin = origin.format(port=inspector.port)
            status, got_headers, answer = inspector.request(
                method, path, body=body, headers={**headers, "Origin": origin})
            where = f"{method} {path} from {origin}"
            assert status == 403, where
            assert "error" in json.loads(answer), where
            assert not [h for h in got_headers if h.startswith("access-control-")], where
    assert listed(inspector) == before
    assert inspector.service.requests == []


def test_state_changing_calls_from_the_page_or_without_origin_work(inspector_with_service):
    inspector = inspector_with_service
    own = [f"http://127.0.0.1:{inspector.port}", f"http://localhost:{inspector.port}", None]
    for origin in own:
        extra = {} if origin is None else {"Origin": origin}
        for method, path, body, headers in state_changing_calls(inspector):
            status, _, _ = inspector.request(method, path, body=body, headers={**headers, **extra})
            if path == "/api/replay/a-b" and status == 404:
                continue  # cleared by the DELETE of the previous round
            assert status in (200, 204), (method, path, origin)
    assert listed(inspector) == []


def test_page_keeps_every_original_text():
    page = PAGE.read_text(encoding="utf-8")
    for text in ["Varnolta Tunnel \u2014 Web Inspector (localhost:4040)", "Varnolta Tunnel Inspector",
                 "Clear History", "\u26a1 Replay Request", "REQUEST TRAFFIC", "0 recorded",
                 "Waiting for incoming requests...",
                 "Trigger a request to your public tunnel URL to inspect it here in real-time.",
                 "No requests yet", " recorded", "Request Headers", "Request Body",
                 "Response Headers", "Response Body", "No headers recorded", "No response headers",
                 "(Empty body)", "Replaying...", "Failed to replay request: ",
                 "Inspector poll error:", 'id="btn-replay"', 'id="req-count"', 'id="req-list"',
                 'id="detail-pane"', "1500"]:
        assert text in page, text
