#!/usr/bin/env bash
# After the tests of a build passed: the line naming the components they
# tested, from components.txt (what the build made) and the tests' labels.
# With --all, fails unless every documented component was built and tested.
#   tested-components.sh BUILD [--all]
set -euo pipefail
build=$1
all=${2:-}
list="$build/components.txt"
[ -f "$list" ] || { echo "tested-components: $list is missing: configure first" >&2; exit 2; }
labels=(program window python dask)
declare -A name=([program]="the program" [window]="the window" [python]="the Python module"
  [dask]="the Dask package")

count() {  # ctest's selection options: how many tests they select
  # Listing runs the test programs, some of which open windows.
  (cd "$build" && QT_QPA_PLATFORM=offscreen ctest -N "$@" 2>/dev/null) | sed -n 's/^Total Tests: //p'
}
tested=() untested=()
for label in "${labels[@]}"; do
  if ! grep -qx "$label" "$list"; then
    untested+=("${name[$label]} (not built)")
    continue
  fi
  # The program's tests are those without another component's label.
  if [ "$label" = program ]; then n=$(count -LE '^(window|python|dask)$'); else n=$(count -L "^$label\$"); fi
  if [ "${n:-0}" -gt 0 ]; then tested+=("${name[$label]} ($n tests)"); else untested+=("${name[$label]} (no test)"); fi
done

line=${tested[0]:-nothing}
for ((i = 1; i < ${#tested[@]}; i++)); do
  if ((i == ${#tested[@]} - 1)); then line+=" and ${tested[i]}"; else line+=", ${tested[i]}"; fi
done
[ ${#untested[@]} -eq 0 ] || echo "not tested: $(IFS=,; echo "${untested[*]}" | sed 's/,/, /g')"
echo "tested: $line"
[ ${#untested[@]} -eq 0 ] || [ "$all" != --all ]
