#!/usr/bin/env bash
# Installs a configured build (default build/release) into a temporary
# prefix and uses it as another project would: every installed header must
# compile with only the install on the include path, the installed urldb command
# must find the installed module and show a hit; examples/ is configured
# with find_package(urldb CONFIG) and CMAKE_PREFIX_PATH, built, and its
# match_url must show a hit for a demonstration URL and the verdicts of a
# filter list compiled by the installed command; examples/abi_layout.c
# is compiled with `pkg-config --cflags urldb` alone and must find the
# documented layout. Of a Windows build, the installed urldb.exe and a
# cross-built match_url.exe run under Wine. The prefix is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
url=http://www.example/
work=$(mktemp -d "${TMPDIR:-/tmp}/urldb-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "check_install: $*" >&2; exit 1; }
expect_hit() {  # name, output
  grep -Eq "	hit [0-9]+ tag " <<<"$2" || fail "$1 printed no hit for $url: $2"
  echo "$1: $2"
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install $build failed"; }

# A Windows build installs its programs and the module into bin/. Its
# command and examples/match_url, cross-built against the install with the
# build's toolchain, run under Wine in a prefix of their own.
if [ -f "$prefix/bin/urldb.exe" ]; then
  for file in bin/urldb.exe bin/urldb.dll include/urldb/abi.h include/urldb/client/match_driver.h \
              lib/cmake/urldb/urldbConfig.cmake lib/pkgconfig/urldb.pc; do
    [ -f "$prefix/$file" ] || fail "the Windows install has no $file"
  done
  grep -q '^module=.*/bin/urldb.dll$' "$prefix/lib/pkgconfig/urldb.pc" ||
    fail "the Windows install's urldb.pc does not name bin/urldb.dll as the module"
  cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  toolchain=$(cached CMAKE_TOOLCHAIN_FILE) wine=$(cached URLDB_WINE) wineserver=$(cached URLDB_WINESERVER)
  cmake -S examples -B "$work/example" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -Durldb_DIR="$prefix/lib/cmake/urldb" >"$work/example.log" 2>&1 &&
    cmake --build "$work/example" >>"$work/example.log" 2>&1 ||
    { cat "$work/example.log"; fail "cross-building examples/ against the Windows install failed"; }
  state=$work/wine-prefix.path
  trap 'sh tests/windows/wine_prefix.sh remove "$state" "$wine" "$wineserver"; rm -rf "$work"' EXIT
  sh tests/windows/wine_prefix.sh create "$state" "$wine" "$wineserver"
  wine_run() { sh tests/windows/wine_run.sh "$state" "$wine" "$@" | tr -d '\r'; }
  expect_hit "installed urldb.exe" "$(wine_run "$prefix/bin/urldb.exe" match "$url")"
  expect_hit "examples/match_url.exe" "$(wine_run "$work/example/match_url.exe" "$url")"
  echo "check_install: passed (Windows build)"
  exit 0
fi
for file in bin/urldb include/urldb/abi.h include/urldb/client/match_driver.h \
            include/urldb/hosting/module_host.h lib/cmake/urldb/urldbConfig.cmake; do
  [ -f "$prefix/$file" ] || fail "the install has no $file"
done
libdir=$(dirname "$(find "$prefix" -name urldb.pc -path '*/pkgconfig/*' | head -1)")/..
[ -f "$libdir/liburldb.so" ] || fail "the install has no liburldb.so in its lib folder"

# Every installed header finds what it includes inside the install.
( cd "$prefix/include" && find urldb -name '*.h' | sort | sed 's/.*/#include <&>/' ) >"$work/all_headers.cpp"
c++ -std=c++20 -fsyntax-only -I"$prefix/include" -I"$prefix/include/urldb" "$work/all_headers.cpp" ||
  fail "the installed headers do not compile on their own"

# The installed command, started from somewhere else, finds the installed module.
expect_hit "installed urldb" "$(cd "$work" && "$prefix/bin/urldb" match "$url")"

# The CMake consumer.
cmake -S examples -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/example.log" 2>&1 ||
  { cat "$work/example.log"; fail "configuring examples/ against the install failed"; }
cmake --build "$work/example" >>"$work/example.log" 2>&1 ||
  { cat "$work/example.log"; fail "building examples/ against the install failed"; }
expect_hit "examples/match_url" "$("$work/example/match_url" "$url")"

# A filter list compiled by the installed command, served to the module
# from its container file, gives the verdicts of docs/library.md.
printf '||ads.example^\n@@||ok.ads.example^\n' >"$work/list.txt"
"$prefix/bin/urldb" compile --adblock "$work/list.txt" --out "$work/list.urldb" >/dev/null ||
  fail "the installed urldb did not compile a filter list"
verdicts=$("$work/example/match_url" --container "$work/list.urldb" --verdict \
  https://ads.example/banner.gif https://ok.ads.example/ http://elsewhere.test/)
[ "$verdicts" = "$(printf 'https://ads.example/banner.gif\tblock\nhttps://ok.ads.example/\tallow\nhttp://elsewhere.test/\tnone')" ] ||
  fail "examples/match_url --container --verdict printed: $verdicts"
echo "examples/match_url --verdict: $(tr '\n\t' ' :' <<<"$verdicts")"

# The C consumer, through pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c11 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags urldb) \
  examples/abi_layout.c -o "$work/abi_layout" || fail "examples/abi_layout.c does not compile"
"$work/abi_layout" >"$work/abi_layout.out" || { cat "$work/abi_layout.out"; fail "abi_layout failed"; }
echo "examples/abi_layout: $(tail -1 "$work/abi_layout.out")"

# The same C++ consumer, through pkg-config's flags and libraries.
c++ -std=c++20 $(pkg-config --cflags urldb) \
  -DURLDB_EXAMPLE_MODULE="\"$(pkg-config --variable=module urldb)\"" \
  examples/match_url.cpp -o "$work/match_url_pc" $(pkg-config --libs urldb) ||
  fail "examples/match_url.cpp does not build with pkg-config --cflags --libs urldb"
expect_hit "examples/match_url (pkg-config)" "$("$work/match_url_pc" "$url")"
echo "check_install: passed"
