#!/usr/bin/env bash
# pelorium.1 from the program's own --help and --version (help2man), with
# every command's help as a section, so the page says what the program does.
set -euo pipefail
program=$1
out=$2
include=$(mktemp)
trap 'rm -f "$include"' EXIT
{
  echo '[COMMANDS]'
  for command in run new edit info key split; do
    help=$("$program" "$command" --help 2>/dev/null) || continue
    echo ".SS \"pelorium $command\""
    echo '.nf'
    # roff: a backslash is \e, a line starting with . or ' is escaped.
    printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo '.fi'
  done
  cat <<'TEXT'
[FILES]
.TP
.I ACTION.xml
an Encrypt action, as \fBpelorium new\fR or \fBpelorium edit\fR write it
.TP
.I *.pelorium_key
a key file: the key's raw bytes, 8 (or 24) for DES, 64 (or 32) for AES-SIV, readable by its owner only
[SEE ALSO]
The README of the project holds the details and examples.
TEXT
} > "$include"
# The version line alone: the rest of --version names the build's plug-in.
version=$("$program" --version | head -n 1 | sed 's/^pelorium //')
help2man --no-info --no-discard-stderr --section=1 --version-string="$version" \
  --name="encrypt and decrypt columns of CSV tables (single DES or AES-SIV, Base64)" \
  --include="$include" --output="$out" "$program"
