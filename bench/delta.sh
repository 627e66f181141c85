#!/usr/bin/env bash
# Binary deltas against their peers, on real releases fetched from the npm registry (npm pack,
# kept in the cache folder): native executables and libraries of consecutive releases, patched
# by Korvun's delta, Debian's bsdiff/bspatch, xdelta3 and zstd --patch-from; and chains of three
# releases of text-heavy packages (minified JavaScript, CR LF files), shipped as a tar of the
# package folder compressed with zstd -19 --long=27, against zstd --patch-from and xdelta3 -9
# of tars of the whole versions. Prints sizes, times, peak memory and the ratios to the targets.
#
# Usage: bench/delta.sh [CACHE]     (default build/bench-delta; needs npm the first time)
# Set KORVUN_BENCH_SKIP_BUILD=1 to use the korvun-cli already built, KORVUN_BENCH_CLI=PATH to
# measure another one (an earlier build, say). Times are the best of KORVUN_BENCH_ROUNDS runs
# (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build/default"
cache="${1:-$root/build/bench-delta}"
rounds="${KORVUN_BENCH_ROUNDS:-3}"
cli="${KORVUN_BENCH_CLI:-$build/src/korvun-cli}"

# Native binaries of at least 5 MB: package, old version, new version, file in the package.
binaries=(
  "@esbuild/linux-x64 0.20.1 0.20.2 package/bin/esbuild"
  "lightningcss-linux-x64-gnu 1.29.1 1.29.2 package/lightningcss.linux-x64-gnu.node"
  "@biomejs/cli-linux-x64 1.9.3 1.9.4 package/biome"
)
# Text-heavy packages, three consecutive releases each.
texts=(
  "jquery 3.6.4 3.7.0 3.7.1"
  "vue 3.4.36 3.4.37 3.4.38"
  "tslib 2.6.1 2.6.2 2.6.3"
)

