#!/usr/bin/env bash
# Builds and runs every test: the release build, the sanitizer build, then
# the Windows build (urldb.dll, urldb.exe and the black-box suite under
# Wine; it takes its database container from the release build), and last a
# short run of every fuzz target when clang with libFuzzer is at hand.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${URLDB_JOBS:-$(nproc)}  # URLDB_JOBS caps the parallelism on a shared machine
for preset in release asan windows; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

if command -v clang++ >/dev/null &&
   [ -f "$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-x86_64.a" ]; then
  echo "== fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  bash fuzz/run_smoke.sh
else
  echo "== fuzz: skipped (no clang++ with libFuzzer)"
fi
