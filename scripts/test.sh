#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the tests: in the default build,
# then in the AddressSanitizer + UndefinedBehaviorSanitizer build, which fails on any report,
# the programs the tests start included; last, the fuzz targets replay their seed corpora.
# Usage: scripts/test.sh [default|asan|fuzz]...   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan fuzz)
bash scripts/deps.sh

for preset in "${presets[@]}"; do
  echo "== $preset build" >&2
  if [ "$preset" = fuzz ]; then
    KORVUN_FUZZ_SECONDS=0 bash scripts/fuzz.sh
    continue
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" != asan ]; then
    ctest --preset "$preset"
    continue
  fi
  # Every report is also written to a file, so that one from a program whose failure a test
  # does not look at still fails the run.
  reports="$root/build/asan/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  status=0
  ASAN_OPTIONS="log_path=$reports/asan" UBSAN_OPTIONS="log_path=$reports/ubsan" \
    ctest --preset asan || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    cat "$reports"/* >&2
    status=1
  fi
  [ "$status" -eq 0 ] || exit "$status"
done
