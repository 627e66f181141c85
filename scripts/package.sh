#!/usr/bin/env bash
# Builds the Debian package korvun_VERSION_ARCH.deb from a release build (the default preset)
# with `cpack -G DEB`, and has lintian check it. The package lands in build/default/package/,
# or in the folder given.
#
# Usage: scripts/package.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="$(realpath -m "${1:-$root/build/default/package}")"

bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
mkdir -p "$out"
cpack -G DEB --config build/default/CPackConfig.cmake -B "$out"
rm -rf "$out/_CPack_Packages"
deb="$(ls -t "$out"/korvun_*.deb | head -n 1)"
lintian --fail-on error "$deb"
echo "$deb"
