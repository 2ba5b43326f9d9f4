#!/bin/sh
# The include check against small trees: each case writes one file with one
# include into a tree that is otherwise in order, and expects the check's
# exit status and, on a refusal, the words that name the fault.
#
# usage: check_includes_test.sh CHECK_SCRIPT
set -eu
check=${1:?usage: check_includes_test.sh CHECK_SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case FILE INCLUDE EXPECTED_STATUS EXPECTED_WORDS
run_case() {
  tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree/src/base" "$tree/src/platform" "$tree/src/cache" "$tree/include/revaro"
  printf '#include "platform/file.h"\n#include "base/own.h"\n' > "$tree/src/base/memory.h"
  printf '#include "revaro/revaro.h"\n' > "$tree/src/platform/file.h"
  printf '#include <cstdint>\n' > "$tree/include/revaro/revaro.h"
  printf '#include "base/memory.h"\n' > "$tree/src/cache/lru.h"
  mkdir -p "$(dirname "$tree/$1")"
  printf '#include <cstdint>\n#include "%s"\n' "$2" > "$tree/$1"
  set +e
  out=$(sh "$check" "$tree" 2>&1)
  got=$?
  set -e
  if [ "$got" -ne "$3" ] ||
     { [ -n "$4" ] && ! printf '%s\n' "$out" | grep -qF -- "$4"; }; then
    echo "FAIL: $1 including $2: status $got (wanted $3), output:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
}

run_case src/cache/lru_io.cc   base/memory.h    0 ""
run_case src/base/tree.cc      cache/lru.h      1 "src/base/tree.cc:2: base may not include cache"
run_case src/platform/random.h base/memory.h    1 "platform may not include base"
run_case src/cache/lru_io.cc   api/error.h      1 "cache may not include api"
run_case src/cache/lru_io.cc   support/log.h    1 "unknown module support"
run_case src/base/tree.cc      revaro/revaro.h  1 "base may not include revaro"
run_case src/newpart/thing.cc  base/memory.h    1 "src/newpart is not in the order"

[ "$failures" -eq 0 ]
