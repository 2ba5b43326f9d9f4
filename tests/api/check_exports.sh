#!/bin/sh
# Checks that the shared library exports exactly the names of the version
# script, and that the module-definition file lists the same names.
set -eu
lib=$1
map=$2
def=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort -u >"$tmp/exported"
sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort -u >"$tmp/map"
awk '/^EXPORTS/ { on = 1; next } on && NF { print $1 }' "$def" | sort -u >"$tmp/def"
status=0
if ! diff -u "$tmp/map" "$tmp/exported"; then
  echo "exported symbols differ from the version script" >&2
  status=1
fi
if ! diff -u "$tmp/map" "$tmp/def"; then
  echo "module-definition file differs from the version script" >&2
  status=1
fi
exit $status
