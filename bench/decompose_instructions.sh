#!/usr/bin/env bash
# Instructions per URL of the URL decomposer, counted by callgrind, on the
# benchmark mix and on the peer benchmark's URLs (bench/peers), for the way
# callers decompose (best: the common path with the processor's best scan,
# then the general parser), the common path with its SSE2 scan, and the
# general parser alone.
#
#   bash bench/decompose_instructions.sh [BUILD_DIR]     (default build/release)
#
# Exits 3 (with one line) when valgrind is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind not found"
  exit 3
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/urldb_peer_corpus" 1000 20000 "$work" >/dev/null
rounds=5
for set in mix peers; do
  input=mix
  [ $set = peers ] && input=$work/urls.txt
  for way in best baseline general; do
    out=$(valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
      --toggle-collect='urldb::client::decomposeForCount*' \
      "$build/bench_decompose_instructions" "$input" $rounds $way 2>"$work/valgrind.txt")
    urls=$(sed -n 's/.*urls=\([0-9]*\).*/\1/p' <<<"$out")
    total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.txt")
    printf '%-6s %-9s %6d instructions per URL (%s URLs)\n' $set $way $((total / urls)) "$urls"
  done
done
