#!/usr/bin/env bash
# Builds and runs every test: the release build, the sanitizer build, then
# the Windows build (urldb.dll, urldb.exe and the black-box suite under
# Wine; it takes its database container from the release build).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${URLDB_JOBS:-$(nproc)}  # URLDB_JOBS caps the parallelism on a shared machine
for preset in release asan windows; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
