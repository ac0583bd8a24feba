#!/usr/bin/env bash
# The set-up of a very wide run: an action of 100,000 columns over a table of
# 1,000,000 columns and one row, so that the run is its set-up (the action
# file read, the header read, every column of the action looked up, the
# host's look at the first row) and the one row through it. The figure is
# the median wall time of the rounds, with --threads 1 (the row function)
# and at the default thread count; the target is 2 s.
#
#   bench/wide_bench.sh [BUILD]   (BUILD: a Release build, build-bench)
#
# PELORIUM_WIDE_COLUMNS (1000000), PELORIUM_WIDE_ACTION (100000),
# PELORIUM_BENCH_ROUNDS (5).
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:-build-bench}" && pwd)
bin=$build/bin/pelorium
python=/usr/bin/python3
[ -x "$python" ] || python=python3
columns=${PELORIUM_WIDE_COLUMNS:-1000000}
chosen=${PELORIUM_WIDE_ACTION:-100000}
rounds=${PELORIUM_BENCH_ROUNDS:-5}
for n in "$columns" "$chosen" "$rounds"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "wide_bench: not a positive number: '$n'" >&2; exit 2; }
done
[ "$chosen" -le "$columns" ] || { echo "wide_bench: more action columns than table columns" >&2; exit 2; }
[ -x "$bin" ] || { echo "wide_bench: $bin not found (make bench builds it)" >&2; exit 2; }

work=$(mktemp -d "$build/wide-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

head -c 8 /dev/urandom > "$work/k.pelorium_key"
"$python" - "$columns" "$chosen" "$work" <<'EOF'
import sys
columns, chosen, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
step = columns // chosen
with open(f"{work}/wide.csv", "w") as t:
    t.write(",".join(f"c{i}" for i in range(columns)) + "\n")
    t.write(",".join(f"v{i}" for i in range(columns)) + "\n")
with open(f"{work}/wide.xml", "w") as a:
    a.write("<Encrypt version='2.51' fileNameKey='k.pelorium_key'>\n")
    a.writelines(f"  <column name='c{i * step}'/>\n" for i in range(chosen))
    a.write("</Encrypt>\n")
EOF

# The median wall time of the rounds of: pelorium run OPTIONS...
median_run() {
  local times=()
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s.%N)
    "$bin" run "$work/wide.xml" "$work/wide.csv" -o "$work/out.csv" --no-progress "$@"
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

one=$(median_run --threads 1)
all=$(median_run)
printf 'wide set-up: an action of %d columns over %d columns, one row (medians of %d rounds)\n' \
  "$chosen" "$columns" "$rounds"
printf 'pelorium run --threads 1: %.2f s\n' "$one"
printf 'pelorium run: %.2f s\n' "$all"
printf 'setup-seconds wide %d/%d = %.2f (target <= 2)\n' "$chosen" "$columns" \
  "$(printf '%s\n%s\n' "$one" "$all" | sort -g | tail -n 1)"
