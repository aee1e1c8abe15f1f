"""The inspector page under a full store in headless Chromium
(bench/inspector_page_bench.mjs), read from its JSON line."""

import json
import os
import shutil
import subprocess

CHROMIUM = "/usr/bin/chromium"


def missing(repo):
    """Why the page cannot be measured here, or None."""
    if not shutil.which("node"):
        return "node is not installed"
    if not os.path.exists(CHROMIUM):
        return f"Chromium is not installed at {CHROMIUM}"
    modules = os.path.join(repo, "client/src/inspector/browser_test/node_modules/playwright-core")
    if not os.path.isdir(modules):
        return "playwright-core is not installed (npm install in client/src/inspector/browser_test)"
    return None


def run(repo, smoke, timeout_seconds=600):
    argv = ["node", os.path.join(repo, "bench/inspector_page_bench.mjs"), "--json"]
    if smoke:
        argv.append("--smoke")
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout_seconds)
    lines = done.stdout.strip().splitlines()
    # Over the frame budget the script fails but still reports its figures: the table shows them.
    if not lines:
        raise RuntimeError(f"inspector page bench failed ({done.returncode}): {done.stderr[-2000:]}")
    result = json.loads(lines[-1])
    result["over_budget"] = done.returncode != 0
    return result


def table(result):
    budget = result["budget_ms"]
    lines = [
        f"| Inspector page, {result['records']} records with {result['body_bytes'] // 1024} KiB bodies "
        "| longest frame CPU ms median | CPU ms p95 | wall ms median | wall ms p95 | whole change CPU ms median | runs |",
        "|---|---|---|---|---|---|---|",
    ]
    for name, s in result["figures"].items():
        cpu = s.get("cpu")
        wall = s["wall"]
        cells = [f"{cpu['median']:.2f}", f"{cpu['p95']:.2f}"] if cpu else ["—", "—"]
        whole = s.get("cpu_whole_change")
        cells += [f"{wall['median']:.2f}", f"{wall['p95']:.2f}", f"{whole['median']:.2f}" if whole else "—",
                  str(wall["runs"])]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    verdict = "over" if result["over_budget"] else "within"
    lines.append(f"\nFilter and poll re-render: {verdict} the {budget} ms frame budget "
                 "(the longest frame's main-thread CPU, p95).")
    return "\n".join(lines)
