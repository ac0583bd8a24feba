#!/usr/bin/env bash
# The README's move of a table off DES, run as it stands: the block after
# "### Moving a table off DES", with the built pelorium as `pelorium`, on a
# DES table of the examples. Then the same move of a table whose DES
# decryption stops, and of one decrypted with another key: its status is 1,
# it leaves no output, and the comparison says so.
#
#   readme_migration_test.sh PELORIUM README.md EXAMPLES
set -euo pipefail
program=$1
readme=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir bin
ln -s "$program" bin/pelorium
export PATH=$work/bin:$PATH

# The first sh block after the heading.
awk '/^### Moving a table off DES/ { on = 1 } on && /^```sh$/ { take = 1; next } take && /^```$/ { exit } take' \
  "$readme" > recipe.sh
grep -q 'pelorium run dec.xml --then siv.xml in.csv -o out.csv --strict' recipe.sh \
  || { echo "the README's recipe is not there:"; cat recipe.sh; exit 1; }

# A DES table as the examples make it, with prefix and length columns.
cp "$examples/demo.pelorium_key" des.pelorium_key
pelorium new des.xml --column name --column email --key-file des.pelorium_key --prefix --length >/dev/null
pelorium new dec.xml --decrypt --column name --column email --key-file des.pelorium_key >/dev/null
pelorium run des.xml "$examples/customers.csv" -o in.csv

[ "$(bash -e recipe.sh)" = same ] || { echo "the recipe did not end with 'same'"; exit 1; }
grep -q "cipher='aes-siv'" siv.xml
head -n 1 in.csv > header.in
head -n 1 out.csv > header.out
cmp header.in header.out || { echo "the columns changed"; exit 1; }
[ "$(wc -l < out.csv)" -eq "$(wc -l < in.csv)" ] || { echo "rows lost"; exit 1; }
# Not a DES value is left: every name and e-mail decrypts under AES-SIV only.
if pelorium run dec.xml out.csv >/dev/null 2>&1 && [ "$(pelorium run dec.xml out.csv 2>/dev/null | md5sum)" = "$(pelorium run dec.xml in.csv | md5sum)" ]; then
  echo "out.csv still decrypts with DES"; exit 1
fi

# A DES table that stops the decryption half-way, and the move under another
# DES key: the run says so and leaves nothing, an old output as it was.
{ head -n 6 in.csv; echo 'x,@@@@,@@@@,c,a,b,1,2'; tail -n +7 in.csv; } > bad.csv
head -c 8 /dev/urandom > other.pelorium_key
pelorium new wrong.xml --decrypt --column name --column email --key-file other.pelorium_key >/dev/null
{ echo 'set -o pipefail'; grep -e '--then' recipe.sh; } > move.sh
for move in "s/in\.csv/bad.csv/g" "s/dec\.xml/wrong.xml/g"; do
  echo 'old output' > bad-out.csv
  set +e
  bash -c "$(sed -e "$move; s/out\.csv/bad-out.csv/g" move.sh)" 2>/dev/null
  status=$?
  set -e
  [ "$status" -eq 1 ] || { echo "the move ($move) ended with $status"; exit 1; }
  [ "$(cat bad-out.csv)" = 'old output' ] || { echo "the move ($move) wrote its output"; exit 1; }
done
{ echo 'set -o pipefail'; sed -e 's/in\.csv/bad.csv/g' recipe.sh | grep 'echo same$'; } > check.sh
if bash check.sh >/dev/null 2>&1; then echo "the comparison missed the short table"; exit 1; fi
echo ok
