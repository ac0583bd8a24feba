#!/usr/bin/env bash
# pelorium-dask on a local Dask cluster of one worker process per core against
# the pandas-on-Dask peer (bench/run/dask_peer.py) on the same cluster, and
# against a single `pelorium run` of the same table: 5,000,000 rows (name,
# email, city; name and email encrypted, with prefix and length columns).
# The outputs are checked: the Dask job's must be the single run's bytes, the
# peer's equal column by column. Each figure is the median of its rounds.
#
#   bench/cluster_bench.sh [BUILD]   (BUILD: a Release build, build-bench)
#
# PELORIUM_BENCH_CLUSTER_ROWS (5000000), PELORIUM_BENCH_ROUNDS (3),
# PELORIUM_BENCH_DASK_BLOCKSIZE (bytes; default a few parts a worker).
set -euo pipefail
export LC_ALL=C
umask 077

build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin/pelorium
python=/usr/bin/python3
[ -x "$python" ] || python=python3
rows=${PELORIUM_BENCH_CLUSTER_ROWS:-5000000}
rounds=${PELORIUM_BENCH_ROUNDS:-3}
blocksize=${PELORIUM_BENCH_DASK_BLOCKSIZE:-}
cores=$(nproc)
for n in "$rows" "$rounds" ${blocksize:+"$blocksize"}; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "cluster_bench: not a positive number: '$n'" >&2; exit 2; }
done
[ -x "$bin" ] || { echo "cluster_bench: $bin not found (make bench builds it)" >&2; exit 2; }
if ! "$python" -c 'import dask.dataframe, distributed, pandas' 2>/dev/null; then
  echo "cluster_bench: skipped: python3-dask, python3-distributed or python3-pandas missing"
  exit 0
fi

work=$(mktemp -d "$build/cluster-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
table=$work/table.csv
key=$work/bench.pelorium_key
xml=$work/encrypt.xml
"$python" "$here/run/make_table.py" "$rows" "$table"
head -c 8 /dev/urandom > "$key"
"$bin" new "$xml" --column name --column email --key-file "$key" --prefix --length >/dev/null

# The single run: its default threads (all cores where pelorium knows --threads).
single=()
for _ in $(seq "$rounds"); do
  start=$EPOCHREALTIME
  "$bin" run "$xml" "$table" -o "$work/single.csv"
  end=$EPOCHREALTIME
  single+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')")
done
single_median=$(printf '%s\n' "${single[@]}" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')

PYTHONPATH="$here/../integrations/dask:$build/integrations/dask${PYTHONPATH:+:$PYTHONPATH}" "$python" "$here/run/cluster_job.py" \
  "$table" "$key" "$xml" "$work/ours.csv" "$work/peer.csv" --program "$bin" --workers "$cores" \
  --rounds "$rounds" ${blocksize:+--blocksize "$blocksize"} > "$work/cluster.txt"

# What writing the output to this disk takes at the least (both pelorium jobs
# make their output durable before they rename it into place).
start=$EPOCHREALTIME
dd if="$work/ours.csv" of="$work/disk.bin" bs=4M conv=fdatasync status=none
end=$EPOCHREALTIME
disk=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
output_mb=$(( $(stat -c %s "$work/ours.csv") / 1000000 ))
rm -f "$work/disk.bin"

if cmp -s "$work/single.csv" "$work/ours.csv"; then ours_check="byte-identical to the single run"
else ours_check="DIFFERENT from the single run"; fi
peer_check=$("$python" "$here/run/compare.py" "$work/ours.csv" "$work/peer.csv" \
  name email city Prefix_email Prefix_name Length_email Length_name || true)
help=$("$bin" run --help 2>&1 || true)
if [[ $help == *--threads* ]]; then single_threads="all $cores cores"; else single_threads="one thread for the action"; fi

awk -v rows="$rows" -v cores="$cores" -v single="$single_median" -v st="$single_threads" -v disk="$disk" -v mb="$output_mb" \
    -v ours_check="$ours_check" -v peer_check="$peer_check" '
  { v[$1] = $2 }
  END {
    ours = v["pelorium-dask"]; peer = v["dask-pandas"];
    printf "rows %d, cluster of %d worker processes (one thread each), blocksize %d: %d parts (peer: %d partitions)\n",
      rows, v["workers"], v["blocksize"], v["parts"], v["partitions"];
    printf "cluster start-up (not counted): %.2f s\n", v["startup"];
    printf "pelorium-dask: %.2f s, %.0f rows/s; output %s\n", ours, rows / ours, ours_check;
    printf "dask-pandas (pandas + pycryptodome on the same cluster): %.2f s, %.0f rows/s; output %s\n",
      peer, rows / peer, peer_check;
    printf "pelorium run, one process (%s): %.2f s, %.0f rows/s\n", st, single, rows / single;
    printf "writing the %d MB output to this disk (dd, fdatasync): %.2f s\n", mb, disk;
    printf "ratio pelorium-dask/dask-pandas = %.1f\n", peer / ours;
    printf "overhead pelorium-dask/pelorium-run = %.2f (target below 2)\n", ours / single;
  }' "$work/cluster.txt"
