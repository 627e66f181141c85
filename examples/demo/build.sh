#!/usr/bin/env bash
# Builds the demo package, examples/demo/Resources, from the versions of Demo.app kept in
# examples/demo/Sources, with `korvun-cli build`: three chained patches, 1.0 to 1.1 (plain, with
# the special file beside the application), 1.1 to 1.2 (compressed) and 1.2 to 2.0.
#
# Usage: examples/demo/build.sh [OUT]       (default OUT: examples/demo/Resources)
# KORVUN_BUILD_DIR=DIR   where korvun-cli was built (default build/default)
#
# The versions are copied first and given fixed dates and modes, so that the package depends on
# nothing but the sources: rebuilding it gives the committed package byte for byte.
set -euo pipefail
demo="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$demo/../.." && pwd)"
cli="${KORVUN_BUILD_DIR:-$root/build/default}/src/korvun-cli"
out="${1:-$demo/Resources}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -a "$demo/Sources/." "$work/"
find "$work" -type d -exec chmod 0755 {} +
find "$work" -type f -perm -u+x -exec chmod 0755 {} +
find "$work" -type f ! -perm -u+x -exec chmod 0644 {} +
find "$work" -exec touch -h -d '2024-06-01 12:00:00 UTC' {} +

rm -rf "$out"
mkdir -p "$out"
cp -a "$work/Package/." "$out/"

build() { "$cli" build --resources "$out" "$@"; }
build --from "$work/1.0/Demo.app" --to "$work/1.1/Demo.app" \
  --owner NSfileOwnerAccountName:NSfileGroupOwnerAccountName \
  --special "$work/Demo Read Me.txt=@/Demo Read Me.txt"
build --from "$work/1.1/Demo.app" --to "$work/1.2/Demo.app" --compress
build --from "$work/1.2/Demo.app" --to "$work/2.0/Demo.app"
"$cli" lint --resources "$out"
