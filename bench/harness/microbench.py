"""The Google Benchmark micro-benchmarks, read from their JSON report."""

import json
import subprocess


def run(binary, min_time_seconds, repetitions, timeout_seconds=600):
    argv = [binary, "--benchmark_format=json", f"--benchmark_min_time={min_time_seconds}"]
    if repetitions > 1:
        argv += [f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout_seconds)
    if done.returncode != 0:
        raise RuntimeError(f"{binary} failed ({done.returncode}): {done.stderr[-2000:]}")
    report = json.loads(done.stdout)
    rows = []
    for entry in report["benchmarks"]:
        if entry.get("error_occurred"):
            raise RuntimeError(f"{entry['name']}: {entry.get('error_message')}")
        aggregate = entry.get("aggregate_name")
        if repetitions > 1 and aggregate != "median":
            continue
        name = entry.get("run_name", entry["name"])
        spread = _coefficient_of_variation(report, name) if repetitions > 1 else 0.0
        rows.append(
            {
                "name": name,
                # CPU time: on a shared machine waiting for a processor is not the code's cost.
                "ns_per_op": _to_ns(entry["cpu_time"], entry["time_unit"]),
                "bytes_per_second": entry.get("bytes_per_second"),
                "items_per_second": entry.get("items_per_second"),
                "spread": spread,
            }
        )
    return rows


def _coefficient_of_variation(report, name):
    for entry in report["benchmarks"]:
        if entry.get("run_name") == name and entry.get("aggregate_name") == "cv":
            return entry["cpu_time"]
    return 0.0


def _to_ns(value, unit):
    return value * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
