#!/usr/bin/env bash
# Builds and runs every test: first the machine's set-up (every package in
# tests/packages.txt, installed when missing), then the release build (and
# its install, used by examples/ as another project would), the sanitizer
# build, the Windows build (urldb.dll, urldb.exe and the black-box suite
# under Wine; it takes its database container from the release build), and
# last a short run of every fuzz target when clang with libFuzzer is at hand.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${URLDB_JOBS:-$(nproc)}  # URLDB_JOBS caps the parallelism on a shared machine

bash tests/setup_machine.sh

# Configures a preset. A build folder that an earlier configure left unsound
# (stopped before it wrote the build files, or naming a compiler that is no
# longer there) is configured afresh, and so is one whose configure fails.
configure() {
  local preset=$1 cache=build/$1/CMakeCache.txt fresh=()
  if [ -f "$cache" ] && ! cache_is_sound "build/$1"; then
    echo "build/$1 was left by a failed configure: configuring afresh"
    fresh=(--fresh)
  fi
  if ! cmake --preset "$preset" "${fresh[@]}" >"build/$preset.configure.log" 2>&1; then
    if [ ${#fresh[@]} -eq 0 ] && [ -f "$cache" ]; then
      echo "configuring $preset failed over its earlier cache: configuring afresh"
      cmake --preset "$preset" --fresh >"build/$preset.configure.log" 2>&1 ||
        { cat "build/$preset.configure.log"; return 1; }
    else
      cat "build/$preset.configure.log"
      return 1
    fi
  fi
}

cache_is_sound() {
  local dir=$1 compiler
  [ -f "$dir/build.ninja" ] || return 1
  while IFS= read -r compiler; do
    compiler=${compiler#*=}
    [ -n "$compiler" ] && [[ "$compiler" != *NOTFOUND ]] || return 1
    command -v "$compiler" >/dev/null || return 1
  done < <(grep -E '^CMAKE_(C|CXX)_COMPILER:[A-Z]+=' "$dir/CMakeCache.txt")
}

mkdir -p build
for preset in release asan windows; do
  echo "== $preset"
  configure "$preset"
  cmake --build --preset "$preset" -j "$jobs" | tee "build/$preset.build.log"
  # Our code builds without warnings; say so loudly when a change brings one.
  warnings=$(grep -c 'warning:' "build/$preset.build.log" || true)
  [ "$warnings" -eq 0 ] || echo "== $preset: $warnings compiler warnings (build/$preset.build.log)"
  # Wine on a loaded machine now and then loses a process that never ran a
  # line of ours; a Windows test that fails is run once more before it
  # counts (ctest prints each failed try).
  repeat=()
  [ "$preset" = windows ] && repeat=(--repeat until-pass:2)
  ctest --preset "$preset" -j "$jobs" "${repeat[@]}"
  case $preset in
    release | windows)
      echo "== install ($preset): the command, the module, the CMake package and pkg-config"
      bash tests/check_install.sh "build/$preset" ;;
  esac
done

if command -v clang++ >/dev/null &&
   [ -f "$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-x86_64.a" ]; then
  echo "== fuzz"
  configure fuzz
  cmake --build --preset fuzz -j "$jobs"
  bash fuzz/run_smoke.sh
else
  echo "== fuzz: skipped (no clang++ with libFuzzer)"
fi