if [ "${KORVUN_BENCH_SKIP_BUILD:-0}" != 1 ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target korvun-cli >/dev/null
fi
for tool in /usr/bin/time /usr/bin/bsdiff /usr/bin/bspatch /usr/bin/xdelta3 /usr/bin/zstd; do
  [ -x "$tool" ] || { echo "bench: $tool is missing (bash scripts/deps.sh installs it)" >&2; exit 1; }
done

# A release unpacked into $cache/NAME-VERSION/package.
fetch() {
  local name="$1" version="$2" folder
  folder="$cache/$(echo "$name" | tr '/@' '__')-$version"
  if [ ! -d "$folder/package" ]; then
    command -v npm >/dev/null || { echo "bench: npm is needed to fetch $name@$version" >&2; exit 1; }
    mkdir -p "$folder"
    (cd "$folder" && npm pack --silent "$name@$version" >/dev/null && tar xzf ./*.tgz && rm ./*.tgz)
  fi
  echo "$folder"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Runs a command KORVUN_BENCH_ROUNDS times; sets best (milliseconds, of the wall time taken
# around the command in nanoseconds: /usr/bin/time's own figure has 10 ms steps) and rss (KB,
# the largest, from /usr/bin/time).
timed() {
  best="" rss=0
  local kb start end ms
  for _ in $(seq "$rounds"); do
    [ -z "${before:-}" ] || eval "$before"
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time" "$@" >"$work/out" 2>&1 || {
      echo "bench: failed: $*" >&2
      tail -n 20 "$work/out" >&2
      exit 1
    }
    end=$(date +%s%N)
    read -r kb <"$work/time"
    ms=$(awk -v ns="$((end - start))" 'BEGIN { printf "%.3f", ns / 1e6 }')
    best=$(awk -v a="$best" -v b="$ms" 'BEGIN { print (a == "" || b < a) ? b : a }')
    rss=$(( kb > rss ? kb : rss ))
  done
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
load=$(cut -d' ' -f1-3 /proc/loadavg)
printf 'binary deltas: %s cores (%s); load average %s; best of %s rounds\n' "$(nproc)" \
  "$(uname -m)" "$load" "$rounds"

korvun_payload=0 bsdiff_payload=0
for row in "${binaries[@]}"; do
  read -r name old new file <<<"$row"
  from="$(fetch "$name" "$old")/$file"
  to="$(fetch "$name" "$new")/$file"
  base=$(basename "$file")
  size=$(stat -c %s "$to")
  largest=$(( $(stat -c %s "$from") > size ? $(stat -c %s "$from") : size ))

  before=""
  timed /usr/bin/bsdiff "$from" "$to" "$work/bsdiff.patch"
  bsdiff_time=$best bsdiff_rss=$rss bsdiff_size=$(stat -c %s "$work/bsdiff.patch")
  cp "$from" "$work/$base"
  timed /usr/bin/bspatch "$work/$base" "$work/bspatched" "$work/bsdiff.patch"
  bspatch_time=$best bspatch_rss=$rss
  cmp -s "$work/bspatched" "$to" || { echo "bench: bspatch did not make $to" >&2; exit 1; }

  before='rm -rf "$work/Resources"'
  timed "$cli" build --from "$from" --to "$to" --resources "$work/Resources"
  build_time=$best build_rss=$rss
  payload=$(stat -c %s "$work/Resources/Patch1/MainData/$base")
  head -c 64 "$work/Resources/Patch1/MainData/$base" | grep -qa 'Korvun binary delta' ||
    echo "  (the payload of $base is not a binary delta)"
  timed "$cli" build --no-verify --from "$from" --to "$to" --resources "$work/Resources"
  unproven_time=$best

  mkdir -p "$work/target"
  before='cp "$from" "$work/target/$base"'
  timed "$cli" apply --resources "$work/Resources" "$work/target/$base"
  apply_time=$best apply_rss=$rss
  cmp -s "$work/target/$base" "$to" || { echo "bench: korvun-cli did not make $to" >&2; exit 1; }
  before=""

  xdelta=$(/usr/bin/xdelta3 -9 -e -f -s "$from" "$to" /dev/stdout | wc -c)
  patchfrom=$(/usr/bin/zstd -q -19 --long=27 --patch-from="$from" -c "$to" 2>/dev/null | wc -c)
  korvun_payload=$((korvun_payload + payload)) bsdiff_payload=$((bsdiff_payload + bsdiff_size))

  printf '\n%s %s -> %s, %s (%s bytes):\n' "$name" "$old" "$new" "$base" "$size"
  printf '  %-34s %10s bytes   ratio to bsdiff %s (target <= 0.90)\n' "korvun delta" "$payload" \
    "$(ratio "$payload" "$bsdiff_size")"
  printf '  %-34s %10s bytes\n' "bsdiff" "$bsdiff_size" "xdelta3 -9" "$xdelta" \
    "zstd -19 --long=27 --patch-from" "$patchfrom"
  printf '  %-34s %11.3f ms %8s KB   time ratio %s (target <= 2), memory ratio %s (target <= 1)\n' \
    "korvun-cli build (proved)" "$build_time" "$build_rss" "$(ratio "$build_time" "$bsdiff_time")" \
    "$(ratio "$build_rss" "$bsdiff_rss")"
  printf '  %-34s %11.3f ms              time ratio %s\n' "korvun-cli build --no-verify" \
    "$unproven_time" "$(ratio "$unproven_time" "$bsdiff_time")"
  printf '  %-34s %11.3f ms %8s KB\n' "bsdiff" "$bsdiff_time" "$bsdiff_rss"
  printf '  %-34s %11.3f ms %8s KB   time ratio %s (target <= 1.5); memory budget %s KB\n' \
    "korvun-cli apply" "$apply_time" "$apply_rss" "$(ratio "$apply_time" "$bspatch_time")" \
    "$(( largest / 1024 + 64 * 1024 ))"
  printf '  %-34s %11.3f ms %8s KB\n' "bspatch" "$bspatch_time" "$bspatch_rss"
done
printf '\nall binaries: korvun %s bytes, bsdiff %s bytes, ratio %s (target <= 0.90)\n' \
  "$korvun_payload" "$bsdiff_payload" "$(ratio "$korvun_payload" "$bsdiff_payload")"

# A tar that depends on nothing but the files.
tarball() { tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$1" -cf - "$2"; }
shipped() { tarball "$1" . | /usr/bin/zstd -q -19 --long=27 -c | wc -c; }

printf '\ntext packages: a chain of two patches, shipped as tar | zstd -19 --long=27\n'
for row in "${texts[@]}"; do
  read -r name one two three <<<"$row"
  folders=("$(fetch "$name" "$one")" "$(fetch "$name" "$two")" "$(fetch "$name" "$three")")
  for options in "" "--no-delta"; do
    rm -rf "$work/Resources"
    "$cli" build $options --from "${folders[0]}/package" --to "${folders[1]}/package" \
      --resources "$work/Resources" >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
    "$cli" build $options --from "${folders[1]}/package" --to "${folders[2]}/package" \
      --resources "$work/Resources" >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
    [ -n "$options" ] && plain=$(shipped "$work/Resources") || korvun=$(shipped "$work/Resources")
    [ -n "$options" ] || disk=$(du -sb "$work/Resources" | cut -f1)
  done
  patchfrom=0 xdelta=0
  for step in 0 1; do
    tarball "${folders[$step]}" package >"$work/a.tar"
    tarball "${folders[$((step + 1))]}" package >"$work/b.tar"
    patchfrom=$((patchfrom + $(/usr/bin/zstd -q -19 --long=27 --patch-from="$work/a.tar" -c \
      "$work/b.tar" 2>/dev/null | wc -c)))
    xdelta=$((xdelta + $(/usr/bin/xdelta3 -9 -e -f -s "$work/a.tar" "$work/b.tar" /dev/stdout | wc -c)))
  done
  printf '\n%s %s -> %s -> %s:\n' "$name" "$one" "$two" "$three"
  printf '  %-34s %10s bytes   on disk %s bytes\n' "korvun package, shipped" "$korvun" "$disk"
  printf '  %-34s %10s bytes\n' "korvun --no-delta, shipped" "$plain"
  printf '  %-34s %10s bytes   ratio %s (target <= 1.5)\n' "zstd -19 --long=27 --patch-from" \
    "$patchfrom" "$(ratio "$korvun" "$patchfrom")"
  printf '  %-34s %10s bytes   ratio %s (target < 1)\n' "xdelta3 -9" "$xdelta" \
    "$(ratio "$korvun" "$xdelta")"
done
