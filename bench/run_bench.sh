#!/usr/bin/env bash
# pelorium run on 1,000,000 rows (3 columns, 2 encrypted, with prefix and
# length columns) against the same job in Python (pandas + pycryptodome).
set -euo pipefail
build=${1:-build-bench}
rows=${PELORIUM_BENCH_ROWS:-1000000}
bin="$(cd "$build" && pwd)/bin/pelorium"
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" "$here/run/make_table.py" "$rows" "$work/table.csv"
head -c 8 /dev/urandom > "$work/bench.pelorium_key"
"$bin" new "$work/encrypt.xml" --column name --column email --key-file "$work/bench.pelorium_key" --prefix --length

# Wall time and peak memory of one command, as "SECONDS KILOBYTES".
measure() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    cat "$work/time"
  else
    "$python" "$here/run/measure.py" "$@"
  fi
}

read -r p_sec p_kb < <(measure "$bin" run "$work/encrypt.xml" "$work/table.csv" -o "$work/pelorium.csv")
read -r y_sec y_kb < <(measure "$python" "$here/run/python_peer.py" "$work/table.csv" "$work/bench.pelorium_key" "$work/python.csv")

if cmp -s "$work/pelorium.csv" "$work/python.csv"; then same="identical"; else same="DIFFERENT"; fi
awk -v rows="$rows" -v ps="$p_sec" -v pk="$p_kb" -v ys="$y_sec" -v yk="$y_kb" -v same="$same" 'BEGIN {
  pr = rows / (ps > 0 ? ps : 0.001); yr = rows / (ys > 0 ? ys : 0.001);
  printf "rows %d, outputs %s\n", rows, same;
  printf "pelorium run: %.2f s, %.0f rows/s, peak memory %.1f MB\n", ps, pr, pk / 1024;
  printf "python (pandas + pycryptodome): %.2f s, %.0f rows/s, peak memory %.1f MB\n", ys, yr, yk / 1024;
  printf "ratio pelorium-run/python rows-per-second = %.1f\n", pr / yr;
}'
