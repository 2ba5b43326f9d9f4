#!/bin/sh
# Checks that every exported function (each name in the version script)
# is defined once under src/ and takes the call locks as the first statement
# of its body ("const CALL_GUARD guard;", or "const HANDLE_GUARD
# guard(handle);" in a call on one handle).
set -eu
map=$1
src=$2
status=0
for name in $(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map"); do
  found=$(find "$src" -name '*.cc' -exec awk -v name="$name" '
    # A definition starts at column 0 with a return type and the name.
    $0 ~ "^(extern \"C\" )?([A-Za-z_][A-Za-z0-9_]*[ *]+)+" name "\\(" { pending = 1 }
    pending && /\{[ \t]*$/ { pending = 0; body = 1; next }
    pending && /;[ \t]*$/ { pending = 0 }
    body && NF {
      body = 0
      print ($1 == "const" && (($2 == "CALL_GUARD" && $3 == "guard;") ||
                             ($2 == "HANDLE_GUARD" && $3 == "guard(handle);"))) ? "guarded" : "unguarded"
    }
  ' {} +)
  case $found in
    guarded) ;;
    "")
      echo "$name: no definition found under $src" >&2
      status=1
      ;;
    *)
      echo "$name: the body does not start with a call guard" >&2
      status=1
      ;;
  esac
done
exit $status
