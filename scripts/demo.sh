#!/usr/bin/env bash
# The demo: builds Korvun, copies Demo.app 1.0 into a fresh folder, brings it to 2.0 with
# `korvun-cli apply` and the demo package (a chain of three patches), and shows the run log
# and the resulting tree.
#
# Usage: scripts/demo.sh
# KORVUN_DEMO_OUT=DIR        where to work (default: demo-run/ at the repository root)
# KORVUN_DEMO_SKIP_BUILD=1   use the binaries in KORVUN_BUILD_DIR (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${KORVUN_BUILD_DIR:-$root/build/default}"
out="${KORVUN_DEMO_OUT:-$root/demo-run}"

if [ "${KORVUN_DEMO_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target korvun-cli redo_prebinding
fi
cli="$build/src/korvun-cli"

# The package as an author ships it: the demo's Resources with the prebinding tool the project
# builds, in a folder of its own so that the result below holds only the patched items.
package_dir="$(mktemp -d)"
trap 'rm -rf "$package_dir"' EXIT
resources="$package_dir/Resources"
cp -a "$root/examples/demo/Resources" "$resources"
if [ -x "$build/src/redo_prebinding" ]; then
  mkdir -p "$resources/tools/redo_prebinding"
  cp "$build/src/redo_prebinding" "$resources/tools/redo_prebinding/redo_prebinding"
fi

rm -rf "$out"
mkdir -p "$out"
cp -a "$root/examples/demo/Demo.app" "$out/Demo.app"

heading() { printf '\n== %s\n' "$*"; }

heading "Before: $("$out/Demo.app/Contents/MacOS/Demo" | head -n 1)"
echo "patch that applies: $("$cli" identify --resources "$resources" "$out/Demo.app" || true)"

heading "korvun-cli apply --resources $resources --log $out/Logs.rtf $out/Demo.app"
status=0
"$cli" apply --resources "$resources" --log "$out/Logs.rtf" "$out/Demo.app" || status=$?

heading "The resulting tree (._NAME files are AppleDouble sidecars holding resource forks)"
(cd "$out" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||')

heading "After: $("$out/Demo.app/Contents/MacOS/Demo" | head -n 1)"
echo "run log saved as $out/Logs.rtf"
exit "$status"
