#!/usr/bin/env bash
# The end-to-end tests with every pelorium process under valgrind memcheck:
# a plain Debug build (no sanitizers, which valgrind cannot run beside), and
# any memory error or definite leak fails.
set -uo pipefail
build=${1:-build-memcheck}
jobs=${2:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELORIUM_SANITIZE=OFF -DPELORIUM_FUZZ=OFF >/dev/null || exit 1
cmake --build "$build" -j "$jobs" --target pelorium EncryptPlugin test_app || exit 1

logs="$root/$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
export QT_QPA_PLATFORM=offscreen
export PELORIUM_WRAPPER="valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
--show-leak-kinds=definite --num-callers=40 --suppressions=$root/tests/valgrind.supp --log-file=$logs/%p.log"
"$build"/bin/test_app --gtest_brief=1
status=$?

runs=$(ls "$logs" | wc -l)
bad=$(grep -L "ERROR SUMMARY: 0 errors" "$logs"/*.log 2>/dev/null)
echo "memcheck: $runs pelorium processes under valgrind"
if [ -n "$bad" ]; then
  status=1
  for f in $bad; do
    echo "---- $f"
    sed -n '/Command:/p;/== [A-Z].*\(Invalid\|uninitialised\|definitely\|Mismatched\|overlap\)/,/^==[0-9]*== $/p' "$f" | head -80
  done
fi
[ "$runs" -gt 0 ] || { echo "memcheck: valgrind never ran"; status=1; }
exit $status
