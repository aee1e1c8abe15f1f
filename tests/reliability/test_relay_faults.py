"""The relay going away while the tunnel carries data: killed outright, or
ending its sessions cleanly. The client must end by itself, with exit status
0 and one of the endings a relay connection can have, and never hang."""

from __future__ import annotations

import signal
import threading

import pytest

from fixtures import DevRelay
from visitors import mode, visit, visit_in_thread

CLOSED_NOTICE = "\n\u26a0\ufe0f Relay server closed connection.\n"
EXIT_TIMEOUT = 30.0


def start_tunnel(varnolink_process, relay: DevRelay, local_port: int):
    proc = varnolink_process(["tcp", str(local_port), "--server", relay.address])
    proc.wait_for_line(r"Real-time Traffic Log:")
    return proc, relay.wait_for_tunnel().port


def ending(proc) -> str:
    """Which of the allowed endings the client's output shows; fails on any other."""
    out = proc.stdout.plain
    err = proc.stderr.plain
    assert out.count("Real-time Traffic Log:\n") == 1
    tail = out.split("Real-time Traffic Log:\n", 1)[1]
    if tail == CLOSED_NOTICE and err == "":
        return "closed"
    if tail == "" and err.startswith("\nERROR: Connection error: IO error: ") \
            and err.endswith("\n") and err.count("\n") == 2:
        return "connection error"
    if tail == "" and err == "":
        return "write failed"  # a failed write to the relay ends the session silently
    raise AssertionError(f"unexpected ending: stdout after the banner {tail!r}, stderr {err!r}")


def kill(relay: DevRelay, sig: int) -> None:
    relay.send_signal(sig)
    relay.proc.wait(EXIT_TIMEOUT)


# download: the client is writing to the relay when it goes (the visitor holds
# the answer back, so the transfer is certainly unfinished); upload: the
# client is reading from it and delivering to a service that reads along;
# stalled upload: the client is waiting for room in the queue of a service
# that stopped reading, so it cannot see the relay go until the service reads
# again (head-of-line blocking) and must end then.
TRANSFERS = [
    pytest.param(mode(f"source {64 * 1024 * 1024}"), b"", False, id="download"),
    pytest.param(mode("digest"), bytes(64 * 1024 * 1024), False, id="upload"),
    pytest.param(mode("stall 600"), bytes(64 * 1024 * 1024), True, id="stalled-upload"),
]


@pytest.mark.parametrize("head, payload, stalled", TRANSFERS)
@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM], ids=["killed", "terminated"])
def test_relay_ending_mid_transfer_ends_the_client(varnolink_process, devrelay, service, head,
                                                   payload, stalled, sig):
    r = devrelay
    proc, port = start_tunnel(varnolink_process, r, service.port)
    moving = threading.Event()
    resume = threading.Event()
    thread, box = visit_in_thread(port, head, payload, progress=moving, progress_at=4 << 20,
                                  resume=resume)
    assert moving.wait(60), "the transfer never got going"
    if stalled:
        assert service.stalled.wait(60)
    kill(r, sig)
    resume.set()
    if stalled:
        service.release()

    assert proc.wait_exit(EXIT_TIMEOUT) == 0
    ending(proc)
    # The visitor's connection went with the relay: it ends too, unfinished.
    thread.join(EXIT_TIMEOUT)
    assert not thread.is_alive()
    if payload:
        assert box[0].received == b"", "the upload finished before the relay went"
    else:
        assert len(box[0].received) < 64 * 1024 * 1024


def test_relay_ending_an_idle_session_cleanly_gives_the_notice(varnolink_process, devrelay,
                                                               service):
    r = devrelay
    proc, port = start_tunnel(varnolink_process, r, service.port)
    data = bytes(range(256)) * 4096
    assert visit(port, mode("echo"), data).received == data
    kill(r, signal.SIGTERM)

    assert proc.wait_exit(EXIT_TIMEOUT) == 0
    assert ending(proc) == "closed"


def test_relay_killed_while_idle(varnolink_process, devrelay, service):
    r = devrelay
    proc, _ = start_tunnel(varnolink_process, r, service.port)
    kill(r, signal.SIGKILL)
    assert proc.wait_exit(EXIT_TIMEOUT) == 0
    # Nothing was in flight: the kernel closes the connection in order.
    assert ending(proc) == "closed"
