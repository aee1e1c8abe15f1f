"""Misbehaving local services beside well-behaved streams, all through one
tunnel of the real client and the devrelay: services that reset, close
early, answer slowly, or stop reading for seconds. No stream may lose,
duplicate or reorder a byte of another, nothing may dead-lock, the stalled
stream completes once its service reads again, and the session stays up."""

from __future__ import annotations

import pytest

from fault_service import digest_line, slow_piece
from fixtures import pattern_bytes
from visitors import mode, visit, visit_in_thread

JOIN_TIMEOUT = 180.0


def run_all(port, plans):
    """Starts every (name, head, payload) visitor at once; their Visits by name."""
    started = [(name, *visit_in_thread(port, head, payload)) for name, head, payload in plans]
    results = {}
    for name, thread, box in started:
        thread.join(JOIN_TIMEOUT)
        assert not thread.is_alive(), f"visitor {name} still running: dead-lock or lost end"
        results[name] = box[0]
    return results


@pytest.mark.parametrize("protocol", ["tcp", "http"])
def test_misbehaving_services_leave_other_streams_intact(tunnel, service, protocol):
    t = tunnel(protocol, service.port)
    port = t.relay_line.port
    echoes = {f"echo-{i}": pattern_bytes((1 << 20) + i * 4099, seed=100 + i) for i in range(6)}
    digests = {f"digest-{i}": pattern_bytes(2 << 20, seed=200 + i) for i in range(2)}
    stalled = pattern_bytes(6 << 20, seed=300)
    plans = [(name, mode("echo"), data) for name, data in echoes.items()]
    plans += [(name, mode("digest"), data) for name, data in digests.items()]
    plans += [(f"reset-{i}", mode("reset"), pattern_bytes(256 << 10, seed=400 + i))
              for i in range(2)]
    plans += [(f"early-{i}", mode("early 65536"), pattern_bytes(1 << 20, seed=500 + i))
              for i in range(2)]
    plans += [(f"slow-{i}", mode("slow 5 0.3"), b"") for i in range(2)]
    # Stops reading for 4 s: its queue fills and holds back the session's
    # deliveries (head-of-line, by design) until it reads again.
    plans.append(("stalled", mode("stall 4"), stalled))

    results = run_all(port, plans)

    for name, data in echoes.items():
        got = results[name]
        assert got.error is None and got.send_error is None, (name, got.error, got.send_error)
        assert got.received == data, f"{name}: bytes lost, changed or reordered"
    for name, data in digests.items():
        assert results[name].received == digest_line(data), name
    assert results["stalled"].received == digest_line(stalled)
    assert service.stalled.is_set()
    for i in range(2):
        # A reset sends nothing; an early close sends at most what it wrote.
        assert results[f"reset-{i}"].received == b""
        assert pattern_bytes(65536, 1).startswith(results[f"early-{i}"].received)
        assert results[f"slow-{i}"].received == b"".join(slow_piece(k) for k in range(5))

    # The session is still healthy and quiet: a new stream works, nothing was printed.
    fresh = pattern_bytes(300_000, seed=9)
    assert visit(port, mode("echo"), fresh).received == fresh
    assert t.process.running
    assert t.process.stderr.text == ""
