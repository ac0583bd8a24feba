#!/usr/bin/env python3
"""The Dask jobs of the cluster benchmark, each the median of its rounds.

    cluster_job.py local TABLE KEY_FILE ACTION.xml OURS.csv PEER.csv --program PELORIUM
                   [--workers N] [--rounds R] [--blocksize BYTES]

pelorium_dask with the cluster it makes inside its process (start-up counted:
that is the job a user runs), then pelorium_dask and the pandas-on-Dask peer
(dask_peer.py) in turns on one LocalCluster of one single-threaded worker
process per core, with the same block size (a few parts a worker). Prints
`startup SECONDS` (that cluster's), `workers N`, `blocksize BYTES`, `parts N`,
`partitions N`, `own-cluster SECONDS`, `own-parts N`, `pelorium-dask SECONDS`
and `dask-pandas SECONDS`.

    cluster_job.py namespaces TABLE ACTION.xml OURS.csv --build BUILD --readme README.md
                   [--rounds R] [--cpus N]

The README's two hosts ("Two hosts with Dask", tests/dask/recipe.py) in
network namespaces, N CPUs each (default: half of them), pelorium installed
from BUILD, TLS as the README makes it, the table's folder as the share: the
README's pelorium-dask command run on the client host (start-up and
connection counted), and a single `pelorium run` on one host's CPUs. Prints `workers N`, `cpus N`, `startup SECONDS`,
`namespaces SECONDS`, `one-host SECONDS`, or `skipped REASON` where
namespaces cannot be made (root is needed)."""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "dask"))


def timed(rounds, work):
    """The median of rounds runs of work(); work's last value."""
    times, value = [], None
    for _ in range(rounds):
        start = time.monotonic()
        value = work()
        times.append(time.monotonic() - start)
    return statistics.median(times), value


def local(args):
    import dask_peer
    import pelorium_dask

    def own_cluster():
        return pelorium_dask.encrypt_table(args.action, args.table, args.ours, program=args.program)

    own, own_result = timed(args.rounds, own_cluster)
    start = time.monotonic()
    cluster, client = dask_peer.start_cluster(args.workers)
    startup = time.monotonic() - start
    try:
        workers = len(client.scheduler_info()["workers"])
        blocksize = args.blocksize or dask_peer.default_blocksize(args.table, workers)
        ours, result = timed(args.rounds, lambda: pelorium_dask.encrypt_table(
            args.action, args.table, args.ours, blocksize=blocksize, client=client, program=args.program))
        peer, partitions = timed(args.rounds, lambda: dask_peer.run(client, args.table, args.key_file, args.peer,
                                                                    blocksize))
    finally:
        client.close()
        cluster.close()
    print(f"startup {startup:.4f}")
    print(f"workers {workers}")
    print(f"blocksize {blocksize}")
    print(f"parts {result.parts}")
    print(f"partitions {partitions}")
    print(f"own-cluster {own:.4f}")
    print(f"own-parts {own_result.parts}")
    print(f"pelorium-dask {ours:.4f}")
    print(f"dask-pandas {peer:.4f}")


def namespaces(args):
    import netns
    from recipe import Recipe, cpu_sets

    reason = netns.unavailable()
    if reason is not None:
        print(f"skipped {reason}")
        return
    cpus = args.cpus or max(1, len(os.sched_getaffinity(0)) // 2)
    # The recipe's /data: the folder of the table, the action and its key.
    share = os.path.dirname(os.path.abspath(args.table))
    top = tempfile.mkdtemp(prefix="recipe-", dir=share)
    try:
        start = time.monotonic()
        with Recipe(args.build, args.readme, top, cpu_sets(cpus), args.workers) as cluster:
            startup = time.monotonic() - start
            files = {"enc.xml": os.path.basename(args.action), "in.csv": os.path.basename(args.table),
                     "out.csv": os.path.basename(args.ours)}
            argv = cluster.job_argv(share, files=files)

            def job():
                done = cluster.run("c", argv, timeout=600)
                if done.returncode != 0:
                    raise RuntimeError(f"the job ended with {done.returncode}: {done.stderr.decode()}")

            seconds, _ = timed(args.rounds, job)
            program = os.path.join(cluster.prefix, "bin", "pelorium")
            single = os.path.join(top, "one-host.csv")
            one_host, _ = timed(args.rounds, lambda: cluster.run(
                "a", [program, "run", args.action, args.table, "-o", single], timeout=600, check=True))
            workers = cluster.expected
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print(f"workers {workers}")
    print(f"cpus {cpus}")
    print(f"startup {startup:.4f}")
    print(f"namespaces {seconds:.4f}")
    print(f"one-host {one_host:.4f}")


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    p = modes.add_parser("local")
    for name in ("table", "key_file", "action", "ours", "peer"):
        p.add_argument(name)
    p.add_argument("--program", required=True)
    p.add_argument("--workers", type=int, default=None)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--blocksize", type=int, default=None)
    p = modes.add_parser("namespaces")
    for name in ("table", "action", "ours"):
        p.add_argument(name)
    p.add_argument("--build", required=True)
    p.add_argument("--readme", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--cpus", type=int, default=None)
    p.add_argument("--workers", type=int, default=None, help="the worker processes of a README of another shape")
    args = parser.parse_args()
    (local if args.mode == "local" else namespaces)(args)


if __name__ == "__main__":
    main()
