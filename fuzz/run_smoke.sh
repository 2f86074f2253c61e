#!/usr/bin/env bash
# A short, bounded run of every fuzz target from its seed corpus in the fuzz
# build (cmake --preset fuzz && cmake --build --preset fuzz). Fails on the
# first crash, leak, hang or sanitizer report; the input that caused it is
# left in build/fuzz/fuzz-findings/. URLDB_FUZZ_SECONDS sets each target's
# time (default 8).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz
seconds=${URLDB_FUZZ_SECONDS:-8}
findings=$build/fuzz-findings
mkdir -p "$findings"
passed=0
for target in "$build"/fuzz_*; do
  name=${target##*/fuzz_}
  work=$(mktemp -d)
  echo "-- fuzz $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$name-" "$work" "$build/fuzz-seeds/$name" \
      >"$work/log" 2>&1; then
    tail -n 40 "$work/log"
    rm -rf "$work"
    echo "fuzz $name: finding left in $findings" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/log" | tail -n 1 || true
  rm -rf "$work"
  passed=$((passed + 1))
done
echo "fuzz: $passed passed, 0 failed"
