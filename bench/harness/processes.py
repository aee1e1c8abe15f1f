"""Processes the benchmark starts: output captured line by line, always stopped."""

import os
import re
import signal
import subprocess
import threading
import time


class ProcessFailed(RuntimeError):
    pass


def _default_interrupt():
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class ManagedProcess:
    """A child process whose standard output is read into lines as it comes."""

    def __init__(self, name, argv, env=None, cwd=None):
        self.name = name
        self.argv = argv
        self._lines = []
        self._changed = threading.Condition()
        self._stderr_path = None
        self.process = subprocess.Popen(
            argv,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            cwd=cwd,
            # A harness started in the background ignores interrupts, and its
            # children would inherit that: the profilers stop on one.
            preexec_fn=_default_interrupt,
            # Its own process group: a signal reaches a profiler and the
            # program it runs alike.
            start_new_session=True,
        )
        self._stderr = []
        self._readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self._lines), daemon=True),
            threading.Thread(target=self._read, args=(self.process.stderr, self._stderr), daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    @property
    def pid(self):
        return self.process.pid

    def _read(self, stream, into):
        for raw in iter(stream.readline, b""):
            with self._changed:
                into.append(raw.decode(errors="replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def line_count(self):
        with self._changed:
            return len(self._lines)

    def wait_for_line(self, pattern, timeout=20, since=0):
        """The first match of `pattern` in a line of standard output, from
        line `since` on (a line_count() taken before the awaited event)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        seen = since
        with self._changed:
            while True:
                for line in self._lines[seen:]:
                    match = regex.search(line)
                    if match:
                        return match
                seen = len(self._lines)
                if self.process.poll() is not None:
                    raise ProcessFailed(self._report(f"ended (status {self.process.returncode})"))
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise ProcessFailed(self._report(f"printed no line matching {pattern!r}"))
                self._changed.wait(min(remaining, 0.2))

    def check_running(self):
        if self.process.poll() is not None:
            raise ProcessFailed(self._report(f"ended (status {self.process.returncode})"))

    def _report(self, what):
        with self._changed:
            out = "\n".join(self._lines[-20:])
            err = "\n".join(self._stderr[-20:])
        return f"{self.name} {what}\n--- stdout:\n{out}\n--- stderr:\n{err}"

    def stop(self, timeout=10, sig=signal.SIGTERM):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.process.wait()
        for reader in self._readers:
            reader.join(timeout=5)
