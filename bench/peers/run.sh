#!/usr/bin/env bash
# urldb and the two peer engines (Ghostery's @ghostery/adblocker and
# uBlock Origin's @gorhill/ubo-core) side by side, in one run, on the same
# generated list and the same URLs, at 1,000, 10,000 and 100,000 filters:
# per-URL median and p99 (urldb: decomposition, match and verdict on one
# thread through the module; the peers with their own URL parsing), the
# time to make the list usable, once in a fresh process (urldb: reading the
# compiled container, the host's check of it and the module's load of it;
# the peers: parsing the list), peak memory, and the
# ratios against the faster peer. Targets: urldb at least 5x faster per URL
# (median and p99) and to load.
#
#   bash bench/peers/run.sh [--brief] [BUILD_DIR]     (default build/release)
#
# --brief: 1,000 filters and 2,000 URLs only, as the test command runs it.
# URLDB_PEER_SIZES and URLDB_PEER_URLS override the sizes and the URL count.
# Exits 3 (with one line) when Node, npm or the engines are not available.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
brief=0
if [ "${1:-}" = --brief ]; then brief=1; shift; fi
build=$(cd "${1:-$here/../../build/release}" && pwd)
if [ $brief = 1 ]; then sizes=${URLDB_PEER_SIZES:-1000}; urls=${URLDB_PEER_URLS:-2000}
else sizes=${URLDB_PEER_SIZES:-1000 10000 100000}; urls=${URLDB_PEER_URLS:-20000}; fi

if ! message=$(bash "$here/../../tests/peers/install_peers.sh" "$build/peers"); then
  echo "${message:-peers: not available}"
  exit 3
fi
modules=$build/peers/node_modules
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; $urls URLs per size"
printf '%-8s %-9s %10s %10s %10s %10s %10s  %s\n' filters engine load_ms median_ns p99_ns peak_kb growth_kb "verdicts (block/allow/none)"
for n in $sizes; do
  "$build/urldb_peer_corpus" "$n" "$urls" "$work"
  "$build/urldb" compile --adblock "$work/list.txt" --base "$work/base.urldb" --out "$work/list.urldb" >"$work/compile.txt"
  lines=("$("$build/urldb_peer_bench" "$build/liburldb.so" "$work/list.urldb" "$work/urls.txt")"
         "$(node "$here/peer_bench.mjs" ghostery "$modules" "$work/list.txt" "$work/urls.txt")"
         "$(node "$here/peer_bench.mjs" ubo "$modules" "$work/list.txt" "$work/urls.txt")")
  for line in "${lines[@]}"; do
    printf '%-8s %-9s %10s %10s %10s %10s %10s  %s/%s/%s\n' "$n" "$(field engine "$line")" "$(field load_ms "$line")" \
      "$(field median_ns "$line")" "$(field p99_ns "$line")" "$(field peak_kb "$line")" "$(field growth_kb "$line")" \
      "$(field block "$line")" "$(field allow "$line")" "$(field none "$line")"
  done
  awk -v n="$n" -v u="${lines[0]}" -v g="${lines[1]}" -v b="${lines[2]}" '
    function f(line, key,   i, parts, kv) { split(line, parts, " "); for (i in parts) { split(parts[i], kv, "="); if (kv[1] == key) return kv[2] + 0 } }
    function min(a, b) { return a < b ? a : b }
    BEGIN {
      med = min(f(g, "median_ns"), f(b, "median_ns")) / f(u, "median_ns")
      p99 = min(f(g, "p99_ns"), f(b, "p99_ns")) / f(u, "p99_ns")
      load = min(f(g, "load_ms"), f(b, "load_ms")) / f(u, "load_ms")
      mem = min(f(g, "peak_kb"), f(b, "peak_kb")) / f(u, "peak_kb")
      printf "%-8s ratios against the faster peer: per-URL median %.1fx, p99 %.1fx, load %.1fx, peak memory %.1fx less (targets 5x: %s)\n",
        n, med, p99, load, mem, (med >= 5 && p99 >= 5 && load >= 5) ? "met" : "NOT met"
    }'
  echo "$n        urldb: $(field roots "${lines[0]}") roots; of the load the module's parse $(field module_parse_ms "${lines[0]}") ms (a reload $(field reload_ms "${lines[0]}") ms); decomposition alone $(field decompose_ns "${lines[0]}") ns a URL; compile: $(cat "$work/compile.txt")"
done
