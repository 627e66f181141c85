#!/usr/bin/env bash
# Installs the build tree to two prefixes, one of them staged through DESTDIR as a packager does,
# and checks that each polkit policy names the helper where that install put it.
# Usage: install_prefixes.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

exec_path_of() {
  sed -n 's|.*<annotate key="org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' "$1"
}

check() {
  local prefix="$1" root="$2" policy helper found
  policy="$root$prefix/share/polkit-1/actions/org.korvun.helper.policy"
  helper="$prefix/libexec/korvun/korvun-helper"
  [ -f "$policy" ] || { echo "no policy at $policy" >&2; return 1; }
  found="$(exec_path_of "$policy")"
  [ "$found" = "$helper" ] || { echo "prefix $prefix: exec.path is '$found', not '$helper'" >&2; return 1; }
  [ -x "$root$helper" ] || { echo "prefix $prefix: no helper at $root$helper" >&2; return 1; }
  echo "prefix $prefix: exec.path $found"
}

# As a packager: the prefix /usr, the files staged under DESTDIR.
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr >/dev/null
check /usr "$scratch/stage"
# As a user: a prefix of one's own, installed in place.
cmake --install "$build" --prefix "$scratch/opt/korvun" >/dev/null
check "$scratch/opt/korvun" ""
