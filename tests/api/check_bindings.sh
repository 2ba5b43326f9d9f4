#!/bin/sh
# Checks that every exported function has its C++ and its Python form:
#   check_bindings.sh MAP CXX_DIR PYTHON_DIR
# MAP is the version script (the export list), CXX_DIR include/revaro (the
# C++ headers: revaro.hpp and cxx/*.hpp), PYTHON_DIR the package python/revaro.
# A function has its C++ form when a header calls it, its Python form when a
# module calls it through the library (lib.NAME(...)) with its prototype
# declared in _library.py. The few functions left out on purpose are named
# below with the reason; a name there that is bound, or no longer exported,
# fails the check as well, so that the list stays true.
set -eu
map=$1
cxx=$2
python=$3

# name: why it has no form of its own in either binding.
OMISSIONS='
ZKW_OPEN: revaro_open takes every setting it takes (File, revaro.open)
ZKW_COPY: revaro_copy takes every setting it takes (copy, convert)
ZKW_READ: revaro_read64 reads any count (File.read, FileIO.readinto)
ZKW_WRITE: revaro_write64 writes any count (File.write, FileIO.write)
ZKW_SEEK: revaro_seek64 reaches every position (seek)
ZKW_TELL: revaro_tell64 gives every position (tell)
ZKW_LENGTH: revaro_length64 gives every length (size)
revaro_truncate: revaro_truncate64 takes every length (resize, truncate)
revaro_capacity: revaro_capacity64 gives the whole reach of a plain file (capacity)
revaro_free_space: revaro_free_space64 gives the same in 64 bits (free_space)
revaro_options_init: revaro_options_init_sized fills a record of any size (Options, open)
'

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort -u >"$tmp/exported"
printf '%s\n' "$OMISSIONS" | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\):.*/\1/p' | sort -u >"$tmp/omitted"
# Calls, comments left out.
sed 's://.*$::' "$cxx"/revaro.hpp "$cxx"/cxx/*.hpp >"$tmp/cxx"
for module in "$python"/*.py; do
  [ "$(basename "$module")" = _library.py ] || sed 's/#.*$//' "$module"
done >"$tmp/python"

status=0
while read -r name; do
  if grep -qx "$name" "$tmp/omitted"; then
    if grep -q "\\b$name(" "$tmp/cxx" || grep -q "lib\\.$name(" "$tmp/python"; then
      echo "$name is bound, yet listed as left out" >&2
      status=1
    fi
    continue
  fi
  grep -q "\\b$name(" "$tmp/cxx" || {
    echo "$name has no C++ form (include/revaro/cxx) and is not listed as left out" >&2
    status=1
  }
  if ! grep -q "lib\\.$name(" "$tmp/python"; then
    echo "$name has no Python form (python/revaro) and is not listed as left out" >&2
    status=1
  elif ! grep -q "\"$name\": (" "$python/_library.py"; then
    echo "$name is called from Python without a prototype in _library.py" >&2
    status=1
  fi
done <"$tmp/exported"
comm -13 "$tmp/exported" "$tmp/omitted" | while read -r name; do
  echo "$name is listed as left out but not exported" >&2
  exit 1
done || status=1
exit $status
