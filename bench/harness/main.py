#!/usr/bin/env python3
"""Runs the benchmark suite against one build: starts every service, measures
each path in turn (A B A B ...), prints the table and writes it to
bench/results/<timestamp>.md with the raw figures beside it (.json).
bench/run.sh is the way in; it builds first and raises the descriptor limit."""

import argparse
import datetime
import itertools
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import bulk
import held
import microbench
import page
import procstat
import report
import services
import startup
import wrk
import yardstick
from plan import full_plan, smoke_plan
from report import Row
from stats import Series

MIB = 1024 * 1024


def progress(text):
    print(f"[bench] {text}", file=sys.stderr, flush=True)


class Figures:
    """Every measured value, by figure and path."""

    def __init__(self):
        self.series = {}
        self.order = []

    def add(self, figure, path, value):
        if figure not in self.series:
            self.series[figure] = {}
            self.order.append(figure)
        self.series[figure].setdefault(path, Series()).add(value)

    def get(self, figure):
        return self.series.get(figure, {})

    def to_json(self):
        return {f: {p: s.to_json() for p, s in paths.items()} for f, paths in self.series.items()}


class Binaries:
    def __init__(self, build_dir, skip=()):
        self.varnolink = os.path.join(build_dir, "client/src/main/varnolink")
        self.devrelay = os.path.join(build_dir, "tools/devrelay/devrelay")
        self.microbench = os.path.join(build_dir, "bench/varnolink_microbench")
        self.bulk_server = os.path.join(build_dir, "bench/varnolink_bulk_server")
        self.bulk_client = os.path.join(build_dir, "bench/varnolink_bulk_client")
        for name, path in vars(self).items():
            if name == "microbench" and "micro" in skip:
                continue
            if not os.access(path, os.X_OK):
                raise SystemExit(f"bench: {path} is missing; build the benchmark targets first")


