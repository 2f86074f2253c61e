#!/bin/sh
# The Wine prefix of one test run: `create STATE WINE WINESERVER` makes a
# fresh prefix in a temporary folder, writes its path to STATE and keeps its
# wineserver running; `remove STATE WINE WINESERVER` stops the wineserver
# and deletes the prefix. Wine's first start in a new prefix takes seconds,
# so a run creates one prefix and every test of the run shares it; with the
# server kept alive, each later program starts in a fraction of a second.
set -eu
action=$1
state=$2
wine=$3
wineserver=$4

export WINEDEBUG=-all
# No prompts to install Mono or Gecko: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

remove_prefix() {
  if [ -f "$state" ]; then
    prefix=$(cat "$state")
    if [ -n "$prefix" ] && [ -d "$prefix" ]; then
      WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true
      rm -rf "$prefix"
    fi
    rm -f "$state"
  fi
}

case $action in
  create)
    remove_prefix  # left behind by an interrupted run
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/urldb-wine.XXXXXX")
    echo "$prefix" >"$state"
    # Detached from this script's output, which ctest waits on.
    WINEPREFIX=$prefix "$wineserver" -p </dev/null >/dev/null 2>&1
    if ! WINEPREFIX=$prefix "$wine" wineboot --init </dev/null >/dev/null 2>&1; then
      echo "wine_prefix.sh: $wine could not set up a prefix in $prefix" >&2
      exit 1
    fi
    ;;
  remove)
    remove_prefix
    ;;
  *)
    echo "wine_prefix.sh: unknown action '$action' (create or remove)" >&2
    exit 2
    ;;
esac
