"""varnolink beside the yardstick: the plain Go reference client (`refclient`)
and varnolink behind the same Go relay, plus varnolink behind the devrelay,
all ending at the same nginx and bulk server. Every figure is also given as a
ratio to refclient, measured in the same run with the paths alternating.

Layouts place the pieces on CPUs with taskset. "split" is the reference: CPU 0
holds the visitor side (wrk, the bulk client) and the relays, as a remote relay
would; CPU 1 holds nginx, the bulk server and the client under test, as a
developer's laptop would. "shared" leaves every process free to run anywhere."""

import os
import time

import bulk
import procstat
import services
import wrk
from processes import ManagedProcess

MIB = 1024 * 1024

# Path name -> (client, relay, tunnel kind). refclient is the yardstick's client.
PATHS = {
    "refclient": ("refclient", "go relay", "tcp"),
    "varnolink tcp": ("varnolink", "go relay", "tcp"),
    "varnolink http": ("varnolink", "go relay", "http"),
    "varnolink tcp, devrelay": ("varnolink", "devrelay", "tcp"),
}
REFERENCE = "refclient"

# A second varnolink build measured beside the first (--compare-binary), so a
# change is judged against its base in the same run.
COMPARED_PATHS = {
    "base tcp": ("varnolink base", "go relay", "tcp"),
    "base http": ("varnolink base", "go relay", "http"),
}


def use_paths(names=None, compare_binary=None):
    """Narrows PATHS to `names` (all when none) and adds the compared build's paths."""
    global PATHS
    chosen = {name: spec for name, spec in PATHS.items() if not names or name in names}
    if compare_binary:
        chosen.update(COMPARED_PATHS)
    PATHS = chosen

LAYOUTS = {
    "split": {"visitor": "0", "local": "1"},
    "shared": None,
}


def pinned(layout, side):
    """The taskset prefix for one side of a layout, or none."""
    if layout is None or os.cpu_count() < 2:
        return []
    return ["taskset", "-c", layout[side]]


class GoRelay:
    """The yardstick's relay; prints one TUNNEL_READY line per granted tunnel."""

    def __init__(self, binary, wrapper=()):
        self.process = ManagedProcess("go relay", [*wrapper, binary, "-control", "127.0.0.1:0"])
        match = self.process.wait_for_line(r"RELAY control=(127\.0\.0\.1:\d+)")
        self.address = match.group(1)

    def next_tunnel(self, seen_lines):
        match = self.process.wait_for_line(r"TUNNEL_READY .* public=127\.0\.0\.1:(\d+)", since=seen_lines)
        return int(match.group(1))


