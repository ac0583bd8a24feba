#!/usr/bin/env python3
"""The pelorium package against the pandas + pycryptodome peer and against
`pelorium run`, on the parallel benchmark's table (make_table.py; name and
email encrypted, prefix and length columns) already in a DataFrame.

    python_transform.py BUILD

The jobs take turns, round after round; each figure is the median of its
rounds, with the spread (lowest and highest). Then, in a fresh process, the
peak resident memory of one transform beyond what was resident before it,
against the DataFrame's size. PELORIUM_BENCH_ROWS (1000000) and
PELORIUM_BENCH_ROUNDS (5) set the size.
"""
import gc
import os
import statistics
import subprocess
import sys
import tempfile
import time

import pandas as pd

import pelorium

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import python_peer  # noqa: E402


def read_table(table):
    return pd.read_csv(table, dtype=str, keep_default_na=False)


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def memory(table, action):
    df = read_table(table)
    size = int(df.memory_usage(deep=True, index=True).sum())
    action = pelorium.Action.load(action)
    action.transform(df.head(1000))
    gc.collect()
    before = status_kb("VmRSS")
    # The peak from here on (Linux: 5 resets the high-water mark).
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    out = action.transform(df)
    peak = status_kb("VmHWM")
    print(f"{size} {(peak - before) * 1024} {len(out)}")


def timed(job):
    gc.collect()
    start = time.perf_counter()
    result = job()
    return time.perf_counter() - start, result


def prepare(build, folder):
    """The table, key and action in folder: (program, table, key, action)."""
    program = os.path.join(build, "bin", "pelorium")
    rows = os.environ.get("PELORIUM_BENCH_ROWS", "1000000")
    table, key, action = (os.path.join(folder, n) for n in ("table.csv", "bench.pelorium_key", "encrypt.xml"))
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "make_table.py"), rows, table], check=True)
    with open(key, "wb") as f:
        f.write(os.urandom(8))
    subprocess.run([program, "new", action, "--column", "name", "--column", "email", "--key-file", key,
                    "--prefix", "--length"], check=True, stdout=subprocess.DEVNULL)
    return program, table, key, action


def main():
    if sys.argv[2:3] == ["memory"]:
        memory(*sys.argv[3:5])
        return
    with tempfile.TemporaryDirectory(dir=sys.argv[1]) as folder:
        compare(*prepare(sys.argv[1], folder), int(os.environ.get("PELORIUM_BENCH_ROUNDS", "5")))


def compare(program, table, key_file, action_path, rounds):
    with open(key_file, "rb") as f:
        encrypt = python_peer.des_encryptor(f.read())
    df = read_table(table)
    action = pelorium.Action.load(action_path)
    one = pelorium.Action.load(action_path)
    times = {"peer": [], "transform": [], "transform-t1": [], "run": []}
    out_file = os.path.join(os.path.dirname(table), "out.csv")
    last = {}
    for _ in range(rounds):
        for job, call in (
                ("transform", lambda: action.transform(df)),
                ("peer", lambda: python_peer.transform(df, encrypt)),
                ("run", lambda: subprocess.run([program, "run", action_path, table, "-o", out_file], check=True)),
                ("transform-t1", lambda: one.transform(df, threads=1))):
            last.pop(job, None)
            seconds, result = timed(call)
            times[job].append(seconds)
            last[job] = result
    # The same table: the run's file against the DataFrame written the same way.
    ours = last["transform"]
    mine = os.path.join(os.path.dirname(out_file), "ours.csv")
    ours.to_csv(mine, index=False)
    with open(mine, "rb") as a, open(out_file, "rb") as b:
        same = a.read() == b.read()
    peer_same = last["peer"][["name", "email"]].equals(ours[["name", "email"]])

    med = {job: statistics.median(t) for job, t in times.items()}
    print(f"rows {len(df)}, rounds {rounds} (median of each job, lowest-highest), cores {os.cpu_count()}, "
          f"load {os.getloadavg()[0]:.1f}")
    labels = {"transform": "pelorium.Action.transform (all cores)", "transform-t1": "transform, threads=1",
              "run": "pelorium run from the file (-o)", "peer": "pandas + pycryptodome per value"}
    for job, label in labels.items():
        t = times[job]
        print(f"  {label:40} {med[job]:8.3f} s   ({min(t):.3f}-{max(t):.3f})")
    print(f"  transform's table written as CSV is pelorium run's output: {'yes' if same else 'NO'}; "
          f"peer's name and email the same: {'yes' if peer_same else 'NO'}")
    size, beyond, _ = (int(x) for x in subprocess.run(
        [sys.executable, __file__, "-", "memory", table, action_path],
        check=True, capture_output=True, text=True).stdout.split())
    print(f"  peak memory of a transform beyond the DataFrame's own: {beyond / 2**20:.0f} MB "
          f"(the DataFrame: {size / 2**20:.0f} MB, memory_usage(deep=True))")

    def verdict(ok):
        return "ok" if ok else "MISSED"
    peer = med["peer"] / med["transform"]
    run = med["transform"] / med["run"]
    mem = beyond / size
    print(f"ratio pandas-peer/transform = {peer:.1f}  target >= 50 ({verdict(peer >= 50)})")
    print(f"ratio transform/pelorium-run = {run:.2f}  target <= 2 ({verdict(run <= 2)})")
    print(f"ratio memory-beyond/dataframe = {mem:.2f}  target <= 2 ({verdict(mem <= 2)})")


if __name__ == "__main__":
    main()
