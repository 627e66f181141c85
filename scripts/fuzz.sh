#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for a bounded time, starting from its
# seed corpus in fuzz/corpus/<target>/. New inputs go to build/fuzz/corpus/<target>/, crashes
# to build/fuzz/crashes/<target>/; the script fails when any target finds one.
#
# Usage: scripts/fuzz.sh [TARGET...]        (default: every target)
# KORVUN_FUZZ_SECONDS=N   time per target (default 60; 0 replays the corpora once, no fuzzing)
# KORVUN_FUZZ_JOBS=N      fuzzing processes per target (default 1; more use libFuzzer's fork mode)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${KORVUN_FUZZ_SECONDS:-60}"
jobs="${KORVUN_FUZZ_JOBS:-1}"

bash scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build="$root/build/fuzz"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
mode=(-max_total_time="$seconds")
[ "$seconds" -eq 0 ] && mode=(-runs=0)
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "no fuzz target $target" >&2; exit 64; }
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz_$target ${mode[*]}" >&2
  status=0
  "$binary" "${mode[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${parallel[@]}" -artifact_prefix="$crashes/" \
    "$corpus" "$root/fuzz/corpus/$target" >"$build/fuzz_$target.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || compgen -G "$crashes/*" >/dev/null; then
    failed+=("$target")
    tail -n 40 "$build/fuzz_$target.log" >&2
  else
    grep -E '^stat::number_of_executed_units' "$build/fuzz_$target.log" | tail -n 1 >&2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found crashes in: ${failed[*]} (inputs in $build/crashes/)" >&2
  exit 1
fi
echo "no crash in: ${targets[*]}" >&2
