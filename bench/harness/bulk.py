"""One bulk transfer through a path, with its byte count checked by the peers."""

import json
import subprocess
from dataclasses import dataclass


@dataclass
class BulkResult:
    direction: str
    bytes: int
    seconds: float

    @property
    def megabytes_per_second(self):
        return self.bytes / self.seconds / 1e6


def run(client_binary, port, direction, size, timeout_seconds, wrapper=()):
    argv = [*wrapper, client_binary, "--port", str(port), f"--{direction}", str(size), "--timeout", str(timeout_seconds)]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout_seconds + 30)
    if done.returncode != 0:
        raise RuntimeError(f"{direction} of {size} bytes on port {port} failed: {done.stderr.strip()}")
    report = json.loads(done.stdout)
    if report["bytes"] != size or report["bad_samples"] != 0:
        raise RuntimeError(f"{direction} on port {port} moved a wrong stream: {report}")
    return BulkResult(direction, report["bytes"], report["seconds"])
