#!/bin/sh
# check_bindings.sh passes on the tree and fails on what it must refuse:
#   check_bindings_test.sh CHECK MAP CXX_DIR PYTHON_DIR
set -u
check=$1 map=$2 cxx=$3 python=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# refused WHY TEXT MAP CXX PYTHON: the check fails and says TEXT.
refused() {
  why=$1 text=$2
  shift 2
  if sh "$check" "$@" 2>"$tmp/err"; then fail "$why passed"; fi
  grep -qF "$text" "$tmp/err" || fail "$why: $(cat "$tmp/err")"
}

sh "$check" "$map" "$cxx" "$python" || fail "the tree's bindings"

# A new function in the export list that neither binding calls.
sed 's/^\( *\)revaro_probe;$/&\n\1revaro_new_function;/' "$map" >"$tmp/new.map"
grep -q revaro_new_function "$tmp/new.map" || fail "no new name in the map"
refused "a new function left out" "revaro_new_function has no C++ form" \
  "$tmp/new.map" "$cxx" "$python"
refused "a new function left out" "revaro_new_function has no Python form" \
  "$tmp/new.map" "$cxx" "$python"

# Bound in both, but called from Python without a prototype.
cp -R "$cxx" "$tmp/cxx"
cp -R "$python" "$tmp/python"
printf 'inline void use() { revaro_new_function(); }\n' >"$tmp/cxx/cxx/new.hpp"
printf 'def use():\n    lib.revaro_new_function()\n' >"$tmp/python/_new.py"
refused "a call without a prototype" "without a prototype" "$tmp/new.map" "$tmp/cxx" "$tmp/python"

# A function listed as left out that a binding calls after all.
printf 'inline void open_old() { ZKW_OPEN(nullptr, "", 0, 0, 0, 0); }\n' >"$tmp/cxx/cxx/old.hpp"
refused "an omission that is bound" "ZKW_OPEN is bound, yet listed as left out" \
  "$map" "$tmp/cxx" "$python"

# A function listed as left out that is no longer exported.
grep -v 'ZKW_COPY;' "$map" >"$tmp/old.map"
refused "a stale omission" "ZKW_COPY is listed as left out but not exported" \
  "$tmp/old.map" "$cxx" "$python"
echo "check_bindings.sh refuses what it must"
