#!/bin/sh
# Fails when a file of the library includes a header of a module that its
# own module may not include, or when a module is missing from the order
# below. With --graph it prints instead the includes between modules that
# the tree actually has ("from -> to: count").
#
# usage: check_includes.sh SOURCE_DIR [--graph]
set -eu
root=${1:?usage: check_includes.sh SOURCE_DIR [--graph]}
mode=${2:-check}

# The order: each module and the modules its files may include, all of
# them on lines below its own; anything else, and anything upwards, is
# refused. A new module is one line here.
# "revaro" is the public interface in include/revaro.
ORDER='
api:        cache compressed codec records remote pager base platform revaro
compressed: cache records codec base
cache:      base
remote:     pager base platform revaro
pager:      base platform
records:    base
codec:      base
base:       platform
platform:   revaro
revaro:
'

cd "$root"
status=0
for dir in src/*/; do
  module=$(basename "$dir")
  if ! printf '%s\n' "$ORDER" | grep -q "^$module:"; then
    echo "check_includes.sh: src/$module is not in the order; add its line" >&2
    status=1
  fi
done

files=$(find src include/revaro -type f \( -name '*.h' -o -name '*.cc' \) | sort)
# shellcheck disable=SC2086
awk -v order="$ORDER" -v mode="$mode" '
  BEGIN {
    n = split(order, lines, "\n")
    for (i = 1; i <= n; i++) {
      if (lines[i] !~ /:/) continue
      split(lines[i], halves, ":")
      known[halves[1]] = i
    }
    for (i = 1; i <= n; i++) {
      if (lines[i] !~ /:/) continue
      split(lines[i], halves, ":")
      m = split(halves[2], targets, " ")
      for (j = 1; j <= m; j++) {
        allowed[halves[1], targets[j]] = 1
        # A module reaches only modules on lines below its own, so that
        # the order has no cycle.
        if (mode != "--graph" && !(known[targets[j]] > i)) {
          printf "check_includes.sh: %s may include %s, which is not below it\n", halves[1], targets[j]
          bad = 1
        }
      }
    }
  }
  FNR == 1 {
    split(FILENAME, parts, "/")
    module = parts[2]
  }
  /^[ \t]*#[ \t]*include[ \t]*"/ {
    line = $0
    sub(/^[^"]*"/, "", line)
    sub(/".*$/, "", line)
    if (line !~ /\//) next
    target = line
    sub(/\/.*$/, "", target)
    if (target == module) next
    edges[module " -> " target]++
    if (mode == "--graph") next
    if (!(target in known)) {
      printf "%s:%d: includes %s of the unknown module %s\n", FILENAME, FNR, line, target
      bad = 1
    } else if (!((module, target) in allowed)) {
      printf "%s:%d: %s may not include %s (%s)\n", FILENAME, FNR, module, target, line
      bad = 1
    }
  }
  END {
    if (mode == "--graph") {
      for (e in edges) printf "%s: %d\n", e, edges[e] | "sort"
      exit 0
    }
    exit bad
  }
' $files || status=1
exit $status
