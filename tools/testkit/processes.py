"""Real processes under test: the devrelay and the varnolink binary.

Output is captured line by line as it arrives, so a test can wait for a line
while the process keeps running. Every wait is bounded and a failed wait shows
what the process printed. `stop()` ends the process and its output readers.
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Sequence

import target

DEFAULT_TIMEOUT = 15.0 * target.TIME_SCALE
ANSI = re.compile(r"\x1b\[[0-9;]*m")

REPO = Path(os.environ.get("VARNOLINK_SOURCE_DIR") or Path(__file__).resolve().parents[2])


def build_dir() -> Path:
    return Path(os.environ.get("VARNOLINK_BUILD_DIR") or REPO / "build")


def program_dir() -> Path:
    """Where the build's programs are started from: the build folder itself, or for a
    build run under an emulator the tree of launchers that mirrors it (tools/arm.sh)."""
    return Path(os.environ.get("VARNOLINK_PROGRAM_DIR") or build_dir())


def varnolink_bin() -> Path:
    return Path(os.environ.get("VARNOLINK_BIN") or program_dir() / "client/src/main/varnolink")


def devrelay_bin() -> Path:
    return Path(os.environ.get("DEVRELAY_BIN") or build_dir() / "tools/devrelay/devrelay")


def strip_ansi(text: str) -> str:
    return ANSI.sub("", text)


class OutputCapture:
    """Collects one pipe's lines in a thread; lines keep their colour codes."""

    def __init__(self, pipe, name: str) -> None:
        self.name = name
        self.lines: List[str] = []
        self.closed = False
        self._raw = bytearray()
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._run, args=(pipe,), daemon=True)
        self._thread.start()

    def _run(self, pipe) -> None:
        for raw in iter(pipe.readline, b""):
            with self._cond:
                self._raw += raw
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self._cond.notify_all()
        pipe.close()
        with self._cond:
            self.closed = True
            self._cond.notify_all()

    @property
    def text(self) -> str:
        """Everything so far, colour codes included."""
        with self._cond:
            return self._raw.decode("utf-8", "replace")

    @property
    def raw(self) -> bytes:
        with self._cond:
            return bytes(self._raw)

    @property
    def plain(self) -> str:
        """Everything so far without colour codes."""
        return strip_ansi(self.text)

    def wait_for(self, pattern: str, timeout: float) -> re.Match:
        """First line matching `pattern` (colour codes stripped)."""
        return self.wait_for_count(pattern, 1, timeout)[0]

    def wait_for_count(self, pattern: str, count: int, timeout: float) -> List[re.Match]:
        """The first `count` lines matching `pattern`, waiting until there are that many."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        found: List[re.Match] = []
        index = 0
        with self._cond:
            while True:
                while index < len(self.lines) and len(found) < count:
                    m = rx.search(strip_ansi(self.lines[index]))
                    if m:
                        found.append(m)
                    index += 1
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    why = "the stream ended" if self.closed else f"{timeout}s passed"
                    shown = "\n".join(self.lines[-40:])
                    raise AssertionError(
                        f"{len(found)} of {count} {self.name} lines matched {pattern!r} "
                        f"before {why}; {self.name} so far:\n{shown}"
                    )
                self._cond.wait(left)

    def join(self, timeout: float) -> None:
        self._thread.join(timeout)


# util-linux's setpriv makes the kernel send SIGTERM to a started process when
# the thread that started it dies, so a test run that is killed (a ctest time-out,
# Ctrl-C) leaves no relay or client behind holding ports.
_SETPRIV = shutil.which("setpriv")


def _guarded(argv: List[str]) -> List[str]:
    return [_SETPRIV, "--pdeathsig", "TERM", "--", *argv] if _SETPRIV else argv


class ManagedProcess:
    """A started binary. Start it from the test's main thread: it is also ended
    when the thread that started it ends."""

    def __init__(self, argv: Sequence[str], env: Optional[Dict[str, str]] = None,
                 cwd: Optional[Path] = None) -> None:
        self.argv = [str(a) for a in argv]
        if not Path(self.argv[0]).exists():
            raise AssertionError(
                f"{self.argv[0]} does not exist: build it first "
                f"(ninja -C {build_dir()}) or point the environment at it"
            )
        self.proc = subprocess.Popen(
            _guarded(self.argv), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=env, cwd=cwd, start_new_session=True,
        )
        self.pid = self.proc.pid
        self.stdout = OutputCapture(self.proc.stdout, "stdout")
        self.stderr = OutputCapture(self.proc.stderr, "stderr")
        self._stopped_by_us = False

    def wait_for_line(self, pattern: str, *, stream: str = "stdout",
                      timeout: float = DEFAULT_TIMEOUT) -> re.Match:
        out = self.stdout if stream == "stdout" else self.stderr
        try:
            return out.wait_for(pattern, timeout)
        except AssertionError as e:
            raise AssertionError(f"{self.describe()}: {e}") from None

    @property
    def running(self) -> bool:
        return self.proc.poll() is None

    @property
    def returncode(self) -> Optional[int]:
        return self.proc.poll()

    def wait_exit(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        """Waits for the process to end by itself; its exit status."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.describe()} still running after {timeout}s") from None
        self.stdout.join(DEFAULT_TIMEOUT)
        self.stderr.join(DEFAULT_TIMEOUT)
        return code

    def send_signal(self, sig: int) -> None:
        """Sends `sig` on the test's behalf: death by SIGTERM or SIGKILL then
        counts as stopped, not as a crash."""
        self._stopped_by_us = True
        self.proc.send_signal(sig)

    def stop(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        """Ends the process (SIGTERM, then SIGKILL) and returns its exit status."""
        if self.proc.poll() is None:
            self.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout)
        self.stdout.join(timeout)
        self.stderr.join(timeout)
        return self.proc.returncode

    def crashed(self) -> bool:
        """True when the process died of a signal nobody here sent (a crash)."""
        code = self.proc.poll()
        if code is None or code >= 0:
            return False
        return not (self._stopped_by_us and -code in (signal.SIGTERM, signal.SIGKILL))

    def describe(self) -> str:
        name = Path(self.argv[0]).name
        state = "running" if self.running else f"exited with {self.returncode}"
        return f"{name} {' '.join(self.argv[1:])} (pid {self.pid}, {state})"

    def output_report(self) -> str:
        return (f"{self.describe()}\n--- stdout ---\n{self.stdout.text}"
                f"--- stderr ---\n{self.stderr.text}")


