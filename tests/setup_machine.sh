#!/usr/bin/env bash
# Checks that every Debian package in tests/packages.txt is installed (or
# provided by an installed package: nodejs from another archive provides
# npm, say). What is missing is installed with apt-get when this runs as
# root (one `apt-get update` first); otherwise the script prints the one
# command that would install it and fails. On a machine without dpkg it
# only lists what it could not check. With --main it checks only the
# packages marked "main" (what README's first command needs).
# URLDB_SKIP_SETUP=1 skips the check.
set -euo pipefail
list="$(dirname "$0")/packages.txt"
[ "${URLDB_SKIP_SETUP:-0}" = 1 ] && exit 0
only_main=0
case ${1:-} in
  --main) only_main=1 ;;
  "") ;;
  *) echo "usage: tests/setup_machine.sh [--main]" >&2; exit 2 ;;
esac

mapfile -t wanted < <(sed -e 's/#.*//' "$list" |
  awk -v main="$only_main" 'NF > 0 && (main == 0 || $2 == "main") { print $1 }')

if ! command -v dpkg-query >/dev/null; then
  echo "setup: no dpkg here, so the packages are not checked; the build needs the equivalents of:" >&2
  echo "  ${wanted[*]}" >&2
  exit 0
fi

# Every installed package's name and the names it provides, one a line.
have="$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}, ${Provides}\n' 2>/dev/null |
  awk '$1 == "ii" { $1 = ""; print }' | tr ',' '\n' |
  sed -e 's/([^)]*)//g' -e 's/:[a-z0-9]*//' -e 's/[[:space:]]//g' -e '/^$/d' | sort -u)"
missing=()
for package in "${wanted[@]}"; do
  grep -qxF "$package" <<<"$have" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

command="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages: ${missing[*]}" >&2
  echo "setup: install them as root, then run this again:" >&2
  echo "  sudo apt-get update && sudo $command" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get update -qq || ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "setup: apt-get could not install ${missing[*]}; try by hand: apt-get update && $command" >&2
  exit 1
fi
