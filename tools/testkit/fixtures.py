"""pytest fixtures of the end-to-end test kit.

A test folder uses them through its conftest.py:

    import os, sys
    sys.path.insert(0, os.path.join(os.environ.get("VARNOLINK_SOURCE_DIR", "<relative path to repo>"),
                                    "tools", "testkit"))
    from fixtures import *  # noqa: F401,F403

Everything a fixture starts is stopped when the test ends; a process that
crashed (died of a signal nobody sent) fails the test with its output.
"""

from __future__ import annotations

import socket
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional

import pytest

import relay_protocol  # noqa: F401 - re-exported for tests
from curl_client import CurlResult, curl
from processes import (DEFAULT_TIMEOUT, REPO, DevRelay, ManagedProcess, TunnelLine,
                       VarnolinkProcess, devrelay_bin, run_varnolink, strip_ansi,
                       varnolink_bin)
from scripted_client import ScriptedClient
from scripted_relay import ScriptedRelay
from servers import (CloseEarly, EchoServer, LocalHttpServer, Reply, Request, Reset,
                     SinkServer, SourceServer, StopReading, close_early, echo, fixed, large,
                     pattern_bytes, reset, slow, stop_reading)

__all__ = [
    # fixtures
    "devrelay", "devrelay_factory", "varnolink_process", "tunnel", "scripted_relay",
    "http_server", "http_server_factory", "echo_server", "sink_server", "source_server",
    # helpers
    "free_port", "curl", "CurlResult", "run_varnolink", "strip_ansi", "pattern_bytes",
    "Tunnel", "DevRelay", "VarnolinkProcess", "ScriptedRelay", "ScriptedClient", "LocalHttpServer",
    "EchoServer", "SinkServer", "SourceServer", "TunnelLine", "DEFAULT_TIMEOUT",
    "varnolink_bin", "devrelay_bin", "relay_protocol", "REPO_ROOT",
    # HTTP server behaviours
    "Reply", "Request", "Reset", "CloseEarly", "StopReading",
    "fixed", "echo", "large", "slow", "reset", "close_early", "stop_reading",
]


REPO_ROOT = REPO


def free_port() -> int:
    """A loopback port that was free a moment ago (another process may still take it)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _stop_all(processes: List[ManagedProcess]) -> None:
    crashed = []
    for p in processes:
        p.stop()
        if p.crashed():
            crashed.append(p.output_report())
    if crashed:
        pytest.fail("process crashed:\n" + "\n".join(crashed), pytrace=False)


@pytest.fixture
def devrelay_factory():
    """devrelay_factory(*options, port=0, verbose=False) -> DevRelay, already listening."""
    started: List[ManagedProcess] = []

    def start(*options: str, port: int = 0, verbose: bool = False) -> DevRelay:
        relay = DevRelay(*options, port=port, verbose=verbose)
        started.append(relay)
        return relay

    yield start
    _stop_all(started)


@pytest.fixture
def devrelay(devrelay_factory) -> DevRelay:
    """A devrelay with default options on an ephemeral port (`.address`, `.port`)."""
    return devrelay_factory()


@pytest.fixture
def varnolink_process(tmp_path):
    """varnolink_process(args, env=None, color=False) -> VarnolinkProcess.

    HOME and XDG_CONFIG_HOME point into the test's own folder; NO_COLOR=1, or
    CLICOLOR_FORCE=1 with color=True.
    """
    started: List[ManagedProcess] = []

    def start(args: List[str], env: Optional[Dict[str, str]] = None,
              color: bool = False) -> VarnolinkProcess:
        proc = VarnolinkProcess(args, tmp_path / "home", color=color, env=env)
        started.append(proc)
        return proc

    yield start
    _stop_all(started)


@dataclass
class Tunnel:
    process: VarnolinkProcess
    public_url: str  # from the banner
    relay_line: TunnelLine  # from the devrelay's output
    inspect_port: Optional[int]  # HTTP tunnels only

    @property
    def inspector_url(self) -> str:
        return f"http://127.0.0.1:{self.inspect_port}"


@pytest.fixture
def tunnel(devrelay, varnolink_process):
    """tunnel(protocol, local_port, *args, color=False, env=None) -> Tunnel.

    Runs `varnolink <protocol> <local_port> --server <devrelay>` and waits for the
    banner. HTTP tunnels get a free --inspect-port unless `args` names one, so
    tests running side by side never share an inspector.
    """
    count = 0

    def start(protocol: str, local_port: int, *args: str, color: bool = False,
              env: Optional[Dict[str, str]] = None) -> Tunnel:
        nonlocal count
        extra: List[str] = []
        inspect_port = None
        if protocol == "http":
            named = [a for a in args if a.startswith("--inspect-port")]
            if named:
                value = named[0].partition("=")[2] or args[list(args).index(named[0]) + 1]
                inspect_port = int(value)
            else:
                inspect_port = free_port()
                extra = ["--inspect-port", str(inspect_port)]
        proc = varnolink_process(
            [protocol, str(local_port), "--server", devrelay.address, *extra, *args],
            env=env, color=color)
        url = proc.public_url()
        count += 1
        line = devrelay.wait_for_tunnel(count)
        return Tunnel(proc, url, line, inspect_port)

    return start


@pytest.fixture
def scripted_relay():
    """A ScriptedRelay listening on 127.0.0.1 (`.address` for --server)."""
    relay = ScriptedRelay()
    yield relay
    relay.close()


@pytest.fixture
def http_server_factory():
    """http_server_factory(handler=None) -> LocalHttpServer (default: 200 "hello\\n")."""
    servers: List[LocalHttpServer] = []

    def start(handler: Optional[Callable] = None) -> LocalHttpServer:
        srv = LocalHttpServer(handler)
        servers.append(srv)
        return srv

    yield start
    for srv in servers:
        srv.close()


@pytest.fixture
def http_server(http_server_factory) -> LocalHttpServer:
    """A LocalHttpServer; set `.handler` or `.route(path, handler)` in the test."""
    return http_server_factory()


@pytest.fixture
def echo_server():
    srv = EchoServer()
    yield srv
    srv.close()


@pytest.fixture
def sink_server():
    """Keeps what each connection sent: `wait_complete(index)` once the peer ended."""
    srv = SinkServer()
    yield srv
    srv.close()


@pytest.fixture
def source_server():
    """source_server(data) -> SourceServer sending `data` on every connection."""
    servers: List[SourceServer] = []

    def start(data: bytes) -> SourceServer:
        srv = SourceServer(data)
        servers.append(srv)
        return srv

    yield start
    for srv in servers:
        srv.close()
