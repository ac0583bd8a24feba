#!/usr/bin/env bash
# The completion scripts that `pelorium completion SHELL` makes: each shell
# offers the commands, each command's own options and nothing it rejects,
# values where an option takes a delimiter or one of a few words.
set -euo pipefail
pelorium=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for shell in bash zsh fish; do "$pelorium" completion "$shell" > "$work/pelorium.$shell"; done
fail() { echo "$*"; exit 1; }

# bash: what COMPREPLY holds for the words typed.
bash_offers() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _pelorium
           echo "${COMPREPLY[*]}"' bash "$work/pelorium.bash" pelorium "$@"
}
[ "$(bash_offers r)" = "run" ] || fail "bash: commands"
[ "$(bash_offers run a.xml --ty)" = "--type" ] || fail "bash: run's --type"
[ "$(bash_offers key ch)" = "check" ] || fail "bash: key's subcommands"
[ "$(bash_offers key new --key)" = "" ] || fail "bash: key new offers --key-string, which it rejects"
[ "$(bash_offers split t.csv --first)" = "" ] || fail "bash: split offers --first-row, which it rejects"
[ "$(bash_offers new --key-c)" = "--key-check" ] || fail "bash: new's --key-check"
[ "$(bash_offers run a.xml -d '')" = ", ; | tab" ] || fail "bash: delimiters"
[ "$(bash_offers run a.xml --threads '')" = "" ] || fail "bash: a number is no file"
[ "$(bash_offers new a.xml --cipher '')" = "des aes-siv" ] || fail "bash: new's ciphers"
[ "$(bash_offers new a.xml --cipher = a)" = "aes-siv" ] || fail "bash: --cipher=a"
[ "$(bash_offers run a.xml --output-line-end cr)" = "crlf" ] || fail "bash: line ends"
[ "$(bash_offers key new --siv '')" = "32 64" ] || fail "bash: AES-SIV key sizes"
# Every option offered is one the command takes.
for words in "run" "new" "edit" "info" "key new" "key check" "split"; do
  read -r -a path <<<"$words"
  for option in $(bash_offers "${path[@]}" --); do
    out=$("$pelorium" "${path[@]}" "$option" 2>&1 </dev/null || true)
    case $out in *"unknown option"*) fail "bash: $words offers $option: $out" ;; esac
  done
done

# zsh: the arguments the script gives _arguments and _describe, stubbed.
zsh_offers() {
  zsh -f -c 'CURRENT=$1; shift; words=("$@")
             _arguments() { print -rl -- "$@" }; _describe() { print -rl -- "${(@P)2}" }
             source "'"$work/pelorium.zsh"'"' zsh "$(($# + 1))" pelorium "$@"
}
zsh -n "$work/pelorium.zsh" || fail "zsh: syntax"
zsh_offers '' | grep -q '^run:run the action' || fail "zsh: commands"
zsh_offers run '' | grep -q '^\*--type=\[' || fail "zsh: run's --type"
zsh_offers key '' | grep -q '^check:' || fail "zsh: key's subcommands"
zsh_offers key new '' | grep -q -- '--long\[' || fail "zsh: key new's --long"
! zsh_offers key new '' | grep -q -- '--key-string' || fail "zsh: key new offers --key-string"
! zsh_offers split '' | grep -q -- '--first-row' || fail "zsh: split offers --first-row"
zsh_offers new '' | grep -q -- '^--cipher=\[.*\]:NAME:(des aes-siv)$' || fail "zsh: new's ciphers"

# fish: its own completion of the command line.
fish_offers() { fish --no-config -c "source '$work/pelorium.fish'; complete -C '$1'" | cut -f1 | tr '\n' ' '; }
fish --no-execute "$work/pelorium.fish" || fail "fish: syntax"
[ "$(fish_offers 'pelorium ')" = "edit info key new run split " ] || fail "fish: commands"
[ "$(fish_offers 'pelorium run a.xml --ty')" = "--type " ] || fail "fish: run's --type"
[ "$(fish_offers 'pelorium key ')" = "check new " ] || fail "fish: key's subcommands"
[ "$(fish_offers 'pelorium key new --key')" = "" ] || fail "fish: key new offers --key-string"
[ "$(fish_offers 'pelorium split --first')" = "" ] || fail "fish: split offers --first-row"
[ "$(fish_offers 'pelorium run a.xml -d ')" = ", ; tab | " ] || fail "fish: delimiters"
[ "$(fish_offers 'pelorium new a.xml --cipher ')" = "aes-siv des " ] || fail "fish: new's ciphers"

"$pelorium" completion tcsh >/dev/null 2>&1 && fail "an unknown shell is refused"
echo ok
