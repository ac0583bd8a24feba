#!/usr/bin/env bash
# pelorium against the machine's own floors and the fastest peers, on the
# generated tables of the other benches (name, email, city; name and email
# encrypted, with prefix and length columns), ROWS and 5 x ROWS rows:
#
#   pelorium-dask (its own cluster) / pelorium run -o         (5 x ROWS)
#   the library call on a cluster already running / the run  (5 x ROWS)
#   AES-SIV run -o / cp of the same output bytes, then fdatasync
#   DES run -o / cp of the same output bytes, then fdatasync
#   DES run -o on 2 cores / bench/floor_copy --sync on 2 cores: mmap,
#     memchr, memcpy, write, fdatasync (the floor of any CSV tool)
#   DuckDB's COPY of the table as text / the run of an action without columns
#   DuckDB's md5 of name and email / the DES run
#   bench/evp_siv_peer (OpenSSL's EVP AES-SIV) / the AES-SIV run
#
# (-o makes its output durable, so its anchors do too) and, without a
# target, the runs against plain cp and the floor without the sync, and DES
# against the floor on all cores.
#
# Each ratio's jobs run side by side, one after the other in a group whose
# order turns every round; a ratio is the median of its job over the median
# of its anchor, shown with the lowest and highest of its rounds' ratios.
# Every output is checked: the runs' against their first run's, cp's, the
# floor's and the peers' against what they copy or must equal. Then the
# pieces of the Dask job's time.
#
#   bench/floor_bench.sh [BUILD]   (BUILD: a Release build, build-bench)
#
# PELORIUM_BENCH_ROWS (1000000), PELORIUM_BENCH_BIG_ROWS (5 x rows),
# PELORIUM_BENCH_ROUNDS (5).
set -euo pipefail
export LC_ALL=C
umask 077

build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin/pelorium
python=/usr/bin/python3
[ -x "$python" ] || python=python3
rows=${PELORIUM_BENCH_ROWS:-1000000}
big=${PELORIUM_BENCH_BIG_ROWS:-$((rows * 5))}
rounds=${PELORIUM_BENCH_ROUNDS:-5}
cores=$(nproc)
for n in "$rows" "$big" "$rounds"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "floor_bench: not a positive number: '$n'" >&2; exit 2; }
done
for prog in "$bin" "$build/bin/floor_copy" "$build/bin/evp_siv_peer"; do
  [ -x "$prog" ] || { echo "floor_bench: $prog not found (make bench builds it)" >&2; exit 2; }
done

