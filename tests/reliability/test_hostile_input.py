"""Hostile input the other suites leave out, against the real binaries:
frames at and beyond the size limit, invalid UTF-8 in every captured text,
replays that try to leave 127.0.0.1, Host headers of a DNS-rebinding page,
and configuration files that are links, FIFOs, devices or huge."""

from __future__ import annotations

import http.client
import json
import os
import socket
import time

import pytest

import relay_protocol as rp
from fixtures import run_varnolink
from servers import _TcpServer

DEFAULT_SERVER = "relay.varnolta.dev:8640"


# -- frames ----------------------------------------------------------------------


@pytest.fixture
def tcp_session(scripted_relay, varnolink_process, echo_server):
    proc = varnolink_process(["tcp", str(echo_server.port), "--server", scripted_relay.address])
    scripted_relay.register()
    proc.wait_for_line(r"Real-time Traffic Log:")
    return proc


def test_frame_at_the_size_limit_is_taken_and_one_byte_more_ends_the_session(
        tcp_session, scripted_relay):
    # The largest allowed frame, for a stream nobody opened: dropped, session goes on.
    header = b"\x03" + (4242).to_bytes(8, "big")
    scripted_relay.send_raw(rp.prefix(header + bytes(rp.MAX_FRAME_BODY - len(header))))
    assert scripted_relay.exchange(b"after the big one") == b"after the big one"
    # A length prefix past the limit (here the largest a prefix can say) is refused
    # before anything is allocated for it.
    scripted_relay.send_raw(b"\xff\xff\xff\xff")
    assert tcp_session.wait_exit() == 0
    assert tcp_session.stderr.plain == "\nERROR: Connection error: IO error: frame size too big\n"


def _resident_bytes(pid: int) -> int:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def _await_pong(relay, timeout: float = 60) -> None:
    """Every frame sent before this was taken off the connection and routed."""
    relay.ping()
    relay.read_until(lambda f: isinstance(f, rp.Pong), timeout)


# A sanitizer's shadow memory grows with every allocation, so resident figures say nothing
# about the program there; the main build runs this test.
@pytest.mark.skipif(bool(os.environ.get("VARNOLINK_SANITIZE")),
                    reason="resident memory is not the program's own under a sanitizer")
def test_queued_chunks_hold_memory_in_proportion_to_their_bytes(scripted_relay, varnolink_process):
    """500 streams whose local service takes nothing, each fed 1-byte chunks until its queue of
    128 is full. Between them the relay sends data for a stream the client does not know, which
    is read into the same buffers and dropped at once: a queued chunk that kept its read buffer
    alive would keep up to 64 KiB for its 1 byte."""
    streams, queue_capacity, filler_size = 500, 128, 2048
    # Never accepts and has no backlog to speak of: the first connection or two land in the
    # backlog, every other stream's connect waits, and its chunks stay queued in the client.
    service = socket.socket()
    service.bind(("127.0.0.1", 0))
    service.listen(0)
    try:
        proc = varnolink_process(["tcp", str(service.getsockname()[1]), "--server",
                                  scripted_relay.address])
        scripted_relay.register()
        proc.wait_for_line(r"Real-time Traffic Log:")
        ids = [scripted_relay.open_stream() for _ in range(streams)]
        _await_pong(scripted_relay)
        time.sleep(0.5)  # the stream tasks have started their connects
        before = _resident_bytes(proc.pid)

        unknown = 1 << 40
        filler = rp.encode(rp.StreamData(unknown, bytes(filler_size)))
        for _ in range(queue_capacity):
            scripted_relay.send_raw(b"".join(rp.encode(rp.StreamData(sid, b"x")) + filler
                                             for sid in ids))
        _await_pong(scripted_relay)
        growth = _resident_bytes(proc.pid) - before
        assert proc.running

        queued = queue_capacity * (streams - 2)  # bytes, leaving out the streams that connected
        limit = 2 * queued + streams * 64 * 1024
        assert growth < limit, f"resident memory grew by {growth} bytes for {queued} queued bytes"
    finally:
        service.close()


