"""What /proc tells about a running process: CPU time, memory and open descriptors."""

import os

_TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system CPU seconds of every thread of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        # The command name may hold spaces; the fields after it do not.
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 (utime) and 15 (stime) of the whole line, counted from 1.
    return (int(fields[11]) + int(fields[12])) / _TICKS_PER_SECOND


def cpu_times():
    """Per CPU, the (busy, total) clock ticks since boot, from /proc/stat."""
    times = {}
    with open("/proc/stat") as f:
        for line in f:
            name, *fields = line.split()
            if not name.startswith("cpu") or name == "cpu":
                continue
            ticks = [int(v) for v in fields]
            idle = ticks[3] + ticks[4]  # idle and iowait
            times[int(name[3:])] = (sum(ticks) - idle, sum(ticks))
    return times


def busy_fraction(before, after, cpu):
    """How busy `cpu` was between two cpu_times() readings, 0 to 1."""
    busy = after[cpu][0] - before[cpu][0]
    total = after[cpu][1] - before[cpu][1]
    return busy / total if total else None


def _status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(f"{key} not in /proc/{pid}/status")


def rss_bytes(pid):
    """Resident memory now."""
    return _status_kib(pid, "VmRSS")


def pss_bytes(pid):
    """Proportional resident memory now: shared pages divided among their sharers."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) * 1024
    raise KeyError(f"Pss not in /proc/{pid}/smaps_rollup")


def peak_rss_bytes(pid):
    """Highest resident memory since the start, or since reset_peak_rss()."""
    return _status_kib(pid, "VmHWM")


def reset_peak_rss(pid):
    """Starts a new peak from the current resident size (Linux 4.0 and later)."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def load_average():
    return os.getloadavg()
