#!/usr/bin/env python3
"""The Dask rows of floor_bench.sh.

    floor_dask.py running TABLE ACTION.xml OURS.csv SINGLE.csv --program PELORIUM
                  [--workers N] [--rounds R]

pelorium_dask's library call on a cluster already running (dask_peer's: one
single-threaded worker process per core on 127.0.0.1, TLS) and, in turns
with it, `pelorium run ACTION.xml TABLE -o SINGLE.csv`; one untimed job
first. Prints `startup SECONDS`, `workers N`, `parts N`, then per round
`round OURS SINGLE`.

    floor_dask.py pieces TABLE ACTION.xml OURS.csv --program PELORIUM [--workers N]

Where the time of `pelorium-dask ACTION.xml TABLE -o OURS.csv` goes: a
fresh Python's start and its imports of the command (and of Dask, which only
a job with --scheduler imports), the job with its own parts (pelorium split,
the parts, the join and its syncs), each taken by wrapping the package's
functions in this process; then a task's round trip and the same job's steps
on a cluster already running (dask_peer's, N worker processes). Prints
`NAME SECONDS` lines: `own-NAME`, `running-NAME` (and the parts' count and
size)."""
import argparse
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)


PART_TIMES = []  # (start, end, bytes) of each part that timed_run_part ran


def timed_run_part(task, into=None):
    from pelorium_dask.part import run_part

    start = time.monotonic()
    result = run_part(task, into)
    PART_TIMES.append((start, time.monotonic(), task.end - task.start))
    return result


def _single(program, action, table, out):
    if os.path.exists(out):
        os.unlink(out)
    start = time.monotonic()
    subprocess.run([program, "run", action, table, "-o", out], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def running(args):
    import dask_peer
    import pelorium_dask

    workers = args.workers or len(os.sched_getaffinity(0))
    start = time.monotonic()
    cluster, client = dask_peer.start_cluster(workers)
    startup = time.monotonic() - start

    def ours():
        if os.path.exists(args.ours):
            os.unlink(args.ours)
        start = time.monotonic()
        result = pelorium_dask.encrypt_table(args.action, args.table, args.ours, client=client,
                                             program=args.program, messages=None)
        return time.monotonic() - start, result

    try:
        _, result = ours()  # the workers' first job: the package sent, its modules imported
        print(f"startup {startup:.4f}")
        print(f"workers {len(client.scheduler_info()['workers'])}")
        print(f"parts {result.parts}")
        for r in range(args.rounds):
            if r % 2:
                single = _single(args.program, args.action, args.table, args.single)
                seconds, _ = ours()
            else:
                seconds, _ = ours()
                single = _single(args.program, args.action, args.table, args.single)
            print(f"round {seconds:.4f} {single:.4f}", flush=True)
    finally:
        client.close()
        cluster.close()


def _fresh_python(code, rounds=5):
    """The median wall time of a new Python that runs code."""
    times = []
    for _ in range(rounds):
        start = time.monotonic()
        subprocess.run([sys.executable, "-c", code], check=True, env=os.environ)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def _imports():
    """The command's imports in a fresh Python, one after the other."""
    code = ("import time\n"
            "t = time.perf_counter()\n"
            "import pelorium_dask.cli\n"
            "a = time.perf_counter()\n"
            "import dask\n"
            "b = time.perf_counter()\n"
            "import distributed\n"
            "c = time.perf_counter()\n"
            "print(a - t, b - a, c - b)\n")
    rows = []
    for _ in range(5):
        done = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, env=os.environ)
        rows.append([float(x) for x in done.stdout.split()])
    return [statistics.median(column) for column in zip(*rows)]


