#!/usr/bin/env bash
# The plug-in's folders depend on each other in one direction only:
# plugin -> editor -> keygen -> action -> contract, codec; the host program
# builds on the host core and the contract, never on the plug-in's sources.
set -euo pipefail
root=$1
status=0
refuse() { # folder, pattern of includes it may not have
    local found
    found=$(grep -rnE "#include \"($2)/" "$root/$1" --include='*.cpp' --include='*.h' || true)
    if [ -n "$found" ]; then
        echo "$1 includes what it must not:"
        echo "$found"
        status=1
    fi
}
refuse action 'editor|keygen|plugin|host'
refuse keygen 'editor|plugin|host'
refuse editor 'plugin|host'
refuse contract 'action|editor|keygen|plugin|host'
refuse codec 'action|editor|keygen|plugin|host|contract'
refuse host 'action|editor|keygen|plugin'
if grep -nE '(keygen|action|editor)/[A-Za-z]+\.cpp' "$root/host/app/CMakeLists.txt"; then
    echo "host/app compiles plug-in sources"
    status=1
fi
exit $status
