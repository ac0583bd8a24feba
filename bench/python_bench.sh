#!/usr/bin/env bash
# The pelorium Python package on the parallel benchmark's table (name, email,
# city; name and email encrypted, prefix and length columns) already in a
# DataFrame: transform against the pandas + pycryptodome peer's per-value code
# and against `pelorium run` on the same table from its file, and its peak
# memory beyond the DataFrame's. The jobs take turns; medians count.
#
#   bench/python_bench.sh [BUILD]   (BUILD: a Release build, build-bench)
#
# PELORIUM_BENCH_ROWS (1000000), PELORIUM_BENCH_ROUNDS (5).
set -euo pipefail
export LC_ALL=C
umask 077

build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin/pelorium
python=/usr/bin/python3
[ -x "$python" ] || python=python3
rows=${PELORIUM_BENCH_ROWS:-1000000}
rounds=${PELORIUM_BENCH_ROUNDS:-5}
for n in "$rows" "$rounds"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "python_bench: not a positive number: '$n'" >&2; exit 2; }
done
[ -x "$bin" ] || { echo "python_bench: $bin not found (make bench builds it)" >&2; exit 2; }
if ! PYTHONPATH=$build/python "$python" -c 'import pelorium' 2>/dev/null; then
  echo "python_bench: no pelorium package in $build/python (pybind11-dev missing?): skipped"
  exit 0
fi

work=$(mktemp -d "$build/python-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
"$python" "$here/run/make_table.py" "$rows" "$work/table.csv"
head -c 8 /dev/urandom > "$work/bench.pelorium_key"
"$bin" new "$work/encrypt.xml" --column name --column email --key-file "$work/bench.pelorium_key" \
  --prefix --length >/dev/null
PYTHONPATH=$build/python PYTHONDONTWRITEBYTECODE=1 "$python" "$here/run/python_transform.py" \
  "$bin" "$work/table.csv" "$work/bench.pelorium_key" "$work/encrypt.xml" "$rounds"
