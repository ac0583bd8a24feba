#!/usr/bin/env bash
# AES-SIV against DES and against the straightforward peer, on the table of
# the parallel-run bench (name, email, city; name and email encrypted, with
# prefix and length columns): pelorium run on all cores with the DES action
# and with the AES-SIV action of the same columns, pandas + cryptography's
# AESSIV one value at a time, and the move of a DES table to AES-SIV in one
# run (a flow: decrypt --then encrypt) against the pipe of its two runs
# (decrypt | encrypt), the two runs one after the other and each of them
# alone. The jobs take turns, round after round; each figure is the median of
# its rounds, with the spread of the rounds as the noise. Then the codec
# alone (bench_siv) and the peak memory of the runs, the flow's also on a
# table five times as long. The same for a flow of two DES actions: the
# table re-keyed (decrypted, then encrypted under another DES key).
#
#   bench/siv_bench.sh [BUILD]   (BUILD: a Release build, build-bench)
#
# PELORIUM_BENCH_ROWS (1000000), PELORIUM_BENCH_ROUNDS (5),
# PELORIUM_SIV_BENCH_PEER_ROUNDS (3: the peer takes most of a minute a round).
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
peer_rounds=${PELORIUM_SIV_BENCH_PEER_ROUNDS:-3}
for n in "$rows" "$rounds" "$peer_rounds"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "siv_bench: not a positive number: '$n'" >&2; exit 2; }
done
[ -x "$bin" ] || { echo "siv_bench: $bin not found (make bench builds it)" >&2; exit 2; }