# -- invalid UTF-8 in captured text ------------------------------------------------


class RawHttpService(_TcpServer):
    """Reads one request head and answers `answer` verbatim, then closes."""

    def __init__(self, answer: bytes) -> None:
        self.answer = answer
        super().__init__()

    def serve(self, conn: socket.socket, index: int) -> None:
        conn.settimeout(15)
        data = b""
        while b"\r\n\r\n" not in data:
            got = conn.recv(65536)
            if not got:
                break
            data += got
        conn.sendall(self.answer)
        # Close only after the client's end: closing with unread input would reset.
        while conn.recv(65536):
            pass

    def close(self) -> None:
        super().close()
        assert not self._accept_thread.is_alive(), "the local service did not stop"


def raw_exchange(port: int, request: bytes) -> bytes:
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        s.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            got = s.recv(65536)
            if not got:
                return out
            out += got


def inspector_get(port: int, path: str, host: str = None, method: str = "GET"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.putrequest(method, path, skip_host=True)
        conn.putheader("Host", f"127.0.0.1:{port}" if host is None else host)
        conn.putheader("Content-Length", "0")
        conn.endheaders()
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


def records(port: int, count: int = 1):
    """The history once it holds `count` records (bounded wait): the log line is
    printed just before its record is added."""
    deadline = time.monotonic() + 30
    while True:
        status, body = inspector_get(port, "/api/requests")
        assert status == 200
        found = json.loads(body.decode("utf-8"))  # strict UTF-8: a stray byte fails here
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


def test_invalid_utf8_everywhere_is_captured_as_replacement_characters(tunnel):
    answer = (b"HTTP/1.1 200 \xffOK\r\nX-Bad\xfe: v\xc3\r\n\r\nbody \xed\xa0\x80 " + b"x" * 40000
              + b"\xf0\x9f")
    service = RawHttpService(answer)
    try:
        t = tunnel("http", service.port)
        request = (b"GET /caf\xc3/\xff\x80?q=\xe2\x82 HTTP/1.1\r\nHost: a\r\nX-\xc0: \xf5\xff\r\n"
                   b"\r\nreq \xc3\x28 body")
        assert raw_exchange(t.relay_line.port, request) == answer  # forwarded unchanged
        line = t.process.wait_for_line(r"GET\s+/caf")
        assert "/caf\ufffd/\ufffd\ufffd?q=\ufffd" in line.string
        # The console line and the JSON carry valid UTF-8 only.
        t.process.stdout.raw.decode("utf-8")
        [record] = records(t.inspect_port)
        assert record["path"] == "/caf\ufffd/\ufffd\ufffd?q=\ufffd"
        assert record["req_headers"] == {"Host": "a", "X-\ufffd": "\ufffd\ufffd"}
        assert record["req_body"] == "req \ufffd( body"
        assert record["res_headers"] == {"X-Bad\ufffd": "v\ufffd"}
        assert record["res_body"].startswith("body \ufffd\ufffd\ufffd x")
    finally:
        service.close()


# -- the inspector of a real tunnel ------------------------------------------------


@pytest.fixture
def recorded_tunnel(tunnel):
    """An HTTP tunnel whose history holds one exchange per path sent."""
    service = RawHttpService(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    def start(*paths: bytes):
        t = tunnel("http", service.port)
        for path in paths:
            raw_exchange(t.relay_line.port, b"GET " + path + b" HTTP/1.1\r\nHost: a\r\n\r\n")
        t.process.stdout.wait_for_count(r"\u00bb", len(paths), 15)
        assert len(records(t.inspect_port, len(paths))) == len(paths)
        return t

    yield start
    service.close()


@pytest.mark.parametrize("host, allowed", [
    ("127.0.0.1:{port}", True),
    ("localhost", True),
    ("LOCALHOST:{port}", True),
    ("attacker.example", False),
    ("attacker.example:{port}", False),
    ("127.0.0.1.attacker.example:{port}", False),
    ("localhost.:{port}", False),
    ("127.0.0.1:{other}", False),
    ("[::1]:{port}", False),
    ("", False),
])
def test_rebinding_host_names_are_refused(recorded_tunnel, host, allowed):
    t = recorded_tunnel(b"/secret")
    port = t.inspect_port
    shown = host.format(port=port, other=port + 1)
    for method, path in [("GET", "/api/requests"), ("GET", "/"), ("DELETE", "/api/requests")]:
        status, body = inspector_get(port, path, host=shown, method=method)
        if allowed:
            assert status in (200, 204)
        else:
            assert status == 403 and b"secret" not in body
    # A refused DELETE cleared nothing.
    if not allowed:
        assert [r["path"] for r in records(port)] == ["/secret"]


@pytest.mark.parametrize("path", [
    b"@localhost:1/x",  # would reach another port: loopback, so safe to try
    b"@evil.example/x",
    b"http://evil.example/x",
    b"evil.example:80/x",
    b"*",
])
def test_replay_never_leaves_the_loopback_address(recorded_tunnel, path):
    t = recorded_tunnel(path)
    [original] = records(t.inspect_port)
    assert original["path"] == path.decode()
    status, body = inspector_get(t.inspect_port, f"/api/replay/{original['id']}", method="POST")
    assert status == 200
    replayed = json.loads(body)
    assert replayed["error"] == "builder error"
    assert replayed["status"] is None and replayed["path"] == path.decode()


# -- the configuration file ---------------------------------------------------------


def status_output(home):
    done = run_varnolink(["status"], home, timeout=15)
    assert done.returncode == 0 and done.stderr == b""
    return done.stdout.decode()


def config_path(home):
    folder = home / ".config" / "varnolink"
    folder.mkdir(parents=True, exist_ok=True)
    return folder / "config.toml"


USABLE = b'server_addr = "linked.example:1"\ninspector_port = 4141\n'


def make_link_to_usable(tmp_path, config):
    real = tmp_path / "real.toml"
    real.write_bytes(USABLE)
    config.symlink_to(real)


def make_dangling_link(tmp_path, config):
    config.symlink_to(tmp_path / "nothing-here.toml")


def make_link_loop(tmp_path, config):
    other = tmp_path / "loop.toml"
    other.symlink_to(config)
    config.symlink_to(other)


def make_link_to_fifo(tmp_path, config):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    config.symlink_to(fifo)


def make_link_to_device(tmp_path, config):
    config.symlink_to("/dev/zero")  # endless: a plain read never ends


def make_link_to_huge(tmp_path, config):
    huge = tmp_path / "huge.toml"
    with open(huge, "wb") as f:
        f.write(USABLE)
        f.truncate(8 * 1024 * 1024 * 1024)  # sparse: 8 GiB that take no disk
    config.symlink_to(huge)


def make_huge_sparse_file(tmp_path, config):
    with open(config, "wb") as f:
        f.write(USABLE)
        f.truncate(8 * 1024 * 1024 * 1024)


@pytest.mark.parametrize("make, expected", [
    (make_link_to_usable, ("linked.example:1", "4141")),
    (make_dangling_link, (DEFAULT_SERVER, "4040")),
    (make_link_loop, (DEFAULT_SERVER, "4040")),
    (make_link_to_fifo, (DEFAULT_SERVER, "4040")),
    (make_link_to_device, (DEFAULT_SERVER, "4040")),
    (make_link_to_huge, (DEFAULT_SERVER, "4040")),
    (make_huge_sparse_file, (DEFAULT_SERVER, "4040")),
], ids=lambda v: getattr(v, "__name__", None))
def test_configuration_links_fifos_devices_and_huge_files(tmp_path, make, expected):
    home = tmp_path / "home"
    config = config_path(home)
    make(tmp_path, config)
    out = status_output(home)  # bounded: a hang fails the run's timeout
    server, port = expected
    assert f"Relay Server:   {server}\n" in out
    assert f"Inspector Port: {port}\n" in out
    # Reading changed nothing at the path.
    assert config.is_symlink() == (make is not make_huge_sparse_file)
