#!/usr/bin/env bash
# pelorium run at several thread counts, to standard output and with -o, side
# by side with pandas, Dask on every core and PostgreSQL's pgcrypto in a
# parallel plan, on one generated table (name, email, city; name and email
# encrypted, with prefix and length columns) and one key. The jobs take turns,
# round after round; each figure is the median of its rounds.
#
#   bench/parallel_bench.sh [BUILD]   (BUILD: a Release build, build-bench)
#
# PELORIUM_BENCH_ROWS (1000000), PELORIUM_BENCH_BIG_ROWS (5 x rows, memory
# only), PELORIUM_BENCH_ROUNDS (5), PELORIUM_BENCH_DASK_BLOCKSIZE (bytes;
# default a few partitions a worker).
set -euo pipefail
export LC_ALL=C
umask 077

build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin/pelorium
python=/usr/bin/python3
[ -x "$python" ] || python=python3
pgbin=/usr/lib/postgresql/15/bin
rows=${PELORIUM_BENCH_ROWS:-1000000}
big_rows=${PELORIUM_BENCH_BIG_ROWS:-$((rows * 5))}
rounds=${PELORIUM_BENCH_ROUNDS:-5}
blocksize=${PELORIUM_BENCH_DASK_BLOCKSIZE:-}
cores=$(nproc)
for n in "$rows" "$big_rows" "$rounds" ${blocksize:+"$blocksize"}; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "parallel_bench: not a positive number: '$n'" >&2; exit 2; }
done
[ -x "$bin" ] || { echo "parallel_bench: $bin not found (make bench builds it)" >&2; exit 2; }

work=$(mktemp -d "$build/parallel-bench.XXXXXX")
res=$work/results
mkdir -p "$res/time" "$res/mem" "$res/check" "$work/out"
pgdir=
pg_running=no
cleanup() {
  if [ "$pg_running" = yes ]; then
    as_pg "$pgbin/pg_ctl" -D "$pgdir/data" -m fast -w -s stop >/dev/null 2>&1 || true
  fi
  [ -n "$pgdir" ] && rm -rf "$pgdir"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

info() { echo "$1 $2" >> "$res/info"; }
progress() { echo "parallel_bench: $*" >&2; }

# Appends the wall time of a command to the job's file.
timed() {
  local job=$1 start end
  shift
  start=$EPOCHREALTIME
  "$@"
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >> "$res/time/$job"
}

table=$work/table.csv
key=$work/bench.pelorium_key
xml=$work/encrypt.xml
"$python" "$here/run/make_table.py" "$rows" "$table"
head -c 8 /dev/urandom > "$key"
"$bin" new "$xml" --column name --column email --key-file "$key" --prefix --length >/dev/null

help=$("$bin" run --help 2>&1 || true)
if [[ $help == *--threads* ]]; then threads=yes; else threads=no; fi
variants=(default t1 t2 t8)
# The options of a thread variant: none for the default, nor without --threads.
thread_args() {
  args=()
  if [ "$threads" = yes ] && [ "$1" != default ]; then args=(--threads "${1#t}"); fi
}
pel_stdout() { # VARIANT OUT [PREFIX COMMAND...]
  local v=$1 out=$2
  shift 2
  thread_args "$v"
  "$@" "$bin" run "$xml" "$table" "${args[@]}" > "$out"
}
pel_file() { # VARIANT OUT
  thread_args "$1"
  "$bin" run "$xml" "$table" "${args[@]}" -o "$2"
}

two_cores=0,1
taskset -c "$two_cores" true 2>/dev/null || two_cores=

info rows "$rows"
info big_rows "$big_rows"
info rounds "$rounds"
info cores "$cores"
info threads "$threads"
info two_cores "${two_cores:-none}"
info load "$(cut -d' ' -f1-3 /proc/loadavg)"

# --- Dask -------------------------------------------------------------------
dask=yes
if ! "$python" -c 'import dask.dataframe, distributed, pandas' 2>/dev/null; then
  dask=no
  info dask_skipped "python3-dask or python3-distributed missing"
fi
dask_round() {
  local out=$work/out/dask.csv
  rm -f "$out"
  if ! "$python" "$here/run/dask_peer.py" "$table" "$key" "$out" --workers "$cores" \
      ${blocksize:+--blocksize "$blocksize"} > "$work/dask.txt" 2> "$work/dask.log"; then
    cat "$work/dask.log" >&2
    return 1
  fi
  awk -v t="$res/time" '
    $1 == "job" { print $2 >> (t "/dask") }
    $1 == "startup" { print $2 >> (t "/dask-startup") }' "$work/dask.txt"
  sed -i '/^dask_blocksize /d; /^dask_partitions /d' "$res/info"
  awk '$1 == "blocksize" || $1 == "partitions" { print "dask_" $1, $2 }' "$work/dask.txt" >> "$res/info"
}

# --- PostgreSQL --------------------------------------------------------------
# A throwaway cluster in the build folder: Unix socket in its own folder only
# (no TCP), peer authentication, the server's own user (an unprivileged one when
# we are root: the server refuses to run as root).
if [ "$(id -u)" -eq 0 ]; then
  pguser=nobody
  pggroup=$(id -gn nobody)
  as_pg() { setpriv --reuid="$pguser" --regid="$pggroup" --clear-groups env HOME="$pgdir" "$@"; }
else
  pguser=$(id -un)
  as_pg() { "$@"; }
fi
export PGOPTIONS='-c client_min_messages=warning'
pg_sql() { as_pg "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$pgdir" -U "$pguser" -d postgres "$@"; }

pg_parallel="SET max_parallel_workers_per_gather = $cores; SET parallel_setup_cost = 0;
  SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0;"
# Empty and missing values stay as they are, without prefix and length (the
# generated table has neither). Lengths count code points, as the pandas peer
# does: the table has no character beyond U+FFFF.
pg_transform="CREATE UNLOGGED TABLE res WITH (parallel_workers = $cores) AS
  SELECT ord,
    des_ecb_base64(name, (SELECT k FROM bench_key)) AS name,
    des_ecb_base64(email, (SELECT k FROM bench_key)) AS email,
    city,
    left(NULLIF(email, ''), 3) AS \"Prefix_email\", left(NULLIF(name, ''), 3) AS \"Prefix_name\",
    length(NULLIF(email, '')) AS \"Length_email\", length(NULLIF(name, '')) AS \"Length_name\"
  FROM src"
pg_dump_sql='COPY (SELECT name, email, city, "Prefix_email", "Prefix_name", "Length_email", "Length_name"
  FROM res ORDER BY ord) TO STDOUT (FORMAT csv, HEADER true)'
