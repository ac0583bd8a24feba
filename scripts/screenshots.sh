#!/usr/bin/env bash
# Pictures of the Encrypt panel for the README: both pages of the edit window
# at the panel's minimum width, taken on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

bash scripts/install-deps.sh --screenshots
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target pelorium EncryptPlugin >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'id,name,email,city\n1,Ada,ada@example.org,London\n' >"$work/customers.csv"
cat >"$work/encrypt.xml" <<'XML'
<Encrypt version='2.51' jobIsToEncrypt='1' fileNameKey='keys/customers.pelorium_key' extractPrefix='1'>
  <column name='name'/>
  <column name='email'/>
</Encrypt>
XML

xvfb-run -a -s "-screen 0 1024x768x24" \
  "$BUILD/bin/pelorium" edit "$work/encrypt.xml" --input "$work/customers.csv" --screenshot "$work/panel" >/dev/null

mkdir -p docs/images
cp "$work/panel-1.png" docs/images/panel-general.png
cp "$work/panel-2.png" docs/images/panel-extra.png
echo "docs/images/panel-general.png docs/images/panel-extra.png"
