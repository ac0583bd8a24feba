#!/usr/bin/env bash
# The README's move of a table off DES, run as it stands: the block after
# "### Moving a table off DES", with the built pelorium as `pelorium`, on a
# DES table of the examples. Then the same lines where they must not move
# the table: another key, a value that is not Base64 or changed, a damaged
# compressed table, a run that is killed. Each ends with a status that is not
# 0 and the old table the only table.
#
#   readme_migration_test.sh PELORIUM README.md EXAMPLES
set -euo pipefail
program=$1
readme=$2
examples=$3
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# `pelorium` on PATH; PELORIUM_KILL_AFTER=N: the move is killed once it has
# read N bytes of in.csv (given through a FIFO, so that it waits for more).
mkdir "$top/bin"
cat > "$top/bin/pelorium" <<SH
#!/usr/bin/env bash
if [ -n "\${PELORIUM_KILL_AFTER:-}" ] && [ "\$1 \$2 \$3" = "run dec.xml --then" ]; then
  fifo=\$(mktemp -u)
  mkfifo "\$fifo"
  args=()
  for a in "\$@"; do [ "\$a" = in.csv ] && a=\$fifo; args+=("\$a"); done
  "$program" "\${args[@]}" & pid=\$!
  exec 3> "\$fifo"
  head -c "\$PELORIUM_KILL_AFTER" in.csv >&3
  sleep 0.5
  kill -KILL \$pid
  exec 3>&-
  wait \$pid
  status=\$?
  rm -f "\$fifo"
  exit \$status
fi
exec "$program" "\$@"
SH
chmod +x "$top/bin/pelorium"
export PATH=$top/bin:$PATH

# The first sh block after the heading.
awk '/^### Moving a table off DES/ { on = 1 } on && /^```sh$/ { take = 1; next } take && /^```$/ { exit } take' \
  "$readme" > "$top/recipe.sh"
grep -q 'pelorium run dec.xml --then siv.xml in.csv -o out.csv --strict' "$top/recipe.sh" \
  || fail "the README's recipe is not there: $(cat "$top/recipe.sh")"
grep -q '^old_check=' "$top/recipe.sh" || fail "the recipe names no old_check"

# A DES table as the examples make it, with prefix and length columns, and
# the recipe with its key's check value.
mkdir "$top/made"
cd "$top/made"
cp "$examples/demo.pelorium_key" des.pelorium_key
pelorium new des.xml --column name --column email --key-file des.pelorium_key --prefix --length >/dev/null
pelorium new dec.xml --decrypt --column name --column email --key-file des.pelorium_key >/dev/null
pelorium run des.xml "$examples/customers.csv" -o in.csv
check=$(pelorium key check des.pelorium_key)
sed "s/^old_check=.*/old_check=$check/" "$top/recipe.sh" > "$top/ours.sh"

# A folder with the table and a key; the recipe run there: its status.
folder() {  # name table key
  mkdir "$top/$1"
  cp "$2" "$top/$1/in.csv"
  cp "$3" "$top/$1/des.pelorium_key"
  cd "$top/$1"
}
recipe() { set +e; bash "$top/ours.sh" > recipe.out 2> recipe.err; local s=$?; set -e; return $s; }
# No table but the old one: no out.csv, in.csv as it was.
only_old() {  # the table in.csv must still be
  recipe && fail "$PWD: the recipe succeeded: $(cat recipe.out recipe.err)"
  local tables
  tables=$(ls -A | grep -v -e '\.xml$' -e '\.pelorium_key$' -e '^recipe\.' | tr '\n' ' ')
  [ "$tables" = "in.csv " ] || fail "$PWD: the tables are now: $tables"
  cmp -s in.csv "$1" || fail "$PWD: in.csv changed"
}

# As it stands: out.csv in place, the same columns and rows, no DES value left.
folder right "$top/made/in.csv" "$top/made/des.pelorium_key"
recipe || fail "the recipe failed: $(cat recipe.err)"
[ "$(cat recipe.out)" = same ] || fail "the recipe did not end with 'same': $(cat recipe.out)"
grep -q "cipher='aes-siv'" siv.xml
[ "$(head -n 1 in.csv)" = "$(head -n 1 out.csv)" ] || fail "the columns changed"
[ "$(wc -l < out.csv)" -eq "$(wc -l < in.csv)" ] || fail "rows lost"
cmp -s <(pelorium run dec.xml in.csv) <(pelorium run siv-dec.xml out.csv) || fail "the tables decrypt differently"
if pelorium run dec.xml out.csv >/dev/null 2>&1 && cmp -s <(pelorium run dec.xml out.csv 2>/dev/null) <(pelorium run dec.xml in.csv); then
  fail "out.csv still decrypts with DES"
fi

# Another key than the table's.
head -c 8 /dev/urandom > "$top/other.pelorium_key"
folder wrong-key "$top/made/in.csv" "$top/other.pelorium_key"
only_old "$top/made/in.csv"
# Also where an earlier dec.xml of the right key is there already.
folder wrong-key-later "$top/made/in.csv" "$top/made/des.pelorium_key"
pelorium new dec.xml --decrypt --column name --column email --key-file des.pelorium_key --key-check "$check" >/dev/null
cp "$top/other.pelorium_key" des.pelorium_key
only_old "$top/made/in.csv"

# A value that is not Base64 half-way.
{ head -n 6 "$top/made/in.csv"; echo 'x,@@@@,@@@@,c,a,b,1,2'; tail -n +7 "$top/made/in.csv"; } > "$top/bad.csv"
folder not-base64 "$top/bad.csv" "$top/made/des.pelorium_key"
only_old "$top/bad.csv"

# One value changed: under the right key it decrypts to invalid characters.
awk -F, -v OFS=, 'NR == 5 { $2 = "AAAAAAAAAAA=" } 1' "$top/made/in.csv" > "$top/changed.csv"
pelorium run "$top/made/dec.xml" "$top/changed.csv" 2>&1 >/dev/null | grep -q 'invalid character.*row 3' \
  || fail "the changed value decrypts to valid text"
folder changed "$top/changed.csv" "$top/made/des.pelorium_key"
only_old "$top/changed.csv"

# A compressed table cut short (read whatever its name).
gzip -c "$top/made/in.csv" > "$top/whole.gz"
head -c $(($(stat -c %s "$top/whole.gz") / 2)) "$top/whole.gz" > "$top/cut.gz"
folder cut-short "$top/cut.gz" "$top/made/des.pelorium_key"
only_old "$top/cut.gz"

# The move killed after some of its rows.
folder killed "$top/made/in.csv" "$top/made/des.pelorium_key"
export PELORIUM_KILL_AFTER=3000
only_old "$top/made/in.csv"
unset PELORIUM_KILL_AFTER
echo ok
