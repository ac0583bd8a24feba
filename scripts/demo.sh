#!/usr/bin/env bash
# The main job on the files in examples/.
set -euo pipefail
build=${1:-build}
bin="$build/bin/pelorium"
"$bin" info
