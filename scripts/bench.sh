#!/usr/bin/env bash
# Runs every benchmark program of a Release build, then every bench/*.sh script.
set -euo pipefail
build=${1:-build-bench}
for prog in "$build"/bin/bench_*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  "$prog"
done
for script in bench/*.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  bash "$script" "$build"
done