@dataclass
class TunnelLine:
    tunnel_id: str
    public_url: str
    port: int


TUNNEL_LINE = r"^tunnel (\S+) ready at (\S+://127\.0\.0\.1:(\d+))"
LISTEN_LINE = r"^devrelay listening on (\S+):(\d+)$"


class DevRelay(ManagedProcess):
    """The C++ development relay, started on an ephemeral port unless told otherwise."""

    def __init__(self, *args: str, port: int = 0, verbose: bool = False,
                 timeout: float = DEFAULT_TIMEOUT) -> None:
        argv = [str(devrelay_bin()), "--port", str(port), *args]
        if verbose:
            argv.append("--verbose")
        super().__init__(argv)
        try:
            m = self.wait_for_line(LISTEN_LINE, timeout=timeout)
        except AssertionError:
            self.stop()  # nobody else knows about it yet
            raise
        self.host = m.group(1)
        self.port = int(m.group(2))
        self.address = f"{self.host}:{self.port}"

    def wait_for_tunnel(self, n: int = 1, timeout: float = DEFAULT_TIMEOUT) -> TunnelLine:
        """The n-th tunnel line (1-based) the relay printed, waiting for it."""
        try:
            m = self.stdout.wait_for_count(TUNNEL_LINE, n, timeout)[n - 1]
        except AssertionError as e:
            raise AssertionError(f"{self.describe()}: {e}\nstderr:\n{self.stderr.text}") from None
        return TunnelLine(m.group(1), m.group(2), int(m.group(3)))


FORWARDING_LINE = r"Forwarding:\s+(\S+)\s+->\s+(\S+)"


def client_env(home: Path, color: bool = False,
               extra: Optional[Dict[str, str]] = None) -> Dict[str, str]:
    """Environment for the client: its own home and config folder, colour as asked."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE")}
    root = target.config_root(home)
    root.mkdir(parents=True, exist_ok=True)
    env.update(target.home_env(home))
    env.update(target.config_root_env(root))
    if color:
        env["CLICOLOR_FORCE"] = "1"
    else:
        env["NO_COLOR"] = "1"
    env.update(extra or {})
    return env


class VarnolinkProcess(ManagedProcess):
    """The real client binary with its own HOME and config folder."""

    def __init__(self, args: Sequence[str], home: Path, *, color: bool = False,
                 env: Optional[Dict[str, str]] = None) -> None:
        self.home = home
        super().__init__([str(varnolink_bin()), *args], env=client_env(home, color, env))

    @property
    def config_dir(self) -> Path:
        return target.config_file(self.home).parent

    def public_url(self, timeout: float = DEFAULT_TIMEOUT) -> str:
        """The public address of the banner's "Forwarding:" row."""
        return self.wait_for_line(FORWARDING_LINE, timeout=timeout).group(1)


def run_varnolink(args: Sequence[str], home: Path, *, color: bool = False,
                  env: Optional[Dict[str, str]] = None, input: Optional[bytes] = None,
                  timeout: float = DEFAULT_TIMEOUT) -> subprocess.CompletedProcess:
    """Runs a command that ends by itself (help, status, authtoken...) to its end."""
    return subprocess.run([str(varnolink_bin()), *args], env=client_env(home, color, env),
                          input=input, capture_output=True, timeout=timeout)
