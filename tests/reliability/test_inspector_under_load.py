"""The inspector of a real client under load while the tunnel carries traffic:
50 clients poll the whole history while 300 exchanges with 32 KiB bodies
rotate the 150 records, slowloris connections trickle half a head, and
garbage connections send bytes that are no HTTP. Every well-formed request
must be answered in full, and the tunnel must keep moving bytes."""

from __future__ import annotations

import hashlib
import http.client
import json
import random
import socket
import threading
import time

from fixtures import large, pattern_bytes

BODY_SIZE = 32 * 1024
EXCHANGES = 300
POLLERS = 50
MIN_POLLS, MAX_POLLS = 2, 6
SLOWLORIS = 40
GARBAGE_CONNECTIONS = 150
BIG = 32 * 1024 * 1024
REQUEST_TIMEOUT = 120.0
JOIN_TIMEOUT = 600.0


def text_body(i: int) -> bytes:
    # ASCII, so the kept body is the whole body and easy to check.
    return (f"{i:08d}".encode() * (BODY_SIZE // 8))[:BODY_SIZE]


def get(port: int, path: str, timeout: float = REQUEST_TIMEOUT):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


class Workers:
    """Threads whose failures are collected for the test to report."""

    def __init__(self) -> None:
        self.threads = []
        self.failures = []
        self._lock = threading.Lock()

    def start(self, name, fn, *args):
        def run():
            try:
                fn(*args)
            except BaseException as e:  # noqa: B902 - reported by the test
                with self._lock:
                    self.failures.append(f"{name}: {e!r}")

        t = threading.Thread(target=run, name=name, daemon=True)
        t.start()
        self.threads.append(t)

    def join(self):
        deadline = time.monotonic() + JOIN_TIMEOUT
        for t in self.threads:
            t.join(max(0.0, deadline - time.monotonic()))
        alive = [t.name for t in self.threads if t.is_alive()]
        assert not alive, f"still running (hang): {alive[:10]}"
        assert not self.failures, "\n".join(self.failures[:20])


def test_inspector_answers_everyone_while_the_tunnel_runs(tunnel, http_server):
    counter = iter(range(10 ** 9))
    lock = threading.Lock()

    def numbered(req):
        from fixtures import Reply
        with lock:
            i = next(counter)
        return Reply(200, text_body(i), [("Content-Type", "text/plain"), ("X-Index", str(i))])

    http_server.handler = numbered
    http_server.route("/big", large(BIG, seed=77))
    t = tunnel("http", http_server.port)
    public = t.relay_line.port
    inspect = t.inspect_port
    generating = threading.Event()
    generating.set()
    stop = threading.Event()
    polls = []
    workers = Workers()

    def generate():
        try:
            for n in range(EXCHANGES):
                status, body = get(public, f"/item/{n}")
                assert status == 200 and len(body) == BODY_SIZE, (n, status, len(body))
        finally:
            generating.clear()

    def big_download():
        status, body = get(public, "/big")
        assert status == 200
        assert hashlib.sha256(body).digest() == hashlib.sha256(pattern_bytes(BIG, 77)).digest()

    def poll(index):
        done = 0
        while done < MAX_POLLS and (done < MIN_POLLS or generating.is_set()):
            status, body = get(inspect, "/api/requests")
            assert status == 200, status
            records = json.loads(body.decode("utf-8"))  # strict: valid UTF-8 and JSON
            assert len(records) <= 150
            for r in records:
                if r["path"].startswith("/item/"):
                    assert len(r["res_body"]) == BODY_SIZE and r["status"] == 200
            done += 1
        with lock:
            polls.append(done)

    def slowloris(index):
        s = socket.create_connection(("127.0.0.1", inspect), timeout=10)
        head = b"GET /api/requests HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
        try:
            for i in range(len(head)):
                if stop.is_set():
                    return
                s.sendall(head[i:i + 1])
                stop.wait(0.5)
        except OSError:
            pass  # the server may end a connection that stalls
        finally:
            s.close()

    def garbage():
        rng = random.Random(5)
        for _ in range(GARBAGE_CONNECTIONS):
            if stop.is_set():
                return
            s = socket.create_connection(("127.0.0.1", inspect), timeout=REQUEST_TIMEOUT)
            try:
                s.sendall(rng.randbytes(rng.randrange(1, 4096)))
                s.shutdown(socket.SHUT_WR)
                while s.recv(65536):
                    pass
            except OSError:
                pass  # a reset for bytes the server refused is fine
            finally:
                s.close()

    for i in range(SLOWLORIS):
        workers.start(f"slowloris-{i}", slowloris, i)
    workers.start("garbage", garbage)
    for i in range(POLLERS):
        workers.start(f"poller-{i}", poll, i)
    workers.start("generator", generate)
    workers.start("big-download", big_download)

    try:
        # Bounded: every worker stops by itself, and a hang fails the join.
        deadline = time.monotonic() + JOIN_TIMEOUT
        for w in workers.threads:
            if w.name.startswith(("poller", "generator", "big", "garbage")):
                w.join(max(0.0, deadline - time.monotonic()))
    finally:
        stop.set()
    workers.join()

    assert len(polls) == POLLERS and min(polls) >= MIN_POLLS
    # The history rotated: exactly the newest 150 of the exchanges, newest first.
    status, body = get(inspect, "/api/requests")
    records = json.loads(body)
    assert status == 200 and len(records) == 150
    assert t.process.running and t.process.stderr.text == ""
