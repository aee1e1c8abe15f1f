"""The inspector server over real loopback HTTP.

Each test starts inspector_test_server (the real run_inspector on a store holding
four known records) on a free port and talks to it with http.client, raw sockets
and curl.
"""

from __future__ import annotations

import http.client
import json
import os
import re
import socket
import sys
import time
from pathlib import Path

import pytest

REPO = Path(os.environ.get("VARNOLINK_SOURCE_DIR") or Path(__file__).resolve().parents[4])
sys.path.insert(0, str(REPO / "tools" / "testkit"))

from fixtures import curl, free_port  # noqa: E402
from processes import ManagedProcess, build_dir  # noqa: E402

SERVER_BIN = build_dir() / "client/src/inspector/inspector_test_server"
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

    def request(self, method: str, path: str, host: str | None = None, body: bytes | None = None):
        """One request on a fresh connection: (status, headers dict in lower case, body)."""
        conn = self.connection()
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            conn.putheader("Host", self.host if host is None else host)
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


@pytest.fixture
def inspector():
    port = free_port()
    # Nothing listens on the replay port, so a replay records a failed exchange.
    process = ManagedProcess([SERVER_BIN, str(port), str(free_port())])
    try:
        wait_until_listening(process, port)
        yield Inspector(process, port)
    finally:
        process.stop()
        assert not process.crashed(), process.output_report()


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
    for path in ("/", "/api/requests", "/api/requests/a-b"):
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
