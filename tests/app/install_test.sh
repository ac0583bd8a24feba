#!/usr/bin/env bash
# cmake --install into a fresh prefix: the installed program finds its
# plug-in and library relative to itself and runs from any folder; the man
# page and the completion come with it.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$work"
pelorium="$prefix/bin/pelorium"
"$pelorium" --version | grep -q "($prefix/lib/pelorium/libEncrypt.so)" || { echo "not the installed plug-in"; exit 1; }
"$pelorium" key new -o k.pelorium_key
"$pelorium" new enc.xml --column name --key-file k.pelorium_key
printf 'name,n\nabc,1\n' > in.csv
"$pelorium" run enc.xml in.csv -o out.csv
[ "$(wc -l < out.csv)" -eq 2 ] || { echo "no table"; exit 1; }
test -s "$prefix/share/man/man1/pelorium.1" || { echo "no man page"; exit 1; }
grep -q 'pelorium run' "$prefix/share/man/man1/pelorium.1"
for section in EXAMPLES ENVIRONMENT; do
  grep -q "^\.SH $section" "$prefix/share/man/man1/pelorium.1" || { echo "no $section in the man page"; exit 1; }
done
grep -q 'PELORIUM_QT_MESSAGES' "$prefix/share/man/man1/pelorium.1" || { echo "the man page names no variable"; exit 1; }
completions=$(bash -c "source '$prefix/share/bash-completion/completions/pelorium'
  COMP_WORDS=(\"$pelorium\" run --ty); COMP_CWORD=2; _pelorium; echo \${COMPREPLY[*]}")
[ "$completions" = "--type" ] || { echo "completion gave '$completions'"; exit 1; }
grep -q '^#compdef pelorium' "$prefix/share/zsh/vendor-completions/_pelorium" || { echo "no zsh completion"; exit 1; }
grep -q '^complete -c pelorium' "$prefix/share/fish/vendor_completions.d/pelorium.fish" || { echo "no fish completion"; exit 1; }
echo ok