work=$(mktemp -d "$build/floor-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
res=$work/results
out=$work/out
ref=$work/ref
mkdir -p "$res/time" "$res/check" "$out" "$ref" "$work/log"
progress() { echo "floor_bench: $*" >&2; }
info() { echo "$1 $2" >> "$res/info"; }

two_cores=0,1
taskset -c "$two_cores" true 2>/dev/null || two_cores=
dask=yes
"$python" -c 'import dask.dataframe, distributed, pandas' 2>/dev/null || dask=no

# DuckDB from npm, its versions locked with their hashes (bench/duckdb),
# installed into the build folder without running install scripts.
duckdb=$build/duckdb-peer
duckdb_setup() {
  command -v node >/dev/null && command -v npm >/dev/null || { echo "no node or npm"; return 1; }
  if cmp -s "$here/duckdb/package-lock.json" "$duckdb/package-lock.json" &&
     [ -d "$duckdb/node_modules/@duckdb/node-api" ]; then
    return 0
  fi
  rm -rf "$duckdb"
  mkdir -p "$duckdb"
  cp "$here/duckdb/package.json" "$here/duckdb/package-lock.json" "$duckdb/"
  (cd "$duckdb" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2) || { echo "npm ci failed"; return 1; }
}
progress "DuckDB (npm @duckdb/node-api) into $duckdb"
if why=$(duckdb_setup); then duck=yes; else duck=no; info duckdb_skipped "$why"; fi

progress "tables of $rows and $big rows"
declare -A table
table[small]=$work/t-small.csv
table[big]=$work/t-big.csv
"$python" "$here/run/make_table.py" "$rows" "${table[small]}"
"$python" "$here/run/make_table.py" "$big" "${table[big]}"
head -c 8 /dev/urandom > "$work/des.pelorium_key"
"$bin" key new --siv -o "$work/siv.pelorium_key"
columns=(--column name --column email --prefix --length)
"$bin" new "$work/des.xml" "${columns[@]}" --key-file "$work/des.pelorium_key" >/dev/null
"$bin" new "$work/siv.xml" "${columns[@]}" --key-file "$work/siv.pelorium_key" --cipher aes-siv >/dev/null
# No column: the run copies the table through its parse and format.
"$bin" new "$work/none.xml" --columns-from-names --key-file "$work/des.pelorium_key" >/dev/null

# --- the jobs: JOB SIZE writes $out/JOB.SIZE.csv -------------------------------
quiet() { # LOG COMMAND...: the command's messages go to the log, shown if it fails
  local log=$work/log/$1
  shift
  "$@" >/dev/null 2>"$log" || { echo "floor_bench: failed: $*" >&2; cat "$log" >&2; exit 1; }
}
job_des_o() { quiet des "$bin" run "$work/des.xml" "${table[$1]}" -o "$out/des_o.$1.csv"; }
job_siv_o() { quiet siv "$bin" run "$work/siv.xml" "${table[$1]}" -o "$out/siv_o.$1.csv"; }
job_none_o() { quiet none "$bin" run "$work/none.xml" "${table[$1]}" -o "$out/none_o.$1.csv"; }
job_cp_des() { cp "$ref/des.$1.csv" "$out/cp_des.$1.csv"; }
job_cp_siv() { cp "$ref/siv.$1.csv" "$out/cp_siv.$1.csv"; }
job_cpsync_des() { cp "$ref/des.$1.csv" "$out/cpsync_des.$1.csv" && sync --data "$out/cpsync_des.$1.csv"; }
job_cpsync_siv() { cp "$ref/siv.$1.csv" "$out/cpsync_siv.$1.csv" && sync --data "$out/cpsync_siv.$1.csv"; }
job_floor_all() { "$build/bin/floor_copy" "${table[$1]}" "$out/floor_all.$1.csv"; }
job_des_2cores() {
  quiet des2 taskset -c "$two_cores" "$bin" run "$work/des.xml" "${table[$1]}" -o "$out/des_2cores.$1.csv"
}
job_floor_2cores() { taskset -c "$two_cores" "$build/bin/floor_copy" "${table[$1]}" "$out/floor_2cores.$1.csv"; }
job_floorsync_2cores() {
  taskset -c "$two_cores" "$build/bin/floor_copy" --sync "${table[$1]}" "$out/floorsync_2cores.$1.csv"
}
job_duck_copy() { quiet duck node "$here/run/duckdb_peer.mjs" "$duckdb" copy "${table[$1]}" "$out/duck_copy.$1.csv"; }
job_duck_md5() { quiet duck node "$here/run/duckdb_peer.mjs" "$duckdb" md5 "${table[$1]}" "$out/duck_md5.$1.csv"; }
job_evp_siv() {
  quiet evp "$build/bin/evp_siv_peer" "$work/siv.pelorium_key" "${table[$1]}" "$out/evp_siv.$1.csv"
}
job_dask_cmd() {
  quiet dask env PELORIUM="$bin" "$build/integrations/dask/bin/pelorium-dask" "$work/des.xml" "${table[$1]}" \
    -o "$out/dask_cmd.$1.csv"
}

# What each job's output must be, byte for byte.
declare -A expect=(
  [des_o]=des [siv_o]=siv [none_o]=none [cp_des]=des [cp_siv]=siv [cpsync_des]=des [cpsync_siv]=siv
  [floor_all]=table [des_2cores]=des [floor_2cores]=table [floorsync_2cores]=table
  [duck_copy]=none [evp_siv]=siv [dask_cmd]=des
)
check() { # GROUP JOB SIZE ROUND
  local file=$out/$2.$3.csv want
  if [ "$2" = duck_md5 ]; then
    # md5 is not DES: the columns that are not encrypted must be ours, once.
    [ -f "$res/check/duck_md5.$3" ] || "$python" "$here/run/compare.py" "$ref/des.$3.csv" "$file" \
      city Prefix_email Prefix_name Length_email Length_name > "$res/check/duck_md5.$3" || true
  else
    case ${expect[$2]} in
      table) want=${table[$3]} ;;
      *) want=$ref/${expect[$2]}.$3.csv ;;
    esac
    cmp -s "$want" "$file" || echo "round $4: $2 ($1, $3)" >> "$res/check/different"
  fi
  # Gone at once: no output's pages wait to be written while the next job runs.
  rm -f "$file"
}

