#!/usr/bin/env bash
# Instructions per URL of matching every root of the default database over
# the benchmark mix (the work of BM_MatchAllRoots), counted by callgrind,
# for this build's module and optionally for another module image on the
# same URLs with the same driver.
#
#   bash bench/match_instructions.sh [BUILD_DIR] [OTHER_MODULE]
#
# BUILD_DIR defaults to build/release. Exits 3 (with one line) when
# valgrind is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind not found"
  exit 3
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rounds=3
count() {
  local out total urls
  out=$(valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    --toggle-collect='urldb::client::matchForCount*' \
    "$build/bench_match_instructions" $rounds "$@" 2>"$work/valgrind.txt")
  urls=$(sed -n 's/.*urls=\([0-9]*\).*/\1/p' <<<"$out")
  total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.txt")
  echo $((total / urls)) "$urls" "$(sed -n 's/.*hits=\([0-9]*\).*/\1/p' <<<"$out")"
}
read -r per urls hits < <(count)
printf '%-8s %6d instructions per URL (%s URLs, %s hits)\n' this "$per" "$urls" "$hits"
if [ $# -ge 2 ]; then
  read -r other ourls ohits < <(count "$2")
  printf '%-8s %6d instructions per URL (%s URLs, %s hits)\n' other "$other" "$ourls" "$ohits"
  awk -v a="$per" -v b="$other" 'BEGIN { printf "this / other: %.3f\n", a / b }'
fi
