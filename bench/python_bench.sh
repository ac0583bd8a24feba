#!/usr/bin/env bash
# The pelorium Python package on the parallel benchmark's table already in a
# DataFrame, against the pandas + pycryptodome peer's per-value code and
# against `pelorium run` on the table's file (bench/run/python_transform.py).
#
#   bench/python_bench.sh [BUILD]   (BUILD: a Release build, build-bench)
#
# PELORIUM_BENCH_ROWS (1000000), PELORIUM_BENCH_ROUNDS (5).
set -euo pipefail
export LC_ALL=C
umask 077
build=$(cd "${1:-build-bench}" && pwd)
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if ! PYTHONPATH=$build/python "$python" -c 'import pelorium' 2>/dev/null; then
  echo "python_bench: no pelorium package in $build/python (pybind11-dev missing?): skipped"
  exit 0
fi
PYTHONPATH=$build/python PYTHONDONTWRITEBYTECODE=1 exec "$python" "$(dirname "$0")/run/python_transform.py" "$build"
