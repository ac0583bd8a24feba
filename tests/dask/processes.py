"""Processes of the Dask tests: which run, waiting for a state, and a time
bound for a whole test module whose clean-up must run when it is over."""
import os
import signal
import time


class Overtime(Exception):
    pass


def bound(seconds):
    """Raises Overtime in the main thread after seconds, or at SIGTERM, so that
    the module's clean-up (its processes, folders, namespaces) runs."""
    def over(signum, frame):
        raise Overtime(f"longer than {seconds} s, or stopped")

    signal.signal(signal.SIGALRM, over)
    signal.signal(signal.SIGTERM, over)
    signal.alarm(seconds)


def unbound():
    signal.alarm(0)


def wait_for(condition, seconds, what):
    """condition()'s first true value within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"{what}: not within {seconds} s")


def process_table(pids=None):
    """{pid: (parent pid, command line)} of pids (default: all) still there."""
    if pids is None:
        pids = [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]
    table = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().split(b"\0")
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        table[pid] = (parent, [c.decode("utf-8", "replace") for c in cmdline if c])
    return table


def running(path, pids=None):
    """{pid: (parent, command line)} of the processes (of pids) whose command line holds path."""
    return {pid: info for pid, info in process_table(pids).items() if any(path in a for a in info[1])}