def _instrumented_job(args, client, prefix):
    """One job (client None: its own cluster), its steps timed through
    wrappers of the package's functions; prints them as PREFIX-NAME SECONDS."""
    from pelorium_dask import job, output

    from pelorium_dask import cluster, local

    marks = {}
    spans = {"copy": 0.0, "sync": 0.0}
    done_at = []

    def mark(name):
        marks.setdefault(name, time.monotonic())

    real_split = job.Split

    class TimedSplit(real_split):
        def __init__(self, *a, **k):
            mark("split-begin")
            super().__init__(*a, **k)

        def __iter__(self):
            for cut in super().__iter__():
                mark("split-header")
                yield cut
            mark("split-end")

    def timed_submit(real):
        def submit(self, task):
            mark("first-submit")
            return real(self, task)
        return submit

    real_append = output._append

    def timed_append(dst, path):
        start = time.monotonic()
        try:
            return real_append(dst, path)
        finally:
            spans["copy"] += time.monotonic() - start

    real_fdatasync = os.fdatasync

    def timed_fdatasync(fd):
        start = time.monotonic()
        try:
            return real_fdatasync(fd)
        finally:
            spans["sync"] += time.monotonic() - start

    real_part_done = output.Joiner.part_done

    def timed_part_done(self, index):
        done_at.append(time.monotonic())
        return real_part_done(self, index)

    real_finish = output.Joiner.finish

    def timed_finish(self):
        mark("finish-begin")
        try:
            return real_finish(self)
        finally:
            mark("finish-end")

    # Dask pickles the task's function by reference, from the worker's own
    # modules: only the job's own parts run it here.
    import floor_dask as this
    del this.PART_TIMES[:]
    saved = [(job, "Split", real_split), (local, "run_part", local.run_part),
             (local.LocalParts, "submit", local.LocalParts.submit),
             (cluster.DaskParts, "submit", cluster.DaskParts.submit), (output, "_append", real_append),
             (os, "fdatasync", real_fdatasync), (output.Joiner, "part_done", real_part_done),
             (output.Joiner, "finish", real_finish)]
    job.Split = TimedSplit
    local.LocalParts.submit = timed_submit(local.LocalParts.submit)
    cluster.DaskParts.submit = timed_submit(cluster.DaskParts.submit)
    if client is None:
        local.run_part = this.timed_run_part
    output._append = timed_append
    os.fdatasync = timed_fdatasync
    output.Joiner.part_done = timed_part_done
    output.Joiner.finish = timed_finish
    try:
        if os.path.exists(args.ours):
            os.unlink(args.ours)
        start = time.monotonic()
        result = job.encrypt_table(args.action, args.table, args.ours, client=client, program=args.program,
                                   messages=None)
        end = time.monotonic()
    finally:
        for owner, name, value in saved:
            setattr(owner, name, value)

    def say(name, seconds):
        print(f"{prefix}-{name} {seconds:.4f}")

    say("job", end - start)
    print(f"{prefix}-parts {result.parts}")
    say("split-header", marks["split-header"] - marks["split-begin"])
    say("split", marks["split-end"] - marks["split-begin"])
    say("to-first-submit", marks["first-submit"] - start)
    parts = this.PART_TIMES
    if parts:
        print(f"{prefix}-part-bytes {int(statistics.median(p[2] for p in parts))}")
        say("part-run", statistics.median(p[1] - p[0] for p in parts))
        say("to-first-part", min(p[0] for p in parts) - start)
    say("to-first-part-done", min(done_at) - start)
    say("to-last-part-done", max(done_at) - start)
    say("join-copy", spans["copy"])
    say("join-sync", spans["sync"])
    say("join-after-last-part", marks["finish-end"] - max(done_at))
    say("after-join", end - marks["finish-end"])


def _round_trips(client):
    """The first and the usual time of a task's round trip on client's cluster."""
    trips = []
    for _ in range(11):
        start = time.monotonic()
        client.submit(int, 1, pure=False).result()
        trips.append(time.monotonic() - start)
    return trips[0], statistics.median(trips[1:])


def pieces(args):
    print(f"python-start {_fresh_python('pass'):.4f}")
    cli, dask_, distributed_ = _imports()
    print(f"import-pelorium_dask {cli:.4f}")
    print(f"import-dask {dask_:.4f}")
    print(f"import-distributed {distributed_:.4f}")
    times = []
    for _ in range(5):
        start = time.monotonic()
        subprocess.run([args.program, "--version"], check=True, stdout=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
    print(f"pelorium-process {statistics.median(times):.4f}")

    # The command without --scheduler imports no Dask: its own parts.
    _instrumented_job(args, None, "own")

    # A cluster already running: dask_peer's, worker processes with TLS.
    import dask_peer

    cluster, client = dask_peer.start_cluster(args.workers)
    try:
        first, usual = _round_trips(client)
        print(f"running-round-trip-first {first:.4f}")
        print(f"running-round-trip {usual:.4f}")
        _instrumented_job(args, client, "warm")  # the package sent, the workers' imports
        _instrumented_job(args, client, "running")
    finally:
        client.close()
        cluster.close()

def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    p = modes.add_parser("running")
    for name in ("table", "action", "ours", "single"):
        p.add_argument(name)
    p.add_argument("--program", required=True)
    p.add_argument("--workers", type=int, default=None)
    p.add_argument("--rounds", type=int, default=5)
    p = modes.add_parser("pieces")
    for name in ("table", "action", "ours"):
        p.add_argument(name)
    p.add_argument("--program", required=True)
    p.add_argument("--workers", type=int, default=None)
    args = parser.parse_args()
    (running if args.mode == "running" else pieces)(args)


if __name__ == "__main__":
    main()