# GROUP SIZE ROUND JOB...: the jobs one after the other, starting with the
# round's turn, each timed into $res/time/GROUP.SIZE/JOB.
group() {
  local name=$1 size=$2 round=$3 start end i j
  shift 3
  local jobs=("$@") n=$#
  mkdir -p "$res/time/$name.$size"
  for ((i = 0; i < n; i++)); do
    j=${jobs[$(((i + round) % n))]}
    rm -f "$out/$j.$size.csv"
    start=$EPOCHREALTIME
    "job_$j" "$size"
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" -v r="$round" 'BEGIN { printf "%d %.4f\n", r, e - s }' >> "$res/time/$name.$size/$j"
    check "$name" "$j" "$size" "$round"
  done
}

# The references: each action's first run (and the page cache warmed).
for size in small big; do
  for a in des siv none; do
    quiet "ref-$a" "$bin" run "$work/$a.xml" "${table[$size]}" -o "$ref/$a.$size.csv"
  done
  info "bytes.$size" "$(stat -c %s "${table[$size]}")"
  for a in des siv; do info "bytes.$a.$size" "$(stat -c %s "$ref/$a.$size.csv")"; done
  cmp -s "${table[$size]}" "$ref/none.$size.csv" && info "none_is_table.$size" yes || info "none_is_table.$size" no
done

info rows "$rows"
info big "$big"
info rounds "$rounds"
info cores "$cores"
info two_cores "${two_cores:-none}"
info duckdb "$duck"
info dask "$dask"
info load "$(cut -d' ' -f1-3 /proc/loadavg)"

for ((round = 1; round <= rounds; round++)); do
  progress "round $round of $rounds"
  for size in small big; do
    group g2-siv "$size" "$round" siv_o cp_siv cpsync_siv
    group g2-des "$size" "$round" des_o cp_des cpsync_des floor_all
    if [ -n "$two_cores" ]; then group g3 "$size" "$round" des_2cores floor_2cores floorsync_2cores; fi
    group evp "$size" "$round" siv_o evp_siv
    if [ "$duck" = yes ]; then
      group duck-copy "$size" "$round" none_o duck_copy
      group duck-md5 "$size" "$round" des_o duck_md5
    fi
  done
  if [ "$dask" = yes ]; then group g1 big "$round" des_o dask_cmd; fi
done

if [ "$dask" = yes ]; then
  export PYTHONPATH="$here/../integrations/dask:$build/integrations/dask${PYTHONPATH:+:$PYTHONPATH}"
  progress "pelorium-dask on a cluster already running ($cores worker processes, TLS)"
  "$python" "$here/run/floor_dask.py" running "${table[big]}" "$work/des.xml" "$out/dask_lib.big.csv" \
    "$out/des_py.big.csv" --program "$bin" --workers "$cores" --rounds "$rounds" > "$res/running"
  mkdir -p "$res/time/g1-running.big"
  awk -v d="$res/time/g1-running.big" '
    $1 == "round" { r++; print r, $2 >> (d "/dask_lib"); print r, $3 >> (d "/des_o") }
    $1 != "round" { print "running_" $1, $2 }' "$res/running" >> "$res/info"
  cmp -s "$ref/des.big.csv" "$out/dask_lib.big.csv" || echo "last round: the library call (big)" >> "$res/check/different"
  cmp -s "$ref/des.big.csv" "$out/des_py.big.csv" || echo "last round: des_o (g1-running, big)" >> "$res/check/different"
  rm -f "$out/dask_lib.big.csv" "$out/des_py.big.csv"
  progress "the pieces of a pelorium-dask job"
  "$python" "$here/run/floor_dask.py" pieces "${table[big]}" "$work/des.xml" "$out/pieces.big.csv" \
    --program "$bin" --workers "$cores" > "$res/pieces"
  cmp -s "$ref/des.big.csv" "$out/pieces.big.csv" || echo "the pieces' job (big)" >> "$res/check/different"
fi

"$python" - "$res" <<'EOF'
import os
import statistics
import sys

res = sys.argv[1]


def lines(*name):
    try:
        with open(os.path.join(res, *name)) as f:
            return [l.rstrip("\n") for l in f if l.strip()]
    except FileNotFoundError:
        return []


info = dict(l.split(" ", 1) for l in lines("info"))
size_rows = {"small": int(info["rows"]), "big": int(info["big"])}


def label_of(size):
    n = size_rows[size]
    return f"{n // 1000000}M" if n % 1000000 == 0 else f"{n}"