work=$(mktemp -d "$build/siv-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
res=$work/results
mkdir -p "$res/time" "$res/mem" "$work/out"
progress() { echo "siv_bench: $*" >&2; }

timed() { # JOB COMMAND...: appends the command's wall time to the job's file
  local job=$1 start end
  shift
  start=$EPOCHREALTIME
  "$@"
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >> "$res/time/$job"
}

table=$work/table.csv
"$python" "$here/run/make_table.py" "$rows" "$table"
head -c 8 /dev/urandom > "$work/des.pelorium_key"
"$bin" key new --siv -o "$work/siv.pelorium_key"
columns=(--column name --column email --prefix --length)
"$bin" new "$work/des.xml" "${columns[@]}" --key-file "$work/des.pelorium_key" >/dev/null
"$bin" new "$work/siv.xml" "${columns[@]}" --key-file "$work/siv.pelorium_key" --cipher aes-siv >/dev/null
"$bin" new "$work/des-dec.xml" --decrypt --column name --column email --key-file "$work/des.pelorium_key" >/dev/null
"$bin" new "$work/move.xml" --column name --column email --key-file "$work/siv.pelorium_key" --cipher aes-siv >/dev/null
head -c 8 /dev/urandom > "$work/des2.pelorium_key"
"$bin" new "$work/rekey.xml" --column name --column email --key-file "$work/des2.pelorium_key" >/dev/null
"$bin" run "$work/des.xml" "$table" -o "$work/des-table.csv"

peer=yes
if ! "$python" -c 'import pandas, cryptography.hazmat.primitives.ciphers.aead' 2>/dev/null; then
  peer=no
fi

# To standard output, as the parallel bench's main figure: the durable -o
# (a sync, then a rename) is measured there.
des_run() { "$bin" run "$work/des.xml" "$table" > "$work/out/des.csv"; }
siv_run() { "$bin" run "$work/siv.xml" "$table" > "$work/out/siv.csv"; }
siv_one() { "$bin" run "$work/siv.xml" "$table" --threads 1 > "$work/out/siv-t1.csv"; }
# The move, to standard output as the runs above: in one run, in a pipe, as
# two runs one after the other, and each of those alone.
move_flow() {
  "$bin" run "$work/des-dec.xml" --then "$work/move.xml" "$work/des-table.csv" > "$work/out/moved-flow.csv"
}
move_pipe() {
  "$bin" run "$work/des-dec.xml" "$work/des-table.csv" | "$bin" run "$work/move.xml" - > "$work/out/moved.csv"
}
move_apart() {
  "$bin" run "$work/des-dec.xml" "$work/des-table.csv" > "$work/out/clear.csv"
  "$bin" run "$work/move.xml" "$work/out/clear.csv" > "$work/out/moved-apart.csv"
}
dec_alone() { "$bin" run "$work/des-dec.xml" "$work/des-table.csv" > "$work/out/clear-alone.csv"; }
enc_alone() { "$bin" run "$work/move.xml" "$work/out/clear.csv" > "$work/out/moved-alone.csv"; }
rekey_flow() {
  "$bin" run "$work/des-dec.xml" --then "$work/rekey.xml" "$work/des-table.csv" > "$work/out/rekeyed-flow.csv"
}
rekey_pipe() {
  "$bin" run "$work/des-dec.xml" "$work/des-table.csv" | "$bin" run "$work/rekey.xml" - > "$work/out/rekeyed.csv"
}
rekey_alone() { "$bin" run "$work/rekey.xml" "$work/out/clear.csv" > "$work/out/rekeyed-alone.csv"; }

{
  echo "rows $rows"
  echo "rounds $rounds"
  echo "peer_rounds $peer_rounds"
  echo "cores $(nproc)"
  echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "peer $peer"
} > "$res/info"

for ((round = 1; round <= rounds; round++)); do
  progress "round $round of $rounds"
  timed des des_run
  timed siv siv_run
  timed siv-t1 siv_one
  timed move-flow move_flow
  timed move-pipe move_pipe
  timed move-apart move_apart
  timed dec-alone dec_alone
  timed enc-alone enc_alone
  timed rekey-flow rekey_flow
  timed rekey-pipe rekey_pipe
  timed rekey-alone rekey_alone
  if [ "$peer" = yes ] && [ "$round" -le "$peer_rounds" ]; then
    timed peer "$python" "$here/run/python_peer.py" "$table" "$work/siv.pelorium_key" "$work/out/peer.csv" aes-siv
  fi
  cmp -s "$work/out/siv.csv" "$work/out/siv-t1.csv" || echo "round $round: --threads 1" >> "$res/different"
  cmp -s "$work/out/moved.csv" "$work/out/moved-apart.csv" || echo "round $round: the pipe" >> "$res/different"
  cmp -s "$work/out/moved-flow.csv" "$work/out/moved.csv" || echo "round $round: the flow" >> "$res/different"
  cmp -s "$work/out/rekeyed-flow.csv" "$work/out/rekeyed.csv" || echo "round $round: the re-key flow" >> "$res/different"
done

progress "comparing and measuring"
if [ "$peer" = yes ]; then
  "$python" "$here/run/compare.py" "$work/out/siv.csv" "$work/out/peer.csv" name email Prefix_name Length_email \
    > "$res/peer-check" || true
fi
for job in des siv; do
  /usr/bin/time -f %M -o "$res/mem/$job" "$bin" run "$work/$job.xml" "$table" > /dev/null
done
/usr/bin/time -f %M -o "$res/mem/dec-alone" "$bin" run "$work/des-dec.xml" "$work/des-table.csv" > /dev/null
/usr/bin/time -f %M -o "$res/mem/enc-alone" "$bin" run "$work/move.xml" "$work/out/clear.csv" > /dev/null
/usr/bin/time -f %M -o "$res/mem/move-flow" "$bin" run "$work/des-dec.xml" --then "$work/move.xml" \
  "$work/des-table.csv" > /dev/null
# Five times the rows: the same table after itself.
{ cat "$work/des-table.csv"; for _ in 1 2 3 4; do tail -n +2 "$work/des-table.csv"; done; } > "$work/des-table5.csv"
/usr/bin/time -f %M -o "$res/mem/move-flow-5x" "$bin" run "$work/des-dec.xml" --then "$work/move.xml" \
  "$work/des-table5.csv" > /dev/null
rm -f "$work/des-table5.csv"

codec=
if [ -x "$build/bin/bench_siv" ]; then
  codec=$("$build/bin/bench_siv" --benchmark_min_time=0.2 2>/dev/null | grep '^ratio aes-siv ours/openssl = ' || true)
fi
echo "${codec:-}" > "$res/codec"

"$python" - "$res" <<'EOF'
import os
import statistics
import sys

res = sys.argv[1]


def lines(name):
    try:
        with open(os.path.join(res, name)) as f:
            return [l.strip() for l in f if l.strip()]
    except FileNotFoundError:
        return []


info = dict(l.split(" ", 1) for l in lines("info"))
times = {job: [float(x) for x in lines(os.path.join("time", job))] for job in os.listdir(os.path.join(res, "time"))}


def median(job):
    return statistics.median(times[job]) if times.get(job) else None


def spread(job):
    t = times.get(job) or []
    if len(t) < 2:
        return ""
    m = statistics.median(t)
    return f" (rounds {min(t):.3f} to {max(t):.3f} s, spread {100 * (max(t) - min(t)) / m:.0f}%)"


def verdict(ok):
    return "met" if ok else "not met"


print(f"rows {info['rows']}, rounds {info['rounds']} (peer {min(int(info['peer_rounds']), int(info['rounds']))}), "
      f"cores {info['cores']}, load average at start {info['load']}")
print("median wall time:")
labels = [("des", "pelorium DES, all cores"), ("siv", "pelorium AES-SIV, all cores"),
          ("siv-t1", "pelorium AES-SIV, --threads 1"), ("move-flow", "DES to AES-SIV in one run (flow)"),
          ("move-pipe", "DES to AES-SIV in one pipe"), ("move-apart", "DES to AES-SIV, two runs"),
          ("dec-alone", "its DES decryption alone"), ("enc-alone", "its AES-SIV encryption alone"),
          ("rekey-flow", "DES re-keyed in one run (flow)"), ("rekey-pipe", "DES re-keyed in one pipe"),
          ("rekey-alone", "its DES encryption alone"),
          ("peer", "pandas + cryptography AESSIV")]
for job, label in labels:
    if median(job) is not None:
        print(f"  {label:32} {median(job):9.3f} s{spread(job)}")
different = lines("different")
print("outputs: " + ("; ".join(different) + " DIFFERENT" if different else
                     "AES-SIV on all cores and on one thread byte-identical, the flows', the pipes' and the two "
                     "runs' too"))
if lines("peer-check"):
    print(f"  pandas + AESSIV against pelorium (name, email, Prefix_name, Length_email): {lines('peer-check')[0]}")
mem = {job: int(lines(os.path.join("mem", job))[0]) / 1024
       for job in ("des", "siv", "dec-alone", "enc-alone", "move-flow", "move-flow-5x") if lines(os.path.join("mem", job))}
for job, mb in mem.items():
    print(f"peak memory {job} = {mb:.1f} MB")
siv, des = median("siv"), median("des")
ratio = siv / des
print(f"ratio siv/des = {ratio:.2f}  target <= 1.5 ({verdict(ratio <= 1.5)})")
if median("peer") is not None:
    r = median("peer") / siv
    print(f"ratio pelorium-siv/pandas-aessiv = {r:.1f}  target >= 300 ({verdict(r >= 300)})")
else:
    print("ratio pelorium-siv/pandas-aessiv: not run (python3-pandas or python3-cryptography missing)")
print(f"ratio move-pipe/move-apart = {median('move-pipe') / median('move-apart'):.2f}")


def flow_ratios(flow, pipe, alone):
    """A flow against its pipe and against each of its actions run alone."""
    r = median(flow) / median(pipe)
    print(f"ratio {flow}/{pipe} = {r:.2f}  target <= 0.7 ({verdict(r <= 0.7)})")
    for job in alone:
        r = median(flow) / median(job)
        print(f"ratio {flow}/{job} = {r:.2f}  target <= 1.3 ({verdict(r <= 1.3)})")


flow_ratios("move-flow", "move-pipe", ("dec-alone", "enc-alone"))
flow_ratios("rekey-flow", "rekey-pipe", ("dec-alone", "rekey-alone"))
if "move-flow" in mem and "move-flow-5x" in mem:
    alone = max(mem.get("dec-alone", 0), mem.get("enc-alone", 0))
    print(f"ratio memory move-flow/alone = {mem['move-flow'] / alone:.2f}, "
          f"move-flow 5x rows/1x = {mem['move-flow-5x'] / mem['move-flow']:.2f}  target <= 1.3 each "
          f"({verdict(mem['move-flow'] <= 1.3 * alone and mem['move-flow-5x'] <= 1.3 * mem['move-flow'])})")
codec = lines("codec")
if codec:
    value = float(codec[0].rsplit("=", 1)[1])
    print(f"{codec[0]}  target >= 5 ({verdict(value >= 5)})")
if mem:
    print(f"peak memory max = {max(mem.values()):.1f} MB")
EOF
