"""How long the program takes to start and end for a command that does almost
nothing (`--version`): the cost of loading its libraries and of its static
initialisers, which every command pays."""

import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def version_wall_ms(binary, runs=20):
    """Median wall time of `binary --version` in milliseconds, with hyperfine when it is
    installed (it subtracts its own shell-less spawn cost), else timed from here."""
    hyperfine = shutil.which("hyperfine")
    if hyperfine:
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "startup.json")
            subprocess.run([hyperfine, "--shell=none", "--warmup", "3", "--runs", str(runs),
                            "--export-json", out, f"{binary} --version"],
                           check=True, capture_output=True)
            with open(out) as f:
                return json.load(f)["results"][0]["median"] * 1000
    times = []
    for _ in range(runs + 3):
        started = time.perf_counter()
        subprocess.run([binary, "--version"], check=True, capture_output=True)
        times.append((time.perf_counter() - started) * 1000)
    return statistics.median(times[3:])
