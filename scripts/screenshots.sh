#!/usr/bin/env bash
# Pictures of the Encrypt panel for the README: both pages of the edit window
# at the panel's minimum width, and the window with its preview of a small
# table, taken on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

bash scripts/install-deps.sh --screenshots
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target pelorium EncryptPlugin >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/customers.csv" <<'CSV'
id,name,email,city
1,Ada Lovelace,ada@example.org,London
2,Alan Turing,,Wilmslow
3,Grace Hopper,grace@example.org,New York
4,"",edsger@example.org,Nuenen
5,Barbara Liskov,barbara@example.org,Boston
6,John von Neumann,john@example.org,Princeton
7,Katherine Johnson,katherine@example.org,Hampton
CSV
mkdir -p "$work/keys"
cp examples/demo.pelorium_key "$work/keys/customers.pelorium_key"
cat >"$work/encrypt.xml" <<'XML'
<Encrypt version='2.51' jobIsToEncrypt='1' fileNameKey='keys/customers.pelorium_key' extractPrefix='1'>
  <column name='name'/>
  <column name='email'/>
</Encrypt>
XML

xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$BUILD/bin/pelorium" edit "$work/encrypt.xml" --input "$work/customers.csv" --screenshot "$work/panel" >/dev/null

mkdir -p docs/images
cp "$work/panel-1.png" docs/images/panel-general.png
cp "$work/panel-2.png" docs/images/panel-extra.png
cp "$work/panel-preview.png" docs/images/edit-preview.png
echo "docs/images/panel-general.png docs/images/panel-extra.png docs/images/edit-preview.png"
