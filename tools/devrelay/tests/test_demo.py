"""tools/demo.sh end to end: the self-check, an outside relay, Ctrl-C, bad arguments."""

import os
import pty
import re
import signal
import socket
import subprocess
import time

import pytest

from fixtures import REPO_ROOT, devrelay_bin, free_port, varnolink_bin

DEMO = REPO_ROOT / "tools" / "demo.sh"
UP_LINE = re.compile(r"Tunnel is up: (http://127\.0\.0\.1:(\d+)) -> http://127\.0\.0\.1:(\d+)")


def demo_env(tmp_path, **extra):
    env = {k: v for k, v in os.environ.items() if k not in ("VARNOLINK_SERVER", "NO_COLOR")}
    env.update(VARNOLINK_BIN=str(varnolink_bin()), DEVRELAY_BIN=str(devrelay_bin()),
               DEMO_RELAY_PORT=str(free_port()), DEMO_INSPECT_PORT=str(free_port()),
               TMPDIR=str(tmp_path), DEMO_SECONDS="1", HOME=str(tmp_path),
               XDG_CONFIG_HOME=str(tmp_path / ".config"))
    env.update(extra)
    return env


def refused(port: int) -> bool:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
    except ConnectionRefusedError:
        return True
    return False


def test_self_check_runs_and_leaves_nothing(tmp_path):
    env = demo_env(tmp_path)
    r = subprocess.run(["bash", str(DEMO)], stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=120, env=env)
    out = r.stdout + r.stderr
    assert r.returncode == 0, out
    assert "Hello from varnolink!" in r.stdout
    assert "demo: self-check passed" in r.stdout
    assert f"devrelay on 127.0.0.1:{env['DEMO_RELAY_PORT']}" in r.stdout
    assert f"http://127.0.0.1:{env['DEMO_INSPECT_PORT']}" in r.stdout
    m = UP_LINE.search(r.stdout)
    assert m, out
    public_port, local_port = int(m.group(2)), int(m.group(3))
    assert re.search(r"» GET +/ +200 - \d+ms", r.stdout), out  # the client's traffic log
    for port in (int(env["DEMO_RELAY_PORT"]), public_port, local_port):
        assert refused(port), f"port {port} still open after the demo"
    assert list(tmp_path.glob("varnolink-demo.*")) == []  # its work folder is gone


def test_outside_relay_is_used_as_is(tmp_path, devrelay):
    env = demo_env(tmp_path)
    del env["DEVRELAY_BIN"]  # must not be needed
    r = subprocess.run(["bash", str(DEMO), "--server", devrelay.address],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120,
                       env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "no relay started here" in r.stdout
    assert UP_LINE.search(r.stdout).group(1) == devrelay.wait_for_tunnel().public_url
    assert refused(int(env["DEMO_RELAY_PORT"]))


@pytest.mark.parametrize("stop", ["ctrl-c", "sigterm"])
def test_interactive_run_stops_everything(tmp_path, stop):
    env = demo_env(tmp_path)
    master, slave = pty.openpty()
    proc = subprocess.Popen(["bash", str(DEMO)], stdin=slave, stdout=slave, stderr=slave,
                            env=env, start_new_session=True)
    os.close(slave)
    output = b""
    try:
        deadline = time.monotonic() + 60
        while b"Ctrl-C stops everything." not in output.split(b"Try it")[-1]:
            assert time.monotonic() < deadline, output.decode(errors="replace")
            try:
                output += os.read(master, 65536)
            except OSError:  # the terminal closed: the demo ended by itself
                pytest.fail(output.decode(errors="replace"))
        text = re.sub(r"\x1b\[[0-9;]*m", "", output.decode(errors="replace"))
        url = re.search(r"curl (http://127\.0\.0\.1:(\d+))/", text)
        local = re.search(r"Local server +http://127\.0\.0\.1:(\d+)", text)
        assert url and local, text
        if stop == "ctrl-c":
            # What the terminal does on Ctrl-C: SIGINT to the whole foreground group.
            os.killpg(proc.pid, signal.SIGINT)
        else:
            proc.send_signal(signal.SIGTERM)  # the script alone
        proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=30)
        os.close(master)
    for port in (int(env["DEMO_RELAY_PORT"]), int(url.group(2)), int(local.group(1))):
        assert refused(port), f"port {port} still open after {stop}"
    assert list(tmp_path.glob("varnolink-demo.*")) == []


@pytest.mark.parametrize("args, message", [
    (["--bogus"], "unknown argument '--bogus'"),
    (["--server"], "--server needs HOST:PORT"),
])
def test_bad_arguments(tmp_path, args, message):
    r = subprocess.run(["bash", str(DEMO), *args], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=30, env=demo_env(tmp_path))
    assert r.returncode == 2
    assert message in r.stderr
