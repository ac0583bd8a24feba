#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time. A crash input is
# copied to fuzz/regressions/<target>/, where the test suite replays it.
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
status=0
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
for prog in "$build"/bin/fuzz_*; do
  [ -x "$prog" ] || continue
  name=$(basename "$prog"); name=${name#fuzz_}
  work="$build/corpus/$name"; artifacts="$build/artifacts/$name"
  mkdir -p "$work" "$artifacts"
  log="$build/fuzz_$name.log"
  "$prog" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  echo "fuzz $name: ${runs:-?} executions in ${seconds}s, exit $rc"
  if [ $rc -ne 0 ]; then
    status=1
    tail -n 40 "$log"
    for crash in "$artifacts"/*; do
      [ -f "$crash" ] && cp "$crash" "fuzz/regressions/$name/" && echo "kept $(basename "$crash") in fuzz/regressions/$name/"
    done
  fi
done
exit $status
