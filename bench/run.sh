#!/usr/bin/env bash
# Times `korvun-cli apply` of the benchmark package against `patch -p1` of the combined diff
# and `rsync -a --checksum` from the new tree, each on its own identical copy of the old tree,
# and prints the times, the ratios and the peak resident memory of korvun-cli.
#
# Usage: bench/run.sh [FILES]    (default 2000; the workload lies in build/bench-work)
# Each contender runs KORVUN_BENCH_ROUNDS times (default 3) on fresh copies; the best time
# counts, since a shared machine only ever adds time.
# Set KORVUN_BENCH_SKIP_BUILD=1 to use the binaries already built. Every contender runs on all
# processors, then pinned to two (taskset -c 0,1); KORVUN_BENCH_CPUS="all 0-3" picks others.
# The disk is synced before each contender (KORVUN_BENCH_QUIET_DISK=0 does not).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build/default"
files="${1:-2000}"
work="$root/build/bench-work"
rounds="${KORVUN_BENCH_ROUNDS:-3}"

if [ "${KORVUN_BENCH_SKIP_BUILD:-0}" != 1 ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target korvun-cli make_workload >/dev/null
fi
for tool in /usr/bin/time /usr/bin/patch /usr/bin/rsync /usr/bin/diff; do
  [ -x "$tool" ] || { echo "bench: $tool is missing (bash scripts/deps.sh installs it)" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
"$build/bench/make_workload" "$work/gen" "$files" >/dev/null
(cd "$work/gen" && diff -ruN old/tree new/tree >"$work/combined.diff" || [ $? -eq 1 ])

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

fresh_copies() {
  for copy in korvun patch rsync; do
    rm -rf "${work:?}/$copy"
    mkdir -p "$work/$copy"
    cp -a "$work/gen/old/tree" "$work/$copy/tree"
  done
  # Read everything once so that no contender pays for a cold cache.
  find "$work" -type f -exec cat {} + >/dev/null
}

# Before each contender: what the copies and the contender before wrote goes to the disk
# first, as a tree to patch has long been on the disk, and no contender pays for another's
# writing. KORVUN_BENCH_QUIET_DISK=0 leaves it out: the copies are then still being written,
# and a contender that replaces a file whose data never reached the disk is spared freeing it.
quiet_disk() { [ "${KORVUN_BENCH_QUIET_DISK:-1}" = 0 ] || sync; }

run_korvun() {
  "$@" /usr/bin/time -f '%M %U %S' -o "$work/korvun.rss" \
    "$build/src/korvun-cli" apply --resources "$work/gen/Resources" "$work/korvun/tree" \
    >"$work/korvun.log" 2>"$work/korvun.err" || {
    echo "bench: korvun-cli apply failed (exit $?):" >&2
    tail -n 20 "$work/korvun.log" "$work/korvun.err" >&2
    exit 1
  }
}

# One configuration: every contender pinned to the given processors ("all": no pinning).
measure() {
  local cpus="$1" pin=()
  [ "$cpus" = all ] || pin=(taskset -c "$cpus")
  korvun="" patch="" rsync="" rss=0 all_korvun="" cpu=""
  for round in $(seq "$rounds"); do
    fresh_copies

    quiet_disk
    start=$(now)
    run_korvun "${pin[@]}"
    took=$(elapsed "$start" "$(now)")
    korvun=$(least "$korvun" "$took")
    all_korvun="$all_korvun $took"
    read -r round_rss user system <"$work/korvun.rss"
    rss=$(( round_rss > rss ? round_rss : rss ))
    cpu=$(least "${cpu:-}" "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')")

    quiet_disk
    start=$(now)
    (cd "$work/patch" && "${pin[@]}" /usr/bin/patch -p1 -s -E <"$work/combined.diff")
    patch=$(least "$patch" "$(elapsed "$start" "$(now)")")

    quiet_disk
    start=$(now)
    "${pin[@]}" /usr/bin/rsync -a --checksum --delete "$work/gen/new/tree/" "$work/rsync/tree/"
    rsync=$(least "$rsync" "$(elapsed "$start" "$(now)")")

    for copy in korvun patch rsync; do
      if ! diff -r -x '._*' "$work/gen/new/tree" "$work/$copy/tree" >/dev/null; then
        echo "bench: the $copy result differs from the new tree" >&2
        exit 1
      fi
    done
  done

  printf '\n%s processors (%s):\n' "$("${pin[@]}" nproc)" "$cpus"
  printf '  %-28s %8.3f s   (rounds:%s)\n' "korvun-cli apply" "$korvun" "$all_korvun"
  printf '  %-28s %8.3f s\n' "patch -p1 (combined diff)" "$patch"
  printf '  %-28s %8.3f s\n' "rsync -a --checksum --delete" "$rsync"
  printf '  ratio korvun/patch: %s   korvun/rsync: %s\n' \
    "$(ratio "$korvun" "$patch")" "$(ratio "$korvun" "$rsync")"
  printf '  korvun-cli peak resident memory: %s KB (budget %s KB); CPU time: %s s\n' \
    "$rss" "$budget" "$cpu"
}

entries=$(grep -c '<key>File' "$work/gen/Resources/Patch1/patch.plist")
size=$(du -sh "$work/gen/old/tree" | cut -f1)
largest=$(find "$work/gen/old/tree" "$work/gen/new/tree" -type f -printf '%s\n' | sort -n | tail -1)
budget=$(( largest / 1024 + 64 * 1024 ))  # the largest file plus 64 MiB, in KB
load=$(cut -d' ' -f1-3 /proc/loadavg)
printf 'workload: %s files (%s, largest %s KB), %s package entries; %s cores (%s); best of %s rounds\n' \
  "$((files + 1))" "$size" "$((largest / 1024))" "$entries" "$(nproc)" "$(uname -m)" "$rounds"
printf 'load average before the runs: %s; disk synced before each contender: %s\n' "$load" \
  "$([ "${KORVUN_BENCH_QUIET_DISK:-1}" = 0 ] && echo no || echo yes)"
# Every processor, then two of them, as on a small machine.
for cpus in ${KORVUN_BENCH_CPUS:-all 0,1}; do
  measure "$cpus"
done