class Comparison:
    """One layout's services and tunnels, measured into `figures` under
    figure names prefixed with the layout."""

    def __init__(self, name, layout, plan, binaries, yardstick_dir, workdir, figures, progress):
        self.name = name
        self.layout = layout
        self.plan = plan
        self.bin = binaries
        self.yardstick_dir = yardstick_dir
        self.workdir = os.path.join(workdir, f"yardstick-{name}")
        os.makedirs(self.workdir, exist_ok=True)
        os.chmod(self.workdir, 0o755)
        self.figures = figures
        self.progress = progress
        self.processes = []
        self.clients = {}  # path -> process, for HTTP
        self.bulk_clients = {}  # path -> process, for bulk
        self.http_ports = {}
        self.bulk_ports = {}

    def _keep(self, process):
        self.processes.append(process)
        return process

    def _start_client(self, path, local_port):
        client, relay_name, kind = PATHS[path]
        local = pinned(self.layout, "local")
        if relay_name == "devrelay":
            process, port = services.start_tunnel(
                self.bin.varnolink, self.devrelay, kind, local_port, self.workdir, wrapper=local
            )
            return self._keep(process), port
        seen = self.go_relay.process.line_count()
        if client == "refclient":
            argv = [*local, os.path.join(self.yardstick_dir, "refclient"), kind, str(local_port),
                    "--server", self.go_relay.address]
            process = self._keep(ManagedProcess(f"refclient {kind} {local_port}", argv))
        else:
            binary = self.bin.compared if client == "varnolink base" else self.bin.varnolink
            process, _ = services.start_tunnel(
                binary, self.go_relay, kind, local_port, self.workdir, wrapper=local, wait_for_relay=False
            )
            self._keep(process)
        return process, self.go_relay.next_tunnel(seen)

    def start(self):
        local = pinned(self.layout, "local")
        visitor = pinned(self.layout, "visitor")
        self.nginx, self.nginx_port = services.start_nginx(self.workdir, 1024, wrapper=local)
        self._keep(self.nginx)
        self.bulk_server, self.bulk_port = services.start_bulk_server(self.bin.bulk_server, wrapper=local)
        self._keep(self.bulk_server)
        self.go_relay = GoRelay(os.path.join(self.yardstick_dir, "relay"), wrapper=visitor)
        self._keep(self.go_relay.process)
        if any(relay == "devrelay" for _, relay, _ in PATHS.values()):
            self.devrelay = services.Relay(self.bin.devrelay, wrapper=visitor)
            self._keep(self.devrelay.process)
        for path in PATHS:
            process, port = self._start_client(path, self.nginx_port)
            self.clients[path], self.http_ports[path] = process, port
            if PATHS[path][2] == "tcp":
                process, port = self._start_client(path, self.bulk_port)
                self.bulk_clients[path], self.bulk_ports[path] = process, port

    def stop(self):
        for process in reversed(self.processes):
            process.stop()

    def check_alive(self):
        for process in self.processes:
            process.check_running()

    def _add(self, figure, path, value):
        self.figures.add(f"{self.name}: {figure}", path, value)

    def _usage(self, client, path):
        relay = self.devrelay.process if PATHS[path][1] == "devrelay" else self.go_relay.process
        return _Usage(self, client, relay, path)

    def measure_memory(self):
        # Right after start, before any traffic: the client's cost at rest.
        time.sleep(0.5)
        for path, process in self.clients.items():
            self._add("client RSS at rest, MiB", path, procstat.rss_bytes(process.pid) / MIB)
            self._add("client PSS at rest, MiB", path, procstat.pss_bytes(process.pid) / MIB)

    def measure_http(self):
        visitor = pinned(self.layout, "visitor")
        loads = [(services.SMALL_FILE, 50, "100 B @ 50 conns"), (services.MIB_FILE, 50, "1 MiB @ 50 conns")]
        for file, connections, label in loads:
            size = services.FILE_SIZES[file]
            for repetition in range(self.plan.repetitions):
                for path, process in self.clients.items():
                    self.progress(f"{self.name}: {label}, {path}, run {repetition + 1}/{self.plan.repetitions}")
                    url = f"http://127.0.0.1:{self.http_ports[path]}/{file}"
                    usage = self._usage(process, path)
                    result = wrk.run(url, connections, self.plan.wrk_seconds, wrapper=visitor)
                    used, relay_used = usage.stop()
                    if result.errors or result.requests == 0:
                        raise RuntimeError(f"{path} {file}: {result.errors} errors in {result.requests} requests")
                    self._add(f"{label}, req/s", path, result.requests_per_second)
                    if size >= MIB:
                        gigabytes = result.requests * size / 1e9
                        self._add(f"{label}, client CPU s/GB", path, used / gigabytes)
                        self._add(f"{label}, relay CPU s/GB", path, relay_used / gigabytes)
                    else:
                        self._add(f"{label}, client CPU µs/req", path, used / result.requests * 1e6)
                        self._add(f"{label}, relay CPU µs/req", path, relay_used / result.requests * 1e6)
                    usage.add_busy(f"{label}, ")
                self.check_alive()

    def measure_bulk(self):
        visitor = pinned(self.layout, "visitor")
        size = self.plan.bulk_bytes
        label_size = f"{size / 1024**3:g} GiB" if size >= 1024**3 else f"{size / MIB:g} MiB"
        for direction in ("download", "upload"):
            label = f"{label_size} {direction}"
            for repetition in range(self.plan.repetitions):
                for path, process in self.bulk_clients.items():
                    self.progress(f"{self.name}: {label}, {path}, run {repetition + 1}/{self.plan.repetitions}")
                    usage = self._usage(process, path)
                    result = bulk.run(self.bin.bulk_client, self.bulk_ports[path], direction, size,
                                      self.plan.transfer_timeout_seconds, wrapper=visitor)
                    used, relay_used = usage.stop()
                    self._add(f"{label}, MB/s", path, result.megabytes_per_second)
                    self._add(f"{label}, client CPU s/GB", path, used / (result.bytes / 1e9))
                    self._add(f"{label}, relay CPU s/GB", path, relay_used / (result.bytes / 1e9))
                    usage.add_busy(f"{label}, ")
                self.check_alive()


