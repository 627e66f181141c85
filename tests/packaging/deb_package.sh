#!/usr/bin/env bash
# Builds the Debian package from the build tree into a scratch folder, checks its name, its
# control fields and its contents, has lintian look for errors, then unpacks it into a scratch
# root and runs korvun-cli from there, on the demo package it installs.
# Usage: deb_package.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build="$1" source="$2" version="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb="$scratch/out/korvun_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$scratch/out")"

depends="$(dpkg-deb -f "$deb" Depends)"
for needed in 'libc6 (' 'libqt6widgets6' 'patch'; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks '$needed': $depends"
done

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/contents"
for path in /usr/bin/korvun /usr/bin/korvun-cli /usr/libexec/korvun/korvun-helper \
    /usr/libexec/korvun/korvun-script /usr/libexec/korvun/redo_prebinding /usr/share/polkit-1/actions/org.korvun.helper.policy \
    /usr/share/applications/korvun.desktop /usr/share/icons/hicolor/scalable/apps/korvun.svg \
    /usr/share/man/man1/korvun.1.gz /usr/share/man/man1/korvun-cli.1.gz \
    /usr/share/doc/korvun/copyright /usr/share/doc/korvun/changelog.gz \
    /usr/share/korvun/Resources/main.plist; do
  grep -qxF "$path" "$scratch/contents" || fail "the package lacks $path"
done
# Test stand-ins stay out of what is installed.
! grep -q 'pkexec-standin' "$scratch/contents" || fail "the package holds the tests' pkexec stand-in"
outside="$(grep -vE '^/(usr/.*)?$' "$scratch/contents" || true)"
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"

lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian found errors"; }

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
policy="$root/usr/share/polkit-1/actions/org.korvun.helper.policy"
grep -qF '<annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/korvun/korvun-helper</annotate>' \
  "$policy" || fail "the policy does not name /usr/libexec/korvun/korvun-helper: $(grep exec.path "$policy")"
[ "$("$root/usr/bin/korvun-cli" --version)" = "korvun-cli $version" ] ||
  fail "korvun-cli --version: $("$root/usr/bin/korvun-cli" --version)"
# Without --resources the unpacked korvun-cli finds the package it was shipped with.
cp -a "$source/examples/demo/Demo.app" "$scratch/Demo.app"
[ "$("$root/usr/bin/korvun-cli" identify "$scratch/Demo.app")" = 1 ] ||
  fail "the unpacked korvun-cli does not identify Demo.app 1.0 with its own package"
echo "$(basename "$deb"): $(wc -l <"$scratch/contents") paths, lintian clean, korvun-cli $version runs"
