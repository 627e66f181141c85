#!/usr/bin/env bash
# The one list of Debian packages Korvun needs to build, test and run its demo.
# Installs whatever is missing; safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3 clang-format
  zlib1g-dev libssl-dev libplist-dev liblua5.4-dev lua5.4
  libacl1-dev libattr1-dev
  # binary deltas, and the peers their benchmark measures against
  libdivsufsort-dev libzstd-dev liblzma-dev bsdiff xdelta3 zstd
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl1-mesa-dev
  patch diffutils rsync time e2fsprogs pkexec polkitd zip unar
  xvfb xauth imagemagick
  # the fuzz preset: libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # the desktop application: TIFF pictures in descriptions; its icon (SVG); Qt's own texts in
  # the user's language; its screenshot under Xvfb
  qt6-image-formats-plugins libqt6svg6 qt6-translations-l10n openbox xdotool x11-xserver-utils
  # the Debian package (scripts/package.sh) and its checks; the Ansible module's tests
  dpkg-dev fakeroot file lintian ansible-core python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}" >&2
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
