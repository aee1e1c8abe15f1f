"""The services a benchmark run needs, each started on free loopback ports:
nginx serving the two test files, haproxy as the one-hop yardstick, the bulk
source/sink, the development relay and the tunnels."""

import os
import shutil
import socket
import time

from processes import ManagedProcess

SMALL_FILE = "100b.bin"
LARGE_FILE = "64k.bin"
MIB_FILE = "1m.bin"
FILE_SIZES = {SMALL_FILE: 100, LARGE_FILE: 64 * 1024, MIB_FILE: 1024 * 1024}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def start_nginx(workdir, max_connections, wrapper=()):
    """nginx in one process serving 100 B and 64 KiB files on keep-alive
    connections that never time out or wear out during a run."""
    root = os.path.join(workdir, "www")
    os.makedirs(root, exist_ok=True)
    for name, size in FILE_SIZES.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write((bytes((i * 131 + 7) & 0xFF for i in range(256)) * (size // 256 + 1))[:size])
    temp = os.path.join(workdir, "nginx-temp")
    os.makedirs(temp, exist_ok=True)
    port = free_port()
    conf = os.path.join(workdir, "nginx.conf")
    _write(conf, f"""
daemon off;
master_process off;
pid {workdir}/nginx.pid;
error_log {workdir}/nginx-error.log warn;
worker_rlimit_nofile {max_connections + 512};
events {{
    worker_connections {max_connections + 256};
}}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_requests 1000000000;
    keepalive_timeout 600s;
    client_header_timeout 600s;
    client_body_timeout 600s;
    send_timeout 600s;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port} backlog=4096;
        root {root};
    }}
}}
""")
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    process = ManagedProcess("nginx", [*wrapper, nginx, "-p", workdir, "-c", conf, "-e", f"{workdir}/nginx-error.log"])
    _wait_for_port(process, port)
    return process, port


def start_haproxy(workdir, routes):
    """haproxy in tcp mode forwarding each frontend port to its backend port:
    one userspace hop, without splicing, like the tunnel's own copies."""
    ports = {}
    sections = []
    for name, backend_port in routes.items():
        port = free_port()
        ports[name] = port
        sections.append(f"""
listen {name}
    bind 127.0.0.1:{port}
    server local 127.0.0.1:{backend_port}
""")
    conf = os.path.join(workdir, "haproxy.cfg")
    _write(conf, """
global
    maxconn 4096
defaults
    mode tcp
    timeout connect 5s
    timeout client 600s
    timeout server 600s
""" + "".join(sections))
    haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
    process = ManagedProcess("haproxy", [haproxy, "-db", "-f", conf])
    for port in ports.values():
        _wait_for_port(process, port)
    return process, ports


def start_bulk_server(binary, wrapper=()):
    process = ManagedProcess("bulk server", [*wrapper, binary])
    match = process.wait_for_line(r"listening on 127\.0\.0\.1:(\d+)")
    return process, int(match.group(1))


class Relay:
    """The development relay; every tunnel it grants prints its public address.

    It stands in for a relay on another machine, so it should take as little of
    this one as it can: one worker thread hands no work between threads, which
    saves about a third of its CPU per request."""

    def __init__(self, binary, wrapper=(), threads=1):
        self.process = ManagedProcess("devrelay", [*wrapper, binary, "--port", "0", "--threads", str(threads)])
        match = self.process.wait_for_line(r"devrelay listening on 127\.0\.0\.1:(\d+)")
        self.address = f"127.0.0.1:{match.group(1)}"

    def wait_for_tunnel(self, kind, local_port):
        match = self.process.wait_for_line(
            rf"tunnel \S+ ready at \w+://127\.0\.0\.1:(\d+) \({kind}, client \S+, local port {local_port}\)"
        )
        return int(match.group(1))


def start_tunnel(binary, relay, kind, local_port, workdir, wrapper=(), wait_for_relay=True):
    """`varnolink http|tcp local_port` through the relay; its public port
    (None when `wait_for_relay` is off and the caller reads it from the relay).
    `wrapper` runs it under a profiler or taskset."""
    home = os.path.join(workdir, f"home-{kind}-{local_port}")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), NO_COLOR="1")
    env.pop("CLICOLOR_FORCE", None)
    argv = [*wrapper, binary, kind, str(local_port), "--server", relay.address]
    if kind == "http":
        argv += ["--inspect-port", str(free_port())]
    process = ManagedProcess(f"varnolink {kind} {local_port}", argv, env=env)
    process.wait_for_line(r"Forwarding", timeout=60)
    if not wait_for_relay:
        return process, None
    return process, relay.wait_for_tunnel(kind, local_port)


def _wait_for_port(process, port, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        process.check_running()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)

