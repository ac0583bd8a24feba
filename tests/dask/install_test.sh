#!/usr/bin/env bash
# cmake --install into fresh prefixes of each kind, then Debian's python3,
# run from another folder without PYTHONPATH, imports pelorium_dask and finds
# the installed pelorium:
#   a home's ~/.local (the user site: pelorium.pth there), PYTHONUSERBASE too;
#   /usr/local, staged with DESTDIR (pelorium.pth in lib/python3.X/dist-packages);
#   a prefix python3 knows nothing of: nothing written outside it, the
#   command runs a job from any folder, PATH or not, and PYTHONPATH (as the
#   install says) imports the package.
# The man page and the bash completion come with each.
set -euo pipefail
build=$1
python=$2
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
unset PELORIUM PYTHONPATH PYTHONUSERBASE
fail() { echo "FAIL: $*"; exit 1; }

# python3 run as a user would: HOME and PYTHONUSERBASE as given, another folder.
import_from() {  # prefix [env...]: pelorium_dask's program, as the package finds it
  local prefix=$1; shift
  (cd "$top" && env "$@" PATH=/usr/bin:/bin "$python" -c 'import pelorium_dask; print(pelorium_dask.find_program())')
}

check_files() {  # prefix: what comes with every install
  local prefix=$1
  [ -x "$prefix/bin/pelorium-dask" ] || fail "no $prefix/bin/pelorium-dask"
  [ -f "$prefix/share/man/man1/pelorium-dask.1" ] || fail "no man page in $prefix"
  local completion=$prefix/share/bash-completion/completions/pelorium-dask
  [ -f "$completion" ] || fail "no completion in $prefix"
  local offered
  offered=$(bash -c 'source "$1"; COMP_WORDS=(pelorium-dask --sch); COMP_CWORD=1; _pelorium_dask; echo "${COMPREPLY[*]}"' \
    _ "$completion")
  [ "$offered" = "--scheduler" ] || fail "completion of --sch: '$offered'"
}

# ~/.local of a home
home=$top/home
mkdir -p "$home"
env HOME="$home" cmake --install "$build" --prefix "$home/.local" >/dev/null
check_files "$home/.local"
site=$(env HOME="$home" "$python" -c 'import site; print(site.getusersitepackages())')
[ -f "$site/pelorium.pth" ] || fail "no pelorium.pth in $site"
found=$(import_from "$home/.local" HOME="$home")
[ "$found" = "$home/.local/bin/pelorium" ] || fail "~/.local: found '$found'"

# PYTHONUSERBASE: another user site
base=$top/userbase
env PYTHONUSERBASE="$base" cmake --install "$build" --prefix "$base" >/dev/null
found=$(import_from "$base" HOME="$home" PYTHONUSERBASE="$base")
[ "$found" = "$base/bin/pelorium" ] || fail "PYTHONUSERBASE: found '$found'"

# /usr/local, staged: the .pth goes where Debian's python3 reads /usr/local
stage=$top/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
local_site=$("$python" -c 'import site; print([p for p in site.getsitepackages() if p.startswith("/usr/local/")][0])')
[ -f "$stage$local_site/pelorium.pth" ] || fail "no pelorium.pth in $stage$local_site"
found=$(cd "$top" && env PATH=/usr/bin:/bin "$python" -c "import site; site.addsitedir('$stage$local_site')
import pelorium_dask; print(pelorium_dask.__file__)")
[ "$found" = "$stage/usr/local/lib/python3/dist-packages/pelorium_dask/__init__.py" ] || fail "/usr/local: '$found'"

# A prefix of its own
prefix=$top/prefix
work=$top/work
mkdir -p "$work"
touch "$top/before"
env HOME="$home" cmake --install "$build" --prefix "$prefix" > "$top/install.txt"
check_files "$prefix"
sites=$(env HOME="$home" "$python" -c 'import site; print("\n".join(site.getsitepackages() + [site.getusersitepackages()]))')
while read -r folder; do
  [ -z "$(find "$folder" -maxdepth 1 -name pelorium.pth -newer "$top/before" 2>/dev/null)" ] || fail "wrote into $folder"
done <<<"$sites"
grep -q "is not on the path of" "$top/install.txt" || fail "the install does not say how to import the package"
found=$(import_from "$prefix" HOME="$home" PYTHONPATH="$prefix/lib/python3/dist-packages")
[ "$found" = "$prefix/bin/pelorium" ] || fail "PYTHONPATH: found '$found'"
cd "$work"
"$prefix/bin/pelorium" key new -o k.pelorium_key
"$prefix/bin/pelorium" new enc.xml --column name --key-file k.pelorium_key
printf 'name,n\nabc,1\n"x\ny",2\n' > in.csv
"$prefix/bin/pelorium" run enc.xml in.csv -o single.csv
env PATH=/usr/bin:/bin HOME="$home" timeout 300 "$prefix/bin/pelorium-dask" enc.xml in.csv -o out.csv --workers 2 \
  --blocksize 8
cmp single.csv out.csv || fail "not the single run's table"
version=$(env PATH=/usr/bin:/bin "$prefix/bin/pelorium-dask" --version)
[[ $version == "pelorium-dask "*"pelorium "*"($prefix/bin/pelorium)"* ]] || fail "--version: $version"
echo ok
