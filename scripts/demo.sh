#!/usr/bin/env bash
# The main job on the files in examples/: encrypt the customers' names and
# e-mail addresses, decrypt them again, check that nothing changed.
set -euo pipefail
build=${1:-build}
bin="$build/bin/pelorium"
out="$build/demo"
mkdir -p "$out"

"$bin" info
echo

echo "== pelorium run examples/encrypt.xml examples/customers.csv -o $out/customers.encrypted.csv"
"$bin" run examples/encrypt.xml examples/customers.csv -o "$out/customers.encrypted.csv"
head -n 5 "$out/customers.encrypted.csv"
echo

echo "== pelorium run examples/decrypt.xml $out/customers.encrypted.csv -o $out/customers.decrypted.csv"
"$bin" run examples/decrypt.xml "$out/customers.encrypted.csv" -o "$out/customers.decrypted.csv"
head -n 5 "$out/customers.decrypted.csv"
echo

# The decrypted table is the original one followed by the prefix and length
# columns; compare column by column.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" - examples/customers.csv "$out/customers.encrypted.csv" "$out/customers.decrypted.csv" <<'PY'
import csv, sys
def rows(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f))
original, encrypted, decrypted = (rows(p) for p in sys.argv[1:4])
n = len(original[0])
assert len(decrypted) == len(original), "row count differs"
assert [r[:n] for r in decrypted] == original, "decrypted table differs from the original"
changed = sum(1 for o, e in zip(original[1:], encrypted[1:]) for c in (1, 2) if o[c] and o[c] != e[c])
print(f"round trip ok: {len(original) - 1} rows, {changed} values were encrypted and came back unchanged")
PY
