#!/usr/bin/env python3
"""Compares two builds: runs the suite on build A, then B, then A again and so
on, each round starting every service afresh, and prints each figure's median
for A and B and their ratio. For before/after figures of a change.

  python3 bench/harness/ab.py --a /tmp/before --b build-bench --rounds 3 --skip http --skip micro
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--a", required=True, help="build directory before the change")
    parser.add_argument("--b", required=True, help="build directory after the change")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--skip", action="append", default=[])
    parser.add_argument("--connections", type=int, action="append", default=[])
    parser.add_argument("--wrk-seconds", type=int)
    args = parser.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    values = {"A": {}, "B": {}}
    with tempfile.TemporaryDirectory(prefix="varnolink-ab-") as results:
        for round_number in range(args.rounds):
            for label, build in (("A", args.a), ("B", args.b)):
                out = os.path.join(results, f"{label}{round_number}")
                argv = [sys.executable, os.path.join(here, "main.py"), "--build-dir", build,
                        "--results-dir", out, "--repetitions", "1"]
                argv += ["--smoke"] if args.smoke else []
                for part in args.skip:
                    argv += ["--skip", part]
                for count in args.connections:
                    argv += ["--connections", str(count)]
                if args.wrk_seconds:
                    argv += ["--wrk-seconds", str(args.wrk_seconds)]
                print(f"[ab] round {round_number + 1}/{args.rounds}: {label} ({build})", file=sys.stderr, flush=True)
                subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
                [report] = [f for f in os.listdir(out) if f.endswith(".json")]
                with open(os.path.join(out, report)) as f:
                    figures = json.load(f)["figures"]
                for figure, paths in figures.items():
                    for path, series in paths.items():
                        values[label].setdefault((figure, path), []).extend(series["values"])

    print("| Figure | Path | A median | B median | B ÷ A | A runs | B runs |")
    print("|---|---|---|---|---|---|---|")
    for key in values["A"]:
        a, b = values["A"][key], values["B"].get(key, [])
        if not a or not b:
            continue
        ma, mb = statistics.median(a), statistics.median(b)
        ratio = f"{mb / ma:.2f}" if ma else "—"
        runs = lambda xs: " ".join(f"{x:.4g}" for x in xs)  # noqa: E731
        print(f"| {key[0]} | {key[1]} | {ma:.4g} | {mb:.4g} | {ratio} | {runs(a)} | {runs(b)} |")


if __name__ == "__main__":
    main()