class _Usage:
    """CPU spent by the client and the relay during one run, and how busy each
    side's CPU was. When the visitor side is saturated for every path alike,
    the relay (and the load generator beside it) sets the throughput, not the
    client: the relay's cost per byte is then the figure a client can move."""

    def __init__(self, comparison, client, relay, path):
        self.comparison = comparison
        self.client = client
        self.relay = relay
        self.path = path
        self.client_before = procstat.cpu_seconds(client.pid)
        self.relay_before = procstat.cpu_seconds(relay.pid)
        self.cpus_before = procstat.cpu_times()

    def stop(self):
        self.cpus_after = procstat.cpu_times()
        return (procstat.cpu_seconds(self.client.pid) - self.client_before,
                procstat.cpu_seconds(self.relay.pid) - self.relay_before)

    def add_busy(self, prefix):
        layout = self.comparison.layout
        if layout is None or os.cpu_count() < 2:
            return
        for side, label in (("visitor", "relay side"), ("local", "client side")):
            cpu = int(layout[side])
            busy = procstat.busy_fraction(self.cpus_before, self.cpus_after, cpu)
            if busy is not None:
                self.comparison._add(f"{prefix}{label} CPU {cpu} busy, %", self.path, busy * 100)


def table(figures, layouts):
    """One table per layout: a column per path, then each path's ratio to refclient."""
    others = [p for p in PATHS if p != REFERENCE]
    header = ["Figure"] + list(PATHS) + [f"{p} ÷ {REFERENCE}" for p in others]
    blocks = []
    for layout in layouts:
        lines = [f"Layout {layout}:", "", "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        for figure in figures.order:
            if not figure.startswith(f"{layout}: "):
                continue
            series = figures.get(figure)
            cells = [figure.split(": ", 1)[1]]
            for path in PATHS:
                cells.append(_cell(series.get(path)))
            reference = series.get(REFERENCE)
            for path in others:
                value = series.get(path)
                if value and reference and reference.median:
                    cells.append(f"{value.median / reference.median:.2f}×")
                else:
                    cells.append("—")
            lines.append("| " + " | ".join(cells) + " |")
        blocks.append("\n".join(lines))
    return "\n\n".join(blocks)


def _cell(series):
    if not series:
        return "—"
    value = series.median
    digits = 0 if abs(value) >= 100 else (1 if abs(value) >= 10 else 2)
    text = f"{value:,.{digits}f}"
    if len(series.values) > 1:
        text += f" ±{series.spread * 100:.0f}%"
    return text


def run(plan, binaries, yardstick_dir, workdir, figures, progress, layouts):
    for name in layouts:
        comparison = Comparison(name, LAYOUTS[name], plan, binaries, yardstick_dir, workdir, figures, progress)
        try:
            progress(f"yardstick, layout {name}: starting nginx, the bulk server, both relays and the clients")
            comparison.start()
            comparison.measure_memory()
            comparison.measure_http()
            comparison.measure_bulk()
        finally:
            comparison.stop()
    return layouts
