"""Soak of one TCP tunnel of the real client through the devrelay: N
sequential streams, then M streams open at the same time, each an echo of
its own bytes (up to 4 KiB sequential, 32 KiB concurrent) checked by SHA-256. Afterwards the client's open descriptors
and resident memory must come back near the figures taken when it was idle,
and a second burst must not add to what the first one left.

Sizes come from the environment (tools/soak.sh runs the full size):
  VARNOLINK_SOAK_SEQUENTIAL   default 5000  (full: 100000)
  VARNOLINK_SOAK_CONCURRENT   default 1000  (full: 5000)
The figures are written to <build>/soak-figures.json and printed.
"""

from __future__ import annotations

import asyncio
import hashlib
import json
import os
import random
import resource
import time
from pathlib import Path

import pytest

SEQUENTIAL = int(os.environ.get("VARNOLINK_SOAK_SEQUENTIAL", "5000"))
CONCURRENT = int(os.environ.get("VARNOLINK_SOAK_CONCURRENT", "1000"))
WARM_UP = 200
CONNECTS_IN_FLIGHT = 200
STREAM_TIMEOUT = 120.0
SETTLE_TIMEOUT = 60.0
# Margins over the idle figures once everything has ended.
FD_MARGIN = 2
RSS_MARGIN = 16 * 1024 * 1024
# Asio's reactor keeps one record per socket it served at once, pooled for
# reuse by later sockets; scattered among the freed stream buffers they keep
# about a page each resident (measured: 4.4-4.7 KiB per stream of the peak).
RSS_PER_PEAK_STREAM = 6 * 1024
GROWTH_MARGIN = 4 * 1024 * 1024


def rss_margin() -> int:
    return RSS_MARGIN + RSS_PER_PEAK_STREAM * CONCURRENT


def raise_fd_limit(needed: int) -> None:
    """Both ends of every concurrent stream are open here, and the children inherit it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        if hard != resource.RLIM_INFINITY and hard < needed:
            pytest.fail(f"the descriptor limit {hard} is below the {needed} the soak needs")
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))


def open_descriptors(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/fd"))


def resident_bytes(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def payload(i: int, largest: int) -> bytes:
    rng = random.Random(i)
    return rng.randbytes(rng.randrange(1, largest))


class Echo:
    """The local service: asyncio echo that half-closes after its peer."""

    def __init__(self) -> None:
        self.server = None
        self.port = 0

    async def start(self) -> None:
        self.server = await asyncio.start_server(self._serve, "127.0.0.1", 0, backlog=4096)
        self.port = self.server.sockets[0].getsockname()[1]

    @staticmethod
    async def _serve(reader, writer) -> None:
        try:
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
            writer.write_eof()
            await writer.drain()
        except OSError:
            pass
        finally:
            writer.close()


async def one_stream(port: int, data: bytes, gate: asyncio.Event = None,
                     opened: list = None, all_open: asyncio.Event = None,
                     connects: asyncio.Semaphore = None) -> bool:
    """Sends data, half-closes, reads the echo: True when it came back byte for byte."""
    if connects is not None:
        async with connects:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
    else:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        writer.write(data)
        await writer.drain()
        if opened is not None:
            opened.append(1)
            if len(opened) == CONCURRENT:
                all_open.set()
            # Every stream is live at once before any of them ends.
            await gate.wait()
        writer.write_eof()
        got = bytearray()
        while chunk := await reader.read(65536):
            got += chunk
        return hashlib.sha256(got).digest() == hashlib.sha256(data).digest()
    finally:
        writer.close()


async def steady(pid: int) -> int:
    """Descriptors once they stop changing (bounded wait)."""
    deadline = time.monotonic() + SETTLE_TIMEOUT
    last = open_descriptors(pid)
    while True:
        await asyncio.sleep(0.5)
        now = open_descriptors(pid)
        if now == last or time.monotonic() > deadline:
            return now
        last = now


async def settle(pid: int, idle_fds: int) -> int:
    """Descriptors once the last streams' ends have gone through (bounded wait)."""
    deadline = time.monotonic() + SETTLE_TIMEOUT
    while True:
        fds = open_descriptors(pid)
        if fds <= idle_fds + FD_MARGIN or time.monotonic() > deadline:
            return fds
        await asyncio.sleep(0.2)


