#!/usr/bin/env bash
# The configure of a fresh build folder: a documented component whose
# dependency is missing stops it, naming the Debian package and the option
# that leaves the component out; with that option the build lists what it
# makes, and the line of `make test` says what was left out.
#
#   configure_test.sh SOURCE PYTHON3
set -uo pipefail
source=$1
python=$2
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

configure() {  # folder, then cmake's options: its status; its messages in folder.log
  local folder=$top/$1
  shift
  cmake -S "$source" -B "$folder" -G Ninja -DPELORIUM_TESTS=OFF "$@" > "$folder.log" 2>&1
}
stops_naming() {  # folder what...: the configure said each what (cmake folds its lines)
  local folder=$1 said
  shift
  said=$(tr -s ' \n' '  ' < "$top/$folder.log")
  for what in "$@"; do
    grep -qF -- "$what" <<< "$said" || fail "$folder: no '$what' in: $said"
  done
}

# A python3 that has everything but Dask.
cat > "$top/python3" <<SH
#!/bin/sh
case "\$*" in *"import dask"*|*"import distributed"*) exit 1 ;; esac
exec "$python" "\$@"
SH
chmod +x "$top/python3"

configure no-pybind11 -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON && fail "configured without pybind11"
stops_naming no-pybind11 "the Python module (import pelorium) needs Debian's pybind11-dev" "-DPELORIUM_PYTHON=OFF"
configure no-dask -DPELORIUM_PYTHON=OFF -DPELORIUM_PYTHON3="$top/python3" && fail "configured without Dask"
stops_naming no-dask "pelorium-dask (the Dask package) needs Debian's python3-dask python3-distributed" \
  "-DPELORIUM_DASK=OFF"
configure no-cli11 -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON && fail "configured without CLI11"
stops_naming no-cli11 "pelorium (the program and its window) needs Debian's libcli11-dev"
configure no-ctags -DPELORIUM_TESTS=ON -DPELORIUM_CTAGS="$top/absent/ctags-universal" && fail "configured without ctags"
stops_naming no-ctags "pelorium (the program and its window) needs Debian's universal-ctags"

# Turned off on purpose: configured, and said.
configure without -DPELORIUM_PYTHON=OFF -DPELORIUM_DASK=OFF || fail "without: $(cat "$top/without.log")"
[ "$(cat "$top/without/components.txt")" = "$(printf 'program\nwindow')" ] \
  || fail "components: $(cat "$top/without/components.txt")"
said=$(bash "$source/scripts/tested-components.sh" "$top/without" --all 2>&1) && fail "--all passed without them"
grep -qF "the Python module (not built), the Dask package (not built)" <<< "$said" || fail "said: $said"
echo ok
