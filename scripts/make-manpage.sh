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
[EXAMPLES]
Make a key, an action that encrypts two columns with it, and run it:
.PP
.nf
pelorium key new \-o my.pelorium_key
pelorium new enc.xml \-\-column name \-\-column email \-\-key\-file my.pelorium_key \-\-prefix
pelorium run enc.xml customers.csv \-o customers.encrypted.csv
.fi
.PP
The action stores the key's check value: a run with another key stops before
it reads the table. Decrypt with the key taken from the environment, so that it
stands in no file:
.PP
.nf
pelorium new dec.xml \-\-decrypt \-\-column name \-\-column email \-\-key\-string '${PELORIUM_KEY}'
PELORIUM_KEY=$(base64 < my.pelorium_key) pelorium run dec.xml customers.encrypted.csv \-\-strict
.fi
.PP
Move a table off DES to AES-SIV in one pass: a 64-byte key, an action that
encrypts with it, the old action's strict decryption (an action that stores the
old key's check value) piped into it, the new table renamed into place only
when both runs succeeded (compare both tables' decryption before in.csv goes):
.PP
.nf
pelorium key new \-\-siv \-o siv.pelorium_key
pelorium new siv.xml \-\-cipher aes\-siv \-\-column name \-\-column email \-\-key\-file siv.pelorium_key
set \-o pipefail
pelorium run dec.xml in.csv \-\-strict | pelorium run siv.xml \- \-o out.csv.new &&
  mv out.csv.new out.csv || rm \-f out.csv.new
.fi
.PP
Compare keys without showing them, and edit an action in a window:
.PP
.nf
pelorium key check my.pelorium_key
pelorium edit enc.xml \-\-input customers.csv
.fi
[ENVIRONMENT]
.TP
.I NAME
any variable that an action names as \fB${NAME}\fR in its key string
(\fB\-\-key\-string '${NAME}'\fR) or its key file name: the key, or the file, is taken
from it at run time; an unset one is named in a warning, never its value
.TP
.B PELORIUM_QT_MESSAGES
when set, Qt's own warnings are shown (prefixed "Qt: ")
.TP
.B PELORIUM
the program that \fBpelorium\-dask\fR runs, when its \fB\-\-program\fR is not given
.TP
.BR DISPLAY ", " WAYLAND_DISPLAY ", " QT_QPA_PLATFORM
where \fBpelorium edit\fR shows its window; without a display, scripts set
\fBQT_QPA_PLATFORM=offscreen\fR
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
