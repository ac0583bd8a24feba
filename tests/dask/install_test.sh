#!/usr/bin/env bash
# cmake --install into a fresh prefix: pelorium_dask lands in the prefix's
# Python site folder, pelorium-dask beside pelorium, and the installed command
# runs a job with the installed program from any folder, PATH or not.
set -euo pipefail
build=$1
python=$2
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
site="$prefix/lib/python3/dist-packages"
test -f "$site/pelorium_dask/__init__.py" || { echo "no package in $site"; exit 1; }
test -x "$prefix/bin/pelorium-dask" || { echo "no pelorium-dask"; exit 1; }
cd "$work"
unset PELORIUM PYTHONPATH
found=$(env PATH=/usr/bin:/bin "$python" -c "import sys; sys.path.insert(0, '$site')
import pelorium_dask; print(pelorium_dask.find_program())")
[ "$found" = "$prefix/bin/pelorium" ] || { echo "found '$found'"; exit 1; }
"$prefix/bin/pelorium" key new -o k.pelorium_key
"$prefix/bin/pelorium" new enc.xml --column name --key-file k.pelorium_key
printf 'name,n\nabc,1\n"x\ny",2\n' > in.csv
"$prefix/bin/pelorium" run enc.xml in.csv -o single.csv
env PATH=/usr/bin:/bin timeout 300 "$prefix/bin/pelorium-dask" enc.xml in.csv -o out.csv --workers 2 --blocksize 8
cmp single.csv out.csv || { echo "not the single run's table"; exit 1; }
echo ok