pg_prepare="DROP TABLE IF EXISTS src, res;
  CREATE UNLOGGED TABLE src (ord bigint GENERATED ALWAYS AS IDENTITY, name text, email text, city text)
  WITH (parallel_workers = $cores)"
pg_load='COPY src (name, email, city) FROM STDIN (FORMAT csv, HEADER true)'

pg_start() {
  local start=$EPOCHREALTIME
  pgdir=$(mktemp -d "$build/pg-XXXXXX")
  [ "$(id -u)" -eq 0 ] && chown "$pguser:$pggroup" "$pgdir"
  if ! as_pg test -w "$pgdir"; then
    echo "parallel_bench: user $pguser cannot write to $pgdir (a folder on its path is closed to it)" >&2
    return 1
  fi
  if [ $((${#pgdir} + 20)) -gt 107 ]; then
    echo "parallel_bench: $pgdir is too long a path for a Unix socket" >&2
    return 1
  fi
  # pgcrypto's DES lives in OpenSSL 3's legacy provider.
  as_pg tee "$pgdir/openssl.cnf" >/dev/null <<'EOF'
openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
default = default_sect
legacy = legacy_sect
[default_sect]
activate = 1
[legacy_sect]
activate = 1
EOF
  as_pg "$pgbin/initdb" -D "$pgdir/data" -E UTF8 --locale=C -U "$pguser" \
    --auth-local=peer --auth-host=reject > "$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; return 1; }
  as_pg tee -a "$pgdir/data/postgresql.conf" >/dev/null <<EOF
listen_addresses = ''
unix_socket_directories = '$pgdir'
unix_socket_permissions = 0700
max_worker_processes = $((cores + 8))
max_parallel_workers = $cores
max_parallel_workers_per_gather = $cores
shared_buffers = 1GB
work_mem = 512MB
EOF
  # The key reaches the server as a file of its data folder, not as query text.
  as_pg tee "$pgdir/data/bench.pelorium_key" >/dev/null < "$key"
  as_pg env OPENSSL_CONF="$pgdir/openssl.cnf" "$pgbin/pg_ctl" -D "$pgdir/data" -l "$pgdir/server.log" -w -s start \
    || { cat "$pgdir/server.log" >&2; return 1; }
  pg_running=yes
  pg_sql > /dev/null <<'EOF' || { tail -5 "$pgdir/server.log" >&2; return 1; }
CREATE EXTENSION pgcrypto;
CREATE TABLE bench_key WITH (parallel_workers = 0) AS
  SELECT pg_read_binary_file('bench.pelorium_key', 0, 8) AS k;
-- Each value's UTF-8 bytes zero-padded to whole 8-byte blocks, DES-ECB, Base64
-- without encode()'s line breaks. Simple enough to be inlined into the plan.
CREATE FUNCTION des_ecb_base64(v text, k bytea) RETURNS text
  LANGUAGE sql STABLE PARALLEL SAFE
  RETURN translate(encode(encrypt(convert_to(v, 'UTF8')
      || substring('\x0000000000000000'::bytea FROM 1 FOR (8 - octet_length(v) % 8) % 8),
    k, 'des-ecb/pad:none'), 'base64'), E'\n', '');
SELECT des_ecb_base64('x', k) FROM bench_key;
EOF
  as_pg rm -f "$pgdir/data/bench.pelorium_key"
  info pg_startup "$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.4f", e - s }')"

  # Once, untimed: the plan must be a Gather with workers that run the
  # encryption themselves, and the workers must come.
  pg_sql -c "$pg_prepare"
  pg_sql -c "$pg_load" < "$table"
  pg_sql -A -t -c "$pg_parallel" -c "EXPLAIN (VERBOSE, COSTS OFF) $pg_transform" > "$work/plan.txt"
  pg_sql -A -t -c "$pg_parallel" -c "EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF) $pg_transform" > "$work/plan-run.txt"
  local planned launched in_workers
  planned=$(awk '/Workers Planned:/ { print $3; exit }' "$work/plan.txt")
  launched=$(awk '/Workers Launched:/ { print $3; exit }' "$work/plan-run.txt")
  in_workers=$(awk '/Parallel Seq Scan on public.src/ { scan = 1; next } scan && /Output:/ { print (/encrypt\(/ ? "yes" : "NO"); exit }' "$work/plan.txt")
  if ! head -n 1 "$work/plan.txt" | grep -q Gather || [ -z "$planned" ]; then
    info pg_plan "NOT PARALLEL (no Gather at the top of the plan)"
    cat "$work/plan.txt" >&2
  else
    info pg_plan "Gather, workers planned $planned, launched ${launched:-?}, encryption in the workers ${in_workers:-NO}"
  fi
}

pg_round() {
  local out=$work/out/pgcrypto-parallel.csv t0 t1 t2 t3
  rm -f "$out"
  pg_sql -c "$pg_prepare"
  t0=$EPOCHREALTIME
  pg_sql -c "$pg_load" < "$table"
  t1=$EPOCHREALTIME
  pg_sql -c "$pg_parallel" -c "$pg_transform"
  t2=$EPOCHREALTIME
  pg_sql -c "$pg_parallel" -c "$pg_dump_sql" > "$out"
  t3=$EPOCHREALTIME
  awk -v t="$res/time" -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN {
    printf "%.4f\n", b - a >> (t "/pg-load"); printf "%.4f\n", c - b >> (t "/pg-transform")
    printf "%.4f\n", d - c >> (t "/pg-dump"); printf "%.4f\n", d - a >> (t "/pgcrypto-parallel") }'
}

pg=yes
if [ ! -x "$pgbin/initdb" ]; then
  pg=no
  info pg_skipped "no PostgreSQL 15 in $pgbin"
else
  progress "starting PostgreSQL in $build"
  pg_start
fi

# --- the rounds --------------------------------------------------------------
ref=$work/out/pel-default-stdout.csv
for ((round = 1; round <= rounds; round++)); do
  progress "round $round of $rounds"
  for v in "${variants[@]}"; do
    rm -f "$work/out/pel-$v-stdout.csv"
    timed "pel-$v-stdout" pel_stdout "$v" "$work/out/pel-$v-stdout.csv"
  done
  for v in "${variants[@]}"; do
    rm -f "$work/out/pel-$v-o.csv"
    timed "pel-$v-o" pel_file "$v" "$work/out/pel-$v-o.csv"
  done
  if [ -n "$two_cores" ]; then
    for v in default t1; do
      rm -f "$work/out/pel-$v-2cores.csv"
      timed "pel-$v-2cores" pel_stdout "$v" "$work/out/pel-$v-2cores.csv" taskset -c "$two_cores"
    done
  fi
  rm -f "$work/out/pandas.csv"
  timed pandas "$python" "$here/run/python_peer.py" "$table" "$key" "$work/out/pandas.csv"
  if [ "$dask" = yes ]; then dask_round; fi
  if [ "$pg" = yes ]; then pg_round; fi
  for f in "$work"/out/pel-*.csv; do
    cmp -s "$ref" "$f" || echo "DIFFERENT in round $round: $(basename "$f" .csv)" >> "$res/check/pelorium"
  done
done

progress "comparing the outputs"
for peer in pandas dask pgcrypto-parallel; do
  [ -f "$work/out/$peer.csv" ] || continue
  "$python" "$here/run/compare.py" "$ref" "$work/out/$peer.csv" name email > "$res/check/$peer" || true
done

# --- peak memory on two table sizes -------------------------------------------
progress "peak memory on $rows and $big_rows rows"
"$python" "$here/run/make_table.py" "$big_rows" "$work/big.csv"
for size in "$rows" "$big_rows"; do
  input=$table
  [ "$size" = "$big_rows" ] && input=$work/big.csv
  for v in "${variants[@]}"; do
    thread_args "$v"
    if [ -x /usr/bin/time ]; then
      /usr/bin/time -f %M -o "$res/mem/$v.$size" "$bin" run "$xml" "$input" "${args[@]}" > "$work/out/memory.csv"
    else
      "$python" "$here/run/measure.py" "$bin" run "$xml" "$input" "${args[@]}" | awk '{ print $2 }' > "$res/mem/$v.$size"
    fi
  done
  rm -f "$work/out/memory.csv"
done

"$python" "$here/run/summarize.py" "$res"
