"""Processes started by the kit do not outlive a test run that is killed."""

import os
import socket
import subprocess
import sys
import time
from pathlib import Path

KIT = Path(__file__).resolve().parents[1]

STARTER = """
import sys, time
sys.path.insert(0, sys.argv[1])
from processes import DevRelay
relay = DevRelay()
print(relay.pid, relay.port, flush=True)
time.sleep(600)
"""


def test_killed_test_run_leaves_no_relay():
    runner = subprocess.Popen([sys.executable, "-c", STARTER, str(KIT)], stdout=subprocess.PIPE,
                              text=True, env=os.environ.copy())
    try:
        pid, port = map(int, runner.stdout.readline().split())
    finally:
        runner.kill()  # what a ctest time-out does
        runner.wait(15)
    deadline = time.monotonic() + 15
    while Path(f"/proc/{pid}").exists() and Path(f"/proc/{pid}/stat").read_text().split()[2] != "Z":
        assert time.monotonic() < deadline, f"devrelay {pid} outlived the killed test run"
        time.sleep(0.05)
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        raise AssertionError(f"port {port} still accepts connections")
    except ConnectionRefusedError:
        pass