def times(group, size, job):
    return {int(r): float(t) for r, t in (l.split() for l in lines("time", f"{group}.{size}", job))}


LABELS = {
    "des_o": "pelorium run DES -o", "siv_o": "pelorium run AES-SIV -o", "none_o": "pelorium run, no column, -o",
    "cp_des": "cp of the DES output", "cp_siv": "cp of the AES-SIV output",
    "cpsync_des": "cp + fdatasync, DES output", "cpsync_siv": "cp + fdatasync, AES-SIV output",
    "floor_all": f"floor_copy, {info['cores']} threads", "des_2cores": "pelorium run DES -o, 2 cores",
    "floor_2cores": "floor_copy, 2 cores", "floorsync_2cores": "floor_copy --sync, 2 cores",
    "duck_copy": "DuckDB COPY as text", "duck_md5": "DuckDB md5 transform",
    "evp_siv": "evp_siv_peer (EVP AES-SIV)", "dask_cmd": "pelorium-dask command, own cluster",
    "dask_lib": "pelorium_dask library call, running cluster",
}
GROUPS = [
    ("g1", "G1 pelorium-dask and the run it stands for", ["des_o", "dask_cmd"]),
    ("g1-running", f"G1 on a cluster already running ({info.get('running_workers', '?')} worker processes, TLS)",
     ["des_o", "dask_lib"]),
    ("g2-siv", "G2 AES-SIV run against cp", ["siv_o", "cp_siv", "cpsync_siv"]),
    ("g2-des", "G2 DES run against cp", ["des_o", "cp_des", "cpsync_des", "floor_all"]),
    ("g3", f"G3 on 2 cores (taskset -c {info['two_cores']})", ["des_2cores", "floor_2cores", "floorsync_2cores"]),
    ("evp", "AES-SIV against OpenSSL's EVP", ["siv_o", "evp_siv"]),
    ("duck-copy", "the table as text against DuckDB", ["none_o", "duck_copy"]),
    ("duck-md5", "DES against DuckDB's md5", ["des_o", "duck_md5"]),
]
# NAME, GROUP, JOB, ANCHOR, target (">=" or "<=", value) or None
RATIOS = [
    ("g1-pelorium-dask/pelorium-run", "g1", "dask_cmd", "des_o", ("<=", 1.3)),
    ("g1-running-cluster/pelorium-run", "g1-running", "dask_lib", "des_o", ("<=", 1.3)),
    # -o makes its output durable: the copies made so are the anchors.
    ("g2-siv/durable-cp", "g2-siv", "siv_o", "cpsync_siv", ("<=", 1.15)),
    ("g2-des/durable-cp", "g2-des", "des_o", "cpsync_des", ("<=", 1.15)),
    ("g2-siv/cp", "g2-siv", "siv_o", "cp_siv", None),
    ("g2-des/cp", "g2-des", "des_o", "cp_des", None),
    ("des/floor-copy", "g2-des", "des_o", "floor_all", None),
    ("g3-des-2cores/durable-floor-copy-2cores", "g3", "des_2cores", "floorsync_2cores", ("<=", 3.5)),
    ("g3-des-2cores/floor-copy-2cores", "g3", "des_2cores", "floor_2cores", None),
    ("evp-aes-siv/pelorium-siv", "evp", "evp_siv", "siv_o", (">=", 1)),
    ("duckdb-copy/pelorium-no-column", "duck-copy", "duck_copy", "none_o", (">=", 1)),
    ("duckdb-md5/pelorium-des", "duck-md5", "duck_md5", "des_o", (">=", 1)),
]

print(f"floor_bench: {info['rows']} and {info['big']} rows, {info['rounds']} rounds, {info['cores']} cores, "
      f"load average at start {info['load']}")
for size in ("small", "big"):
    mb = int(info[f"bytes.{size}"]) / 1e6
    print(f"  {label_of(size)} rows: table {mb:.0f} MB, DES output {int(info[f'bytes.des.{size}']) / 1e6:.0f} MB, "
          f"AES-SIV output {int(info[f'bytes.siv.{size}']) / 1e6:.0f} MB; the no-column run's output "
          f"{'is the table, byte for byte' if info.get(f'none_is_table.{size}') == 'yes' else 'DIFFERS from the table'}")
if info.get("duckdb") != "yes":
    print(f"  DuckDB: not run ({info.get('duckdb_skipped', 'skipped')})")
if info.get("dask") != "yes":
    print("  Dask: not run (python3-dask, python3-distributed or python3-pandas missing)")