class Bench:
    def __init__(self, plan, binaries, workdir):
        self.plan = plan
        self.bin = binaries
        self.workdir = workdir
        self.figures = Figures()
        self.processes = []
        self.notes = []

    # -- services ---------------------------------------------------------

    def _keep(self, process):
        self.processes.append(process)
        return process

    def start(self):
        most_held = max(self.plan.held_counts)
        self.nginx, self.nginx_port = services.start_nginx(self.workdir, most_held + 1024)
        self._keep(self.nginx)
        self.bulk_server, self.bulk_port = services.start_bulk_server(self.bin.bulk_server)
        self._keep(self.bulk_server)
        self.haproxy, hop_ports = services.start_haproxy(
            self.workdir, {"http_hop": self.nginx_port, "bulk_hop": self.bulk_port}
        )
        self._keep(self.haproxy)
        self.relay = services.Relay(self.bin.devrelay)
        self._keep(self.relay.process)
        self.tunnel_http, http_port = services.start_tunnel(
            self.bin.varnolink, self.relay, "http", self.nginx_port, self.workdir
        )
        self._keep(self.tunnel_http)
        self.tunnel_tcp, tcp_port = services.start_tunnel(
            self.bin.varnolink, self.relay, "tcp", self.nginx_port, self.workdir
        )
        self._keep(self.tunnel_tcp)
        self.tunnel_bulk, bulk_tunnel_port = services.start_tunnel(
            self.bin.varnolink, self.relay, "tcp", self.bulk_port, self.workdir
        )
        self._keep(self.tunnel_bulk)

        self.http_ports = {
            "direct": self.nginx_port,
            "one hop": hop_ports["http_hop"],
            "tunnel http": http_port,
            "tunnel tcp": tcp_port,
        }
        self.bulk_ports = {"direct": self.bulk_port, "one hop": hop_ports["bulk_hop"], "tunnel tcp": bulk_tunnel_port}
        # The process in the middle of each path, whose cost is the path's own.
        self.middle = {"one hop": self.haproxy, "tunnel http": self.tunnel_http, "tunnel tcp": self.tunnel_tcp}
        self.bulk_middle = {"one hop": self.haproxy, "tunnel tcp": self.tunnel_bulk}

    def stop(self):
        for process in reversed(self.processes):
            process.stop()

    def check_alive(self):
        for process in self.processes:
            process.check_running()

    # -- memory -------------------------------------------------------------

    def measure_memory(self):
        relay_pid = self.relay.process.pid
        for path, tunnel, port in (
            ("tunnel http", self.tunnel_http, self.http_ports["tunnel http"]),
            ("tunnel tcp", self.tunnel_tcp, self.http_ports["tunnel tcp"]),
        ):
            pid = tunnel.pid
            self.figures.add("client RSS, idle", path, procstat.rss_bytes(pid) / MIB)
            self.figures.add("client PSS, idle", path, procstat.pss_bytes(pid) / MIB)
            for count in self.plan.held_counts:
                progress(f"memory: {count} held visitor connections through the {path}")
                descriptors = procstat.open_descriptors(pid)
                before = procstat.rss_bytes(pid)
                relay_before = procstat.rss_bytes(relay_pid)
                with held.HeldConnections(port, count, pid, self.plan.transfer_timeout_seconds):
                    time.sleep(0.3)
                    during = procstat.rss_bytes(pid)
                    relay_during = procstat.rss_bytes(relay_pid)
                held.wait_for_descriptors_at_most(pid, descriptors, self.plan.transfer_timeout_seconds)
                self.figures.add(f"client RSS, {count} held streams", path, during / MIB)
                self.figures.add(f"client bytes per held stream ({count})", path, (during - before) / count)
                self.figures.add(f"devrelay bytes per held stream ({count})", path, (relay_during - relay_before) / count)
            # The client gives a burst's memory back once its last stream has ended.
            time.sleep(1.0)
            self.figures.add("client RSS after the streams closed", path, procstat.rss_bytes(pid) / MIB)
            self.check_alive()

    # -- HTTP ---------------------------------------------------------------

    def _http_configs(self):
        return list(itertools.product(self.plan.files, self.plan.connections))

    def _wrk_once(self, figure_prefix, path, file, connections, seconds):
        url = f"http://127.0.0.1:{self.http_ports[path]}/{file}"
        middle = self.middle.get(path)
        tunnel = path.startswith("tunnel")
        cpu_before = procstat.cpu_seconds(middle.pid) if middle else 0.0
        relay_before = procstat.cpu_seconds(self.relay.process.pid) if tunnel else 0.0
        result = wrk.run(url, connections, seconds)
        if result.errors or result.requests == 0:
            raise RuntimeError(f"{path} {file} x{connections}: {result.errors} errors in {result.requests} requests")
        if figure_prefix is None:
            return
        self.figures.add(f"{figure_prefix}: requests", path, result.requests_per_second)
        self.figures.add(f"{figure_prefix}: latency p50", path, result.p50_ms)
        self.figures.add(f"{figure_prefix}: latency p99", path, result.p99_ms)
        if middle:
            used = procstat.cpu_seconds(middle.pid) - cpu_before
            self.figures.add(f"{figure_prefix}: middle CPU", path, used / result.requests * 1e6)
        if tunnel:
            used = procstat.cpu_seconds(self.relay.process.pid) - relay_before
            self.figures.add(f"{figure_prefix}: devrelay CPU", path, used / result.requests * 1e6)

    @staticmethod
    def _http_label(file, connections):
        size = "100 B" if file == services.SMALL_FILE else "64 KiB"
        return f"HTTP {size}, {connections} conn"

    def measure_http(self):
        configs = self._http_configs()
        paths = list(self.http_ports)
        if self.plan.warmup_seconds:
            for path in paths:
                self._wrk_once(None, path, self.plan.files[0], max(self.plan.connections), self.plan.warmup_seconds)
        if self.plan.smoke:
            # One short run per path, each on another file and connection count,
            # so every path, file and count is exercised once.
            for i, path in enumerate(paths):
                file, connections = configs[i % len(configs)]
                progress(f"http smoke: {path}, {file}, {connections} connections")
                self._wrk_once(self._http_label(file, connections), path, file, connections, self.plan.wrk_seconds)
            return
        for file, connections in configs:
            label = self._http_label(file, connections)
            for repetition in range(self.plan.repetitions):
                for path in paths:
                    progress(f"{label}, {path}, run {repetition + 1}/{self.plan.repetitions}")
                    self._wrk_once(label, path, file, connections, self.plan.wrk_seconds)
                self.check_alive()

    # -- bulk ---------------------------------------------------------------

    def measure_bulk(self):
        size = self.plan.bulk_bytes
        label_size = f"{size / 1024**3:g} GiB" if size >= 1024**3 else f"{size / MIB:g} MiB"
        for direction in ("download", "upload"):
            label = f"bulk {direction} {label_size}"
            for repetition in range(self.plan.repetitions):
                for path, port in self.bulk_ports.items():
                    progress(f"{label}, {path}, run {repetition + 1}/{self.plan.repetitions}")
                    middle = self.bulk_middle.get(path)
                    tunnel = path.startswith("tunnel")
                    if middle:
                        procstat.reset_peak_rss(middle.pid)
                        cpu_before = procstat.cpu_seconds(middle.pid)
                    if tunnel:
                        relay_before = procstat.cpu_seconds(self.relay.process.pid)
                    result = bulk.run(self.bin.bulk_client, port, direction, size, self.plan.transfer_timeout_seconds)
                    gigabytes = result.bytes / 1e9
                    self.figures.add(f"{label}: throughput", path, result.megabytes_per_second)
                    if middle:
                        used = procstat.cpu_seconds(middle.pid) - cpu_before
                        self.figures.add(f"{label}: middle CPU", path, used / gigabytes)
                        self.figures.add(f"{label}: middle peak RSS", path, procstat.peak_rss_bytes(middle.pid) / MIB)
                    if tunnel:
                        used = procstat.cpu_seconds(self.relay.process.pid) - relay_before
                        self.figures.add(f"{label}: devrelay CPU", path, used / gigabytes)
                self.check_alive()

    # -- micro-benchmarks ---------------------------------------------------------

    def measure_micro(self):
        progress("micro-benchmarks")
        self.micro = microbench.run(self.bin.microbench, self.plan.micro_min_seconds, self.plan.micro_repetitions)

    # -- table --------------------------------------------------------------

    def rows(self, skip=()):
        units = {
            "requests": ("req/s", 0),
            "latency p50": ("ms", 3),
            "latency p99": ("ms", 3),
            "middle CPU": ("CPU µs/req (haproxy or client)", 1),
            "devrelay CPU": ("CPU µs/req (devrelay)", 1),
            "throughput": ("MB/s", 0),
            "middle peak RSS": ("peak RSS MiB (haproxy or client)", 1),
        }
        rows = []
        for figure in self.figures.order:
            if any(figure.startswith(f"{layout}: ") for layout in skip):
                continue
            series = self.figures.get(figure)
            tunnel = "tunnel tcp" if figure.startswith("bulk") else "tunnel http"
            kind = figure.rsplit(": ", 1)[-1]
            unit, digits = units.get(kind, ("", 1))
            if figure.startswith("bulk") and kind.endswith("CPU"):
                unit = "CPU s/GB (haproxy or client)" if kind == "middle CPU" else "CPU s/GB (devrelay)"
                digits = 2
            elif figure.startswith("start-up"):
                unit, digits = "ms wall", 2
            elif ("RSS" in figure or "PSS" in figure) and ": " not in figure:
                unit, digits = "MiB", 1
            elif "bytes per held stream" in figure:
                unit, digits = "bytes", 0
            rows.append(Row(figure, unit, series, tunnel, digits))
        return rows


