#!/usr/bin/env python3
"""The pelorium package against the pandas + pycryptodome peer and against
`pelorium run`, on the parallel benchmark's table already in a DataFrame.

    python_transform.py PELORIUM TABLE KEY ACTION ROUNDS [memory]

The jobs take turns, round after round; each figure is the median of its
rounds, with the spread (lowest and highest). With `memory` it only measures,
in this fresh process, the peak resident memory of one transform beyond what
was resident before it, against the DataFrame's size.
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


def main():
    program, table, key_file, action_path, rounds = sys.argv[1:6]
    if sys.argv[6:] == ["memory"]:
        memory(table, action_path)
        return
    with open(key_file, "rb") as f:
        key = f.read()
    df = read_table(table)
    action = pelorium.Action.load(action_path)
    one = pelorium.Action.load(action_path)
    times = {"peer": [], "transform": [], "transform-t1": [], "run": []}
    out_file = os.path.join(tempfile.mkdtemp(dir=os.path.dirname(table)), "out.csv")
    last = {}
    for _ in range(int(rounds)):
        for job, call in (
                ("transform", lambda: action.transform(df)),
                ("peer", lambda: python_peer.transform(df, key)),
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
    same = open(mine, "rb").read() == open(out_file, "rb").read()
    peer_same = last["peer"][["name", "email"]].equals(ours[["name", "email"]])
    os.unlink(mine)
    os.unlink(out_file)
    os.rmdir(os.path.dirname(out_file))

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
        [sys.executable, __file__, program, table, key_file, action_path, "1", "memory"],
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
