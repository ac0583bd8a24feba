#!/usr/bin/env python3
"""The Dask job of pelorium_dask and the pandas-on-Dask peer (dask_peer.py),
on one local cluster of one single-threaded worker process per core, in turns:

    cluster_job.py TABLE KEY_FILE ACTION.xml OURS.csv PEER.csv --program PELORIUM
                   [--workers N] [--rounds R] [--blocksize BYTES]

Both jobs get the same block size (a few parts a worker). Prints
`startup SECONDS`, `blocksize BYTES`, `parts N`, `partitions N`, then the
median of the rounds: `pelorium-dask SECONDS` and `dask-pandas SECONDS`."""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dask_peer  # noqa: E402
import pelorium_dask  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    for name in ("table", "key_file", "action", "ours", "peer"):
        parser.add_argument(name)
    parser.add_argument("--program", required=True)
    parser.add_argument("--workers", type=int, default=None)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--blocksize", type=int, default=None)
    args = parser.parse_args()

    start = time.monotonic()
    cluster, client = dask_peer.start_cluster(args.workers)
    startup = time.monotonic() - start
    ours, peer = [], []
    try:
        workers = len(client.scheduler_info()["workers"])
        blocksize = args.blocksize or dask_peer.default_blocksize(args.table, workers)
        for _ in range(args.rounds):
            start = time.monotonic()
            result = pelorium_dask.encrypt_table(args.action, args.table, args.ours, blocksize=blocksize,
                                                 client=client, program=args.program)
            ours.append(time.monotonic() - start)
            start = time.monotonic()
            partitions = dask_peer.run(client, args.table, args.key_file, args.peer, blocksize)
            peer.append(time.monotonic() - start)
    finally:
        client.close()
        cluster.close()
    print(f"startup {startup:.4f}")
    print(f"workers {workers}")
    print(f"blocksize {blocksize}")
    print(f"parts {result.parts}")
    print(f"partitions {partitions}")
    print(f"pelorium-dask {statistics.median(ours):.4f}")
    print(f"dask-pandas {statistics.median(peer):.4f}")


if __name__ == "__main__":
    main()
