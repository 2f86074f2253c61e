#!/usr/bin/env bash
# Installs the two filter engines that serve as oracles and peers, at pinned
# versions, into DIR/node_modules (default build/peers; never the source
# tree). Exits 0 when they are in place (already or now), 3 with one line
# on standard output when Node or npm is missing or the install fails.
set -uo pipefail
dir=${1:-build/peers}
ghostery=2.20.1
ubo=0.1.30
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "peers: node or npm not found, peer engines unavailable"
  exit 3
fi
installed() {
  node -e "process.exit(require('$dir/node_modules/$1/package.json').version === '$2' ? 0 : 1)" 2>/dev/null
}
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
if installed @ghostery/adblocker $ghostery && installed @gorhill/ubo-core $ubo; then
  exit 0
fi
mkdir -p "$dir"
# Tests running side by side install once: the others wait here, and a
# failure in the last ten minutes is not tried again (a machine without the
# registry would otherwise wait for it once per test).
exec 9>"$dir/.install.lock"
flock 9
if installed @ghostery/adblocker $ghostery && installed @gorhill/ubo-core $ubo; then
  exit 0
fi
failed=$dir/.install-failed
if [ -n "$(find "$failed" -mmin -10 2>/dev/null)" ]; then
  cat "$failed"
  exit 3
fi
if ! log=$(timeout 300 npm install --prefix "$dir" --no-audit --no-fund --loglevel=error \
    --fetch-timeout=30000 --fetch-retries=1 "@ghostery/adblocker@$ghostery" "@gorhill/ubo-core@$ubo" 2>&1); then
  # The first error line names the cause (npm's last one names its log).
  reason=$(printf '%s\n' "$log" | grep -v -e 'complete log' -e '^npm error *$' | head -n 2 | tr '\n' ' ')
  echo "peers: npm install failed: ${reason% }" | tee "$failed"
  exit 3
fi
rm -f "$failed"
if ! installed @ghostery/adblocker $ghostery || ! installed @gorhill/ubo-core $ubo; then
  echo "peers: npm install did not leave the pinned versions in $dir"
  exit 3
fi