async def settled_rss(pid: int) -> int:
    """Resident bytes once they stop falling (bounded wait). A burst's memory goes
    back when its last stream task ends, which can be a moment after its socket closed."""
    deadline = time.monotonic() + SETTLE_TIMEOUT
    last = resident_bytes(pid)
    while True:
        await asyncio.sleep(0.5)
        now = resident_bytes(pid)
        if now >= last or time.monotonic() > deadline:
            return min(now, last)
        last = now


def test_soak_one_tunnel(devrelay, varnolink_process):
    # This process holds both ends of every concurrent stream; each child less.
    raise_fd_limit(2 * CONCURRENT + 1024)
    figures = {"sequential_streams": SEQUENTIAL, "concurrent_streams": CONCURRENT}

    async def main():
        echo = Echo()
        await echo.start()
        proc = varnolink_process(["tcp", str(echo.port), "--server", devrelay.address])
        await asyncio.to_thread(proc.wait_for_line, r"Real-time Traffic Log:")
        port = (await asyncio.to_thread(devrelay.wait_for_tunnel)).port
        pid = proc.pid

        # Warm up (threads, buffers, the runtime's own descriptors), then idle figures.
        for i in range(WARM_UP):
            assert await asyncio.wait_for(one_stream(port, payload(i, 4096)), STREAM_TIMEOUT)
        figures["idle_fds"] = idle_fds = await steady(pid)
        figures["idle_rss"] = idle_rss = resident_bytes(pid)

        started = time.monotonic()
        bytes_moved = 0
        for i in range(SEQUENTIAL):
            data = payload(WARM_UP + i, 4096)
            ok = await asyncio.wait_for(one_stream(port, data), STREAM_TIMEOUT)
            assert ok, f"sequential stream {i}: checksum mismatch"
            bytes_moved += 2 * len(data)
        figures["sequential_seconds"] = round(time.monotonic() - started, 1)
        figures["after_sequential_fds"] = await settle(pid, idle_fds)
        figures["after_sequential_rss"] = await settled_rss(pid)

        # Twice: the second burst must find the first one's memory, not add to it.
        for burst in (1, 2):
            gate, all_open = asyncio.Event(), asyncio.Event()
            opened = []
            connects = asyncio.Semaphore(CONNECTS_IN_FLIGHT)
            datas = [payload(burst * 10_000_000 + i, 32 * 1024) for i in range(CONCURRENT)]
            started = time.monotonic()
            tasks = [asyncio.create_task(one_stream(port, d, gate, opened, all_open, connects))
                     for d in datas]
            await asyncio.wait_for(all_open.wait(), STREAM_TIMEOUT * 5)
            figures[f"burst{burst}_peak_fds"] = open_descriptors(pid)
            figures[f"burst{burst}_peak_rss"] = resident_bytes(pid)
            gate.set()
            results = await asyncio.wait_for(asyncio.gather(*tasks), STREAM_TIMEOUT * 5)
            figures[f"burst{burst}_seconds"] = round(time.monotonic() - started, 1)
            assert all(results), f"{results.count(False)} concurrent streams lost or changed bytes"
            bytes_moved += 2 * sum(len(d) for d in datas)
            figures[f"burst{burst}_final_fds"] = await settle(pid, idle_fds)
            figures[f"burst{burst}_final_rss"] = await settled_rss(pid)

        figures["bytes_through_tunnel"] = bytes_moved
        echo.server.close()
        await echo.server.wait_closed()
        assert proc.running and proc.stderr.text == ""

    asyncio.run(main())
    out = Path(os.environ.get("VARNOLINK_BUILD_DIR", ".")) / "soak-figures.json"
    out.write_text(json.dumps(figures, indent=2) + "\n")
    print(json.dumps(figures, indent=2))

    # A leak per stream shows first here, after the sequential streams.
    assert figures["after_sequential_fds"] <= figures["idle_fds"] + FD_MARGIN, figures
    assert figures["after_sequential_rss"] <= figures["idle_rss"] + RSS_MARGIN, figures
    for burst in (1, 2):
        assert figures[f"burst{burst}_final_fds"] <= figures["idle_fds"] + FD_MARGIN, figures
        assert figures[f"burst{burst}_final_rss"] <= figures["idle_rss"] + rss_margin(), figures
    # Nothing accumulates from one burst to the next.
    assert figures["burst2_final_rss"] <= figures["burst1_final_rss"] + GROWTH_MARGIN, figures
