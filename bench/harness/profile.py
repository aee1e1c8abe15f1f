#!/usr/bin/env python3
"""Profiles the tunnel's hot path: runs the client (or the relay) under
callgrind, perf record or perf stat while a bounded load goes through it, then prints the
functions that cost the most.

  python3 bench/harness/profile.py --build-dir build-bench --tool callgrind --load bulk
  python3 bench/harness/profile.py --build-dir build-bench --tool perf --load http --target devrelay

callgrind counts instructions (independent of the machine's load); perf samples
the CPU clock, kernel time included (system calls are much of a tunnel's cost);
stat counts system calls by kind and context switches.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

import bulk
import services
import wrk

_SYSCALLS = ["read", "recvfrom", "recvmsg", "readv", "write", "sendto", "sendmsg", "writev",
             "epoll_wait", "epoll_ctl", "futex"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--tool", choices=["callgrind", "perf", "stat"], default="callgrind")
    parser.add_argument("--load", choices=["bulk", "http"], default="bulk")
    parser.add_argument("--target", choices=["client", "devrelay"], default="client")
    parser.add_argument("--bytes", type=int, default=64 * 1024 * 1024)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--connections", type=int, default=50)
    parser.add_argument("--file", default=services.SMALL_FILE)
    parser.add_argument("--out", default=None, help="where the profile goes (default: a temporary folder)")
    args = parser.parse_args()

    bindir = args.build_dir
    varnolink = os.path.join(bindir, "client/src/main/varnolink")
    devrelay = os.path.join(bindir, "tools/devrelay/devrelay")
    workdir = tempfile.mkdtemp(prefix="varnolink-profile-")
    os.chmod(workdir, 0o755)
    out = args.out or os.path.join(workdir, f"{args.target}.{args.tool}")

    if args.tool == "callgrind":
        wrapper = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--dump-instr=no"]
    elif args.tool == "perf":
        wrapper = ["perf", "record", "-e", "cpu-clock", "-F", "2000", "-g", "-o", out, "--"]
    else:
        # System calls by kind, context switches and CPU time: the kernel's share.
        events = ",".join(["task-clock", "context-switches", "page-faults", "raw_syscalls:sys_enter"]
                          + [f"syscalls:sys_enter_{name}" for name in _SYSCALLS])
        wrapper = ["perf", "stat", "-e", events, "-o", out, "--"]

    started = []
    try:
        relay = services.Relay(devrelay, wrapper if args.target == "devrelay" else ())
        started.append(relay.process)
        client_wrapper = wrapper if args.target == "client" else ()
        if args.load == "bulk":
            server, port = services.start_bulk_server(os.path.join(bindir, "bench/varnolink_bulk_server"))
            started.append(server)
            tunnel, public = services.start_tunnel(varnolink, relay, "tcp", port, workdir, client_wrapper)
            started.append(tunnel)
            client = os.path.join(bindir, "bench/varnolink_bulk_client")
            for direction in ("download", "upload"):
                result = bulk.run(client, public, direction, args.bytes, 600)
                print(f"{direction}: {result.megabytes_per_second:.0f} MB/s under the profiler", file=sys.stderr)
        else:
            nginx, port = services.start_nginx(workdir, 2048)
            started.append(nginx)
            tunnel, public = services.start_tunnel(varnolink, relay, "http", port, workdir, client_wrapper)
            started.append(tunnel)
            result = wrk.run(f"http://127.0.0.1:{public}/{args.file}", args.connections, args.seconds, 60)
            print(f"http: {result.requests_per_second:.0f} req/s under the profiler", file=sys.stderr)
        time.sleep(0.5)
    finally:
        for process in reversed(started):
            # An interrupt makes perf stat print its counts; valgrind and perf
            # record write theirs on it too.
            process.stop(timeout=60, sig=signal.SIGINT)

    print(f"profile: {out}", file=sys.stderr)
    if args.tool == "stat":
        with open(out) as f:
            print(f.read())
    elif args.tool == "callgrind":
        for inclusive in ("no", "yes"):
            subprocess.run(["callgrind_annotate", f"--inclusive={inclusive}", "--threshold=99", out])
    else:
        subprocess.run(["perf", "report", "-i", out, "--no-children", "--sort", "dso,symbol", "--stdio", "-g", "none",
                        "--percent-limit", "0.7"])


if __name__ == "__main__":
    main()