def git_revision(repo):
    try:
        head = subprocess.run(["git", "-C", repo, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
        dirty = subprocess.run(["git", "-C", repo, "status", "--porcelain", "--untracked-files=no"], capture_output=True, text=True)
        if head.returncode != 0:
            return "unknown (not a git checkout)"
        return head.stdout.strip() + (" (with uncommitted changes)" if dirty.stdout.strip() else "")
    except OSError:
        return "unknown"


def raise_descriptor_limit(plan):
    """Held connections need one descriptor each here; fewer are held when the
    hard limit does not allow them, and the report says so."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(plan.held_counts) + 512
    if soft < wanted:
        soft = min(wanted, hard) if hard != resource.RLIM_INFINITY else wanted
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    notes = []
    usable = soft - 512
    if max(plan.held_counts) > usable:
        notes.append(f"descriptor limit {soft}: held connections capped at {usable}")
        plan.held_counts = [min(n, usable) for n in plan.held_counts]
    return notes


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--results-dir", required=True)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--skip", action="append", default=[], choices=["memory", "http", "bulk", "micro", "yardstick", "page"])
    parser.add_argument("--yardstick-dir", help="where the yardstick's relay and refclient were built")
    parser.add_argument("--yardstick-missing", help="why the yardstick was not built; its part is skipped")
    parser.add_argument("--connections", type=int, action="append", help="wrk connection counts (repeatable)")
    parser.add_argument("--wrk-seconds", type=int, help="length of each wrk run")
    parser.add_argument("--layout", action="append", choices=list(yardstick.LAYOUTS),
                        help="yardstick layouts to measure (repeatable; default: all, smoke: split)")
    parser.add_argument("--path", action="append", choices=list(yardstick.PATHS),
                        help="yardstick paths to measure (repeatable; default: all)")
    parser.add_argument("--compare-binary", help="a second varnolink measured beside the first (paths 'base ...')")
    args = parser.parse_args()

    plan = smoke_plan() if args.smoke else full_plan(args.repetitions)
    if args.connections:
        plan.connections = args.connections
    if args.wrk_seconds:
        plan.wrk_seconds = args.wrk_seconds
    binaries = Binaries(args.build_dir, args.skip)
    binaries.compared = args.compare_binary
    if args.path and yardstick.REFERENCE not in args.path:
        args.path.append(yardstick.REFERENCE)
    yardstick.use_paths(args.path, args.compare_binary)
    notes = raise_descriptor_limit(plan)
    started = datetime.datetime.now()
    load_before = procstat.load_average()
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

    with tempfile.TemporaryDirectory(prefix="varnolink-bench-") as workdir:
        # nginx reads its files as whatever user it runs as.
        os.chmod(workdir, 0o755)
        bench = Bench(plan, binaries, workdir)
        bench.micro = []
        try:
            progress("starting nginx, haproxy, the bulk server, the devrelay and three tunnels")
            bench.start()
            if "memory" not in args.skip:
                bench.measure_memory()
                progress("start-up: varnolink --version")
                bench.figures.add("start-up, varnolink --version (median of 20)", "tunnel tcp",
                                  startup.version_wall_ms(binaries.varnolink))
            if "http" not in args.skip:
                bench.measure_http()
            if "bulk" not in args.skip:
                bench.measure_bulk()
            if "micro" not in args.skip:
                bench.measure_micro()
        finally:
            bench.stop()
        page_result = None
        if "page" not in args.skip:
            reason = page.missing(repo)
            if reason:
                notes.append(f"inspector page skipped: {reason}")
            else:
                progress("inspector page in Chromium")
                page_result = page.run(repo, plan.smoke)
        yardstick_layouts = []
        if args.yardstick_missing:
            notes.append(f"yardstick skipped: {args.yardstick_missing}")
        elif args.yardstick_dir and "yardstick" not in args.skip:
            layouts = args.layout or (["split"] if plan.smoke else list(yardstick.LAYOUTS))
            yardstick_layouts = yardstick.run(
                plan, binaries, args.yardstick_dir, workdir, bench.figures, progress, layouts
            )

    load_after = procstat.load_average()
    seconds = (datetime.datetime.now() - started).total_seconds()
    header = [
        f"# varnolink benchmarks, {started:%Y-%m-%d %H:%M:%S}",
        "",
        f"- revision: {git_revision(repo)}; build: {os.path.abspath(args.build_dir)}",
        f"- mode: {'smoke' if plan.smoke else 'full'}; {plan.repetitions} run(s) per path, paths alternating; "
        f"wrk {plan.wrk_seconds} s per run; bulk {plan.bulk_bytes} bytes; held {plan.held_counts}",
        f"- load average before {load_before[0]:.2f}, after {load_after[0]:.2f}; {os.cpu_count()} CPUs; {seconds:.0f} s",
        "- cells: median ±half the range of the runs; ratios of medians (tunnel http for HTTP rows, tunnel tcp for bulk rows)",
    ] + [f"- note: {n}" for n in notes]
    text = "\n".join(header) + "\n\n" + report.table(bench.rows(skip=yardstick_layouts)) + "\n"
    if yardstick_layouts:
        text += "\n## Against the yardstick (Go relay; refclient is the plain Go client)\n\n"
        text += yardstick.table(bench.figures, yardstick_layouts) + "\n"
    if bench.micro:
        text += "\n" + report.micro_table(bench.micro) + "\n"
    if page_result:
        text += "\n" + page.table(page_result) + "\n"
    print(text)

    os.makedirs(args.results_dir, exist_ok=True)
    stem = os.path.join(args.results_dir, f"{started:%Y%m%d-%H%M%S}{'-smoke' if plan.smoke else ''}")
    with open(stem + ".md", "w") as f:
        f.write(text)
    with open(stem + ".json", "w") as f:
        json.dump({"figures": bench.figures.to_json(), "micro": bench.micro, "page": page_result, "notes": notes},
                  f, indent=1)
    progress(f"written {stem}.md and {stem}.json")


if __name__ == "__main__":
    main()
