#!/usr/bin/env python3
"""The benchmark's job on a Dask cluster: the per-value work of python_peer.py
(pandas + pycryptodome) on every partition, the partitions written in parallel
and joined in order into one CSV file.

As a module: start_cluster() gives a local cluster and its client, run() does
one job on a client. As a script:

    dask_peer.py TABLE KEY_FILE OUT [--workers N] [--blocksize BYTES]

prints `startup SECONDS` (cluster and workers ready, not part of the job),
`job SECONDS` (CSV to CSV), `blocksize BYTES` and `partitions N`.
"""
import argparse
import base64
import logging
import math
import os
import shutil
import tempfile
import time

import dask.dataframe as dd
import pandas as pd
from distributed import Client, LocalCluster

try:
    from Cryptodome.Cipher import DES  # Debian's python3-pycryptodome
except ImportError:
    from Crypto.Cipher import DES

# The action takes its names last first.
COLUMNS = ["email", "name"]
PREFIX_LENGTH = 3


def output_columns(columns):
    return (list(columns) + ["Prefix_" + c for c in COLUMNS] + ["Length_" + c for c in COLUMNS])


def encrypt_partition(df, key):
    """python_peer.py's transform of one partition."""
    cipher = DES.new(key, DES.MODE_ECB)

    def encrypt(value):
        data = value.encode("utf-8")
        data += b"\0" * (-len(data) % 8)
        return base64.b64encode(cipher.encrypt(data)).decode("ascii")

    result = df.copy()
    for c in COLUMNS:
        result[c] = df[c].map(encrypt)
    for c in COLUMNS:
        result["Prefix_" + c] = df[c].str[:PREFIX_LENGTH]
    for c in COLUMNS:
        result["Length_" + c] = df[c].str.len()
    return result


def _warm_up():
    # Loads the cipher module in a worker, so that the first job does not.
    DES.new(b"\0" * 8, DES.MODE_ECB).encrypt(b"\0" * 8)
    return os.getpid()


def start_cluster(workers=None):
    """A local cluster of one single-threaded worker process per core, reachable
    on 127.0.0.1 only, no dashboard. Its connections use TLS with credentials
    made for this cluster alone: another local user cannot hand the workers
    tasks. Returns (cluster, client) once every worker has started."""
    workers = workers or len(os.sched_getaffinity(0))
    cluster = LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        # Dask's HTTP servers start without a dashboard too: loopback only.
        dashboard_address="127.0.0.1:0",
        worker_dashboard_address="127.0.0.1:0",
        security=True,
        silence_logs=logging.ERROR,
    )
    client = Client(cluster)
    client.wait_for_workers(workers)
    client.run(_warm_up)
    return cluster, client


def default_blocksize(table, workers):
    # A few partitions a worker, so that the last ones finish together.
    size = os.path.getsize(table)
    return max(256 * 1024, math.ceil(size / (4 * workers)))


def _append(dst, path):
    with open(path, "rb") as src:
        left = os.fstat(src.fileno()).st_size
        try:
            while left > 0:
                copied = os.copy_file_range(src.fileno(), dst.fileno(), left)
                if copied == 0:
                    break
                left -= copied
        except OSError:
            left = -1
        if left != 0:
            src.seek(0)
            dst.seek(0, os.SEEK_END)
            shutil.copyfileobj(src, dst, 1 << 20)


def run(client, table, key_file, out, blocksize=None):
    """Encrypts the columns name and email of TABLE into OUT on the workers of
    CLIENT; returns the number of partitions. The parts go to a temporary
    folder next to OUT."""
    with open(key_file, "rb") as f:
        key = f.read(8)
    if len(key) != 8:
        raise ValueError(f"{key_file}: fewer than 8 bytes")
    if blocksize is None:
        blocksize = default_blocksize(table, len(client.scheduler_info()["workers"]))

    parts = tempfile.mkdtemp(prefix=".dask-parts-", dir=os.path.dirname(os.path.abspath(out)))
    try:
        df = dd.read_csv(table, blocksize=blocksize, dtype=str, keep_default_na=False)
        meta = pd.DataFrame({c: pd.Series(dtype=object) for c in output_columns(df.columns)})
        for c in COLUMNS:
            meta["Length_" + c] = meta["Length_" + c].astype("int64")
        result = df.map_partitions(encrypt_partition, key, meta=meta)
        names = result.to_csv(
            os.path.join(parts, "part-*.csv"),
            name_function=lambda i: f"{i:08d}",
            index=False,
            header_first_partition_only=True,
            compute=True,
        )
        # to_csv gives the names in partition order.
        with open(out, "wb") as dst:
            for name in names:
                _append(dst, name)
        return len(names)
    finally:
        shutil.rmtree(parts, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("table")
    parser.add_argument("key_file")
    parser.add_argument("out")
    parser.add_argument("--workers", type=int, default=None)
    parser.add_argument("--blocksize", type=int, default=None)
    args = parser.parse_args()

    start = time.monotonic()
    cluster, client = start_cluster(args.workers)
    startup = time.monotonic() - start
    try:
        blocksize = args.blocksize or default_blocksize(args.table, len(client.scheduler_info()["workers"]))
        start = time.monotonic()
        partitions = run(client, args.table, args.key_file, args.out, blocksize)
        job = time.monotonic() - start
    finally:
        client.close()
        cluster.close()
    print(f"startup {startup:.4f}")
    print(f"job {job:.4f}")
    print(f"blocksize {blocksize}")
    print(f"partitions {partitions}")


if __name__ == "__main__":
    main()
