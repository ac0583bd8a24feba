#!/usr/bin/env bash
# pelorium-dask against a single `pelorium run` of the same table: 5,000,000
# rows (name, email, city; name and email encrypted, with prefix and length
# columns), the job as a user runs it on this machine (the cluster inside the
# command, its start-up counted) and on the README's two hosts in network
# namespaces (as root: half the CPUs each, TLS; against a single run on all
# CPUs and on one host's). Then pelorium-dask against the pandas-on-Dask peer
# (bench/run/dask_peer.py) on one LocalCluster of a worker process per core.
# The outputs are checked: the Dask jobs' must be the single run's bytes, the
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

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.4f", e - s }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
timed_rounds() {  # COMMAND...: the median of its rounds' seconds
  local times=() start end
  for _ in $(seq "$rounds"); do
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    times+=("$(seconds "$start" "$end")")
  done
  median "${times[@]}"
}

# The single run: its default threads (all cores where pelorium knows --threads).
single_median=$(timed_rounds "$bin" run "$xml" "$table" -o "$work/single.csv")

export PYTHONPATH="$here/../integrations/dask:$build/integrations/dask${PYTHONPATH:+:$PYTHONPATH}"
"$python" "$here/run/cluster_job.py" local "$table" "$key" "$xml" "$work/ours.csv" "$work/peer.csv" \
  --program "$bin" --workers "$cores" --rounds "$rounds" ${blocksize:+--blocksize "$blocksize"} > "$work/cluster.txt"
# The command itself: Python's start, its own parts, the job.
command_median=$(timed_rounds env PELORIUM="$bin" "$build/integrations/dask/bin/pelorium-dask" "$xml" "$table" \
  -o "$work/command.csv")
"$python" "$here/run/cluster_job.py" namespaces "$table" "$xml" "$work/hosts.csv" --build "$build" \
  --readme "$here/../README.md" --rounds "$rounds" > "$work/hosts.txt"

# What writing the output to this disk takes at the least (both pelorium jobs
# make their output durable before they rename it into place).
start=$EPOCHREALTIME
dd if="$work/ours.csv" of="$work/disk.bin" bs=4M conv=fdatasync status=none
end=$EPOCHREALTIME
disk=$(seconds "$start" "$end")
output_mb=$(( $(stat -c %s "$work/ours.csv") / 1000000 ))
rm -f "$work/disk.bin"

same() { if cmp -s "$work/single.csv" "$1"; then echo "byte-identical to the single run"; else echo "DIFFERENT from the single run"; fi; }
ours_check=$(same "$work/ours.csv")
command_check=$(same "$work/command.csv")
if [ -f "$work/hosts.csv" ]; then hosts_check=$(same "$work/hosts.csv"); else hosts_check=""; fi
peer_check=$("$python" "$here/run/compare.py" "$work/ours.csv" "$work/peer.csv" \
  name email city Prefix_email Prefix_name Length_email Length_name || true)
help=$("$bin" run --help 2>&1 || true)
if [[ $help == *--threads* ]]; then single_threads="all $cores cores"; else single_threads="one thread for the action"; fi

awk -v rows="$rows" -v cores="$cores" -v single="$single_median" -v st="$single_threads" -v disk="$disk" -v mb="$output_mb" \
    -v command="$command_median" -v command_check="$command_check" -v hosts_check="$hosts_check" \
    -v ours_check="$ours_check" -v peer_check="$peer_check" '
  FILENAME ~ /hosts.txt$/ { h[$1] = $2; if ($1 == "skipped") { $1 = ""; skipped = $0 } next }
  { v[$1] = $2 }
  END {
    printf "rows %d, %d MB of output; pelorium run, one process (%s): %.2f s, %.0f rows/s\n", rows, mb, st, single, rows / single;
    printf "writing the output to this disk (dd, fdatasync): %.2f s\n", disk;
    printf "pelorium-dask, its own parts (%d parts; start-up counted): %.2f s; output %s\n",
      v["own-parts"], command, command_check;
    printf "  library call, Python already started: %.2f s\n", v["own-cluster"];
    printf "ratio pelorium-dask/pelorium-run on this machine = %.2f\n", command / single;
    if (skipped != "") {
      printf "two hosts in network namespaces: skipped (%s)\n", skipped;
    } else {
      printf "two hosts in network namespaces (%d CPUs each, %d worker processes, TLS; cluster start-up %.2f s, not counted): %.2f s; output %s\n",
        h["cpus"], h["workers"], h["startup"], h["namespaces"], hosts_check;
      printf "pelorium run on one host (%d CPUs): %.2f s\n", h["cpus"], h["one-host"];
      printf "ratio pelorium-dask on two hosts/pelorium-run on all %d cores = %.2f, on one host = %.2f\n",
        cores, h["namespaces"] / single, h["namespaces"] / h["one-host"];
    }
    ours = v["pelorium-dask"]; peer = v["dask-pandas"];
    printf "LocalCluster of %d worker processes (one thread each), blocksize %d: %d parts (peer: %d partitions); start-up (not counted) %.2f s\n",
      v["workers"], v["blocksize"], v["parts"], v["partitions"], v["startup"];
    printf "pelorium-dask: %.2f s, %.0f rows/s; output %s\n", ours, rows / ours, ours_check;
    printf "dask-pandas (pandas + pycryptodome on the same cluster): %.2f s, %.0f rows/s; output %s\n",
      peer, rows / peer, peer_check;
    printf "ratio pelorium-dask/dask-pandas = %.1f\n", peer / ours;
    printf "overhead pelorium-dask/pelorium-run = %.2f (target below 2)\n", ours / single;
  }' "$work/cluster.txt" "$work/hosts.txt"
