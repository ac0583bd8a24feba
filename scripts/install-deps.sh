#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  libcsv-dev libcli11-dev libtbb-dev zlib1g-dev libzstd-dev
  libssl-dev nettle-dev openssl
  python3 python3-cryptography help2man
  # the layout test's look at the functions' lengths
  universal-ctags
  # the Python module, and its tests
  python3-dev pybind11-dev python3-numpy python3-pandas python3-pytest
  # the Dask package; its two-host test makes network namespaces
  python3-dask python3-distributed iproute2
  zsh fish
)
case "${1:-}" in
  --bench) packages+=(python3-pycryptodome postgresql-15 postgresql-contrib time util-linux nodejs)
    # DuckDB's peer comes from npm; some builds of nodejs bring npm with them.
    command -v npm >/dev/null || packages+=(npm) ;;
  --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
  --memcheck) packages+=(valgrind) ;;
  --screenshots) packages+=(xvfb xauth) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
