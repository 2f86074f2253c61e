#!/bin/sh
# Runs a Windows program under Wine in the prefix of the current test run:
# wine_run.sh STATE WINE PROGRAM [ARGS...]. STATE names the prefix made by
# wine_prefix.sh (the ctest fixture wine_prefix does that first).
set -eu
state=$1
wine=$2
shift 2
if [ ! -f "$state" ]; then
  echo "wine_run.sh: no Wine prefix for this run ($state is missing): run the tests through ctest" >&2
  exit 1
fi
WINEPREFIX=$(cat "$state")
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec "$wine" "$@"