print("  (pelorium -o, evp_siv_peer, floor_copy --sync, cp + fdatasync: output synced before it is in place; "
      "cp, floor_copy, DuckDB: not synced)")
print("median wall time (lowest to highest of the rounds):")
for group, title, jobs in GROUPS:
    for size in ("small", "big"):
        found = [(j, times(group, size, j)) for j in jobs]
        if not any(t for _, t in found):
            continue
        print(f"  {title}, {label_of(size)} rows:")
        for job, t in found:
            if t:
                v = list(t.values())
                print(f"    {LABELS[job]:44} {statistics.median(v):7.3f} s ({min(v):.3f} to {max(v):.3f})")
if info.get("running_startup"):
    print(f"  the running cluster's start (not counted): {float(info['running_startup']):.2f} s; "
          f"{info.get('running_parts')} parts a job")

pieces = {k: float(v) for k, v in (l.split(" ", 1) for l in lines("pieces"))}
if pieces:
    p = pieces
    print(f"the pieces of one pelorium-dask job ({label_of('big')} rows), seconds:")
    print(f"  a fresh Python {p['python-start']:.3f}; its imports: pelorium_dask {p['import-pelorium_dask']:.3f}, "
          f"dask {p['import-dask']:.3f}, distributed {p['import-distributed']:.3f}; a pelorium process "
          f"{p['pelorium-process']:.3f}")
    for kind, title in (("own", "its own parts"), ("running", "a cluster already running (after a first job)")):
        if f"{kind}-job" not in p:
            continue
        q = {k[len(kind) + 1:]: v for k, v in p.items() if k.startswith(kind + "-")}
        start = (f"; the cluster's start {q['cluster-start']:.3f} (from the call {q['to-cluster-start']:.3f})"
                 if "cluster-start" in q else "")
        size = (f" of {q['part-bytes'] / 1e6:.0f} MB, a part's run {q['part-run']:.3f}" if "part-bytes" in q else "")
        print(f"  on {title}: the job {q['job']:.3f}, {int(q['parts'])} parts{size}{start}")
        print(f"    pelorium split: the header {q['split-header']:.3f}, all cuts {q['split']:.3f}; the first part "
              f"submitted {q['to-first-submit']:.3f}, done {q['to-first-part-done']:.3f}, the last done "
              f"{q['to-last-part-done']:.3f}")
        close = f"; the cluster's close {q['cluster-close']:.3f}" if "cluster-close" in q else ""
        print(f"    the join: copying {q['join-copy']:.3f}, fdatasync {q['join-sync']:.3f}, after the last part "
              f"{q['join-after-last-part']:.3f}{close}")
    if "own-again-cluster-start" in p:
        print(f"  another cluster inside the process: start {p['own-again-cluster-start']:.3f}, a task's round trip "
              f"{p['own-again-round-trip-first']:.3f} the first, {p['own-again-round-trip']:.3f} then; "
              f"on the running cluster {p['running-round-trip-first']:.3f} and {p['running-round-trip']:.3f}")

print("outputs:")
different = lines("check", "different")
if different:
    for d in different:
        print(f"  DIFFERENT: {d}")
else:
    print("  every run's output byte-identical to its action's first run (2 cores, pelorium-dask, the running "
          "cluster too); cp's and the floor's to what they copy; evp_siv_peer's to the AES-SIV run's; "
          "DuckDB's COPY to the no-column run's")
for size in ("small", "big"):
    verdict = lines("check", f"duck_md5.{size}")
    if verdict:
        print(f"  DuckDB md5 against the DES run ({label_of(size)} rows; city, prefix and length columns): "
              f"{verdict[0]}")

for name, group, job, anchor, target in RATIOS:
    for size in ("small", "big"):
        a, b = times(group, size, job), times(group, size, anchor)
        if not a or not b:
            continue
        ratio = statistics.median(a.values()) / statistics.median(b.values())
        paired = [a[r] / b[r] for r in a if r in b]
        spread = f"rounds {min(paired):.2f} to {max(paired):.2f}"
        if target is None:
            print(f"ratio {name}@{label_of(size)} = {ratio:.2f} (no target) {spread}")
        else:
            op, value = target
            met = ratio <= value if op == "<=" else ratio >= value
            print(f"ratio {name}@{label_of(size)} = {ratio:.2f} (target {op} {value:g}) "
                  f"{'met' if met else 'not met'}; {spread}")
EOF
