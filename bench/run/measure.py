#!/usr/bin/env python3
"""Runs a command and prints its wall time in seconds and its peak resident
memory in kilobytes (for systems without /usr/bin/time)."""
import os
import subprocess
import sys
import time

start = time.monotonic()
with open(os.devnull, "wb") as null:
    subprocess.run(sys.argv[1:], stdout=null, check=True)
elapsed = time.monotonic() - start
peak = __import__("resource").getrusage(__import__("resource").RUSAGE_CHILDREN).ru_maxrss
print(f"{elapsed:.2f} {peak}")
