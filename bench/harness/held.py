"""Idle visitor connections held open through a tunnel, to weigh each stream."""

import socket
import time

import procstat


class HeldConnections:
    """Opens `count` connections to `port` and keeps them open and silent until
    closed. Waits until the tunnel process has a local connection for each, so
    its memory is read with every stream in place."""

    def __init__(self, port, count, tunnel_pid, timeout_seconds):
        self.sockets = []
        self._port = port
        self._count = count
        self._pid = tunnel_pid
        self._timeout = timeout_seconds

    def __enter__(self):
        baseline = procstat.open_descriptors(self._pid)
        deadline = time.monotonic() + self._timeout
        try:
            for i in range(self._count):
                self.sockets.append(socket.create_connection(("127.0.0.1", self._port), timeout=self._timeout))
                # Stay within the relay's accept backlog: let the far end catch up.
                if (i + 1) % 500 == 0:
                    self._wait_for(baseline + i + 1 - 500, deadline)
            self._wait_for(baseline + self._count, deadline)
        except BaseException:
            self.close()
            raise
        return self

    def _wait_for(self, descriptors, deadline):
        while procstat.open_descriptors(self._pid) < descriptors:
            if time.monotonic() > deadline:
                raise TimeoutError(
                    f"the tunnel opened {procstat.open_descriptors(self._pid)} descriptors, "
                    f"expected {descriptors}, for {self._count} held connections"
                )
            time.sleep(0.05)

    def close(self):
        for s in self.sockets:
            s.close()
        self.sockets = []

    def __exit__(self, *exc):
        self.close()
        return False


def wait_for_descriptors_at_most(pid, descriptors, timeout_seconds):
    """Waits until the process has let its streams go again."""
    deadline = time.monotonic() + timeout_seconds
    while procstat.open_descriptors(pid) > descriptors:
        if time.monotonic() > deadline:
            raise TimeoutError(f"process {pid} still holds {procstat.open_descriptors(pid)} descriptors")
        time.sleep(0.05)
