#!/usr/bin/env python3
"""Prints the figures of parallel_bench.sh from its results folder:

    time/JOB         one wall time in seconds a round
    mem/VARIANT.ROWS peak resident memory in kilobytes
    check/PEER       compare.py's verdict on a peer's output
    check/pelorium   the rounds in which a thread variant's output differed
    info             KEY VALUE lines about the run
"""
import os
import statistics
import sys

VARIANTS = [("default", "default threads"), ("t1", "--threads 1"), ("t2", "--threads 2"), ("t8", "--threads 8")]
PEERS = [("pandas", "pandas + pycryptodome"), ("dask", "dask"), ("pgcrypto-parallel", "pgcrypto-parallel")]


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]
    except FileNotFoundError:
        return []


class Results:
    def __init__(self, folder):
        self.folder = folder
        self.info = dict(line.split(" ", 1) for line in read_lines(os.path.join(folder, "info")))

    def times(self, job):
        return [float(x) for x in read_lines(os.path.join(self.folder, "time", job))]

    def median(self, job):
        values = self.times(job)
        return statistics.median(values) if values else None

    def memory_mb(self, variant, rows):
        lines = read_lines(os.path.join(self.folder, "mem", f"{variant}.{rows}"))
        return int(lines[0]) / 1024 if lines else None

    def check(self, name):
        lines = read_lines(os.path.join(self.folder, "check", name))
        return lines[0] if lines else None


def seconds(value):
    return "-" if value is None else f"{value:.3f} s"


def verdict(ok):
    return "met" if ok else "not met"


def main():
    res = Results(sys.argv[1])
    info = res.info
    rows, big_rows = int(info["rows"]), int(info["big_rows"])
    threads = info["threads"] == "yes"
    print(f"rows {rows}, rounds {info['rounds']} (median of each job), cores {info['cores']}, "
          f"load average at start {info.get('load', '?')}")
    if not threads:
        print("NOTE: this pelorium run has no --threads option: every thread variant ran without it,")
        print("      so the scaling figure and the per-thread-count figures are not meaningful.")

    print("median wall time:")
    for v, label in VARIANTS:
        print(f"  pelorium {label:16} stdout {seconds(res.median(f'pel-{v}-stdout')):>10}"
              f"   -o FILE {seconds(res.median(f'pel-{v}-o')):>10}")
    if res.times("pel-default-2cores"):
        print(f"  under taskset -c {info.get('two_cores', '0,1')} (2 cores): pelorium default threads "
              f"{seconds(res.median('pel-default-2cores'))}, --threads 1 {seconds(res.median('pel-t1-2cores'))}")
    print(f"  pandas + pycryptodome {seconds(res.median('pandas'))}")
    if res.times("dask"):
        print(f"  dask {seconds(res.median('dask'))} ({info['cores']} workers, blocksize {info.get('dask_blocksize')}, "
              f"{info.get('dask_partitions')} partitions); cluster start-up {seconds(res.median('dask-startup'))}, not counted")
    else:
        print(f"  dask: not run ({info.get('dask_skipped', 'skipped')})")
    if res.times("pgcrypto-parallel"):
        print(f"  pgcrypto-parallel {seconds(res.median('pgcrypto-parallel'))} = load "
              f"{seconds(res.median('pg-load'))} + transform {seconds(res.median('pg-transform'))} + dump "
              f"{seconds(res.median('pg-dump'))} (medians of the parts); cluster start-up "
              f"{seconds(float(info['pg_startup']))}, not counted")
        print(f"    parallel plan: {info.get('pg_plan')}")
    else:
        print(f"  pgcrypto-parallel: not run ({info.get('pg_skipped', 'skipped')})")

    print("outputs against pelorium's (columns name and email, every row, in order):")
    different = {}
    for peer, label in PEERS:
        status = res.check(peer)
        if status is None:
            continue
        different[peer] = status.startswith("DIFFERENT")
        print(f"  {label}: {status}")
    # Lines "DIFFERENT in round R: JOB", JOB's output against default threads, stdout.
    lines = read_lines(os.path.join(res.folder, "check", "pelorium"))
    bad_jobs = sorted({line.rsplit(": ", 1)[-1] for line in lines})
    if bad_jobs:
        rounds = sorted({line.split()[3].rstrip(":") for line in lines}, key=int)
        print(f"  pelorium variants: DIFFERENT from default threads, stdout: {', '.join(bad_jobs)}"
              f" (rounds {', '.join(rounds)})")
    else:
        print("  pelorium variants (threads, -o, 2 cores): byte-identical to default threads, stdout, in every round")

    print("peak memory of pelorium (max RSS):")
    peaks = []
    for v, label in VARIANTS:
        small, large = res.memory_mb(v, rows), res.memory_mb(v, big_rows)
        if small is None or large is None:
            continue
        peaks += [small, large]
        flat = "flat" if large <= small * 1.2 + 2 else "GROWS with the rows"
        print(f"  {label:16} {rows:>8} rows {small:6.1f} MB   {big_rows:>8} rows {large:6.1f} MB   {flat}")

    base = res.median("pel-default-stdout")
    for peer, label in PEERS:
        target = {"pandas": 80, "dask": 40, "pgcrypto-parallel": 30}[peer]
        t = res.median(peer)
        if t is None:
            continue
        ratio = t / base
        mark = {True: "  DIFFERENT output", False: "", None: "  output not checked"}[different.get(peer)]
        print(f"ratio pelorium/{peer} = {ratio:.2f}  target >= {target} ({verdict(ratio >= target)}){mark}")
    t1, t8 = res.median("pel-t1-stdout"), res.median("pel-t8-stdout")
    scaling = t1 / t8
    note = "" if threads else "  not meaningful: no --threads"
    if {"pel-t1-stdout", "pel-t8-stdout"} & set(bad_jobs):
        note += "  DIFFERENT output"
    print(f"scaling threads=8/threads=1 = {scaling:.2f}  target >= 5 ({verdict(scaling >= 5)}){note}")
    durable = res.median("pel-default-o") / base
    mark = "  DIFFERENT output" if "pel-default-o" in bad_jobs else ""
    print(f"ratio durable-o/stdout = {durable:.2f}  target <= 1.5 ({verdict(durable <= 1.5)}){mark}")
    if peaks:
        peak = max(peaks)
        print(f"peak memory max = {peak:.1f} MB  target < 100 MB ({verdict(peak < 100)})")


if __name__ == "__main__":
    main()
