#!/bin/bash
# Builds and runs the consumer in tests/packaging/ the ways another project
# takes revaro in: check.sh WAY BUILD_DIR SOURCE_DIR WORK_DIR CC CXX
#   install         installs BUILD_DIR into WORK_DIR/prefix
#   find_package    CMake, against the installed package
#   pkg_config      the C compiler alone, with pkg-config's flags
#   add_subdirectory CMake, with revaro's source tree inside the project
set -euo pipefail
way=$1 build=$2 source=$3 work=$4 cc=$5 cxx=$6
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix
out=$work/$way
rm -rf "$out"
mkdir -p "$out"

# Runs a consumer program and checks that it really is linked as meant.
run() {
  local program=$1 linked=$2
  "$program" "$out/$(basename "$program").zkw"
  if ldd "$program" | grep -q 'librevaro\.so'; then
    [ "$linked" = shared ] || { echo "$program: linked to the shared library" >&2; exit 1; }
  else
    [ "$linked" = static ] || { echo "$program: not linked to the shared library" >&2; exit 1; }
  fi
}

case $way in
  install)
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix"
    ;;
  find_package)
    cmake -S "$here" -B "$out" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix"
    cmake --build "$out"
    run "$out/consumer" shared
    run "$out/consumer_static" static
    ;;
  pkg_config)
    libdir=$(find "$prefix" -name revaro.pc -printf '%h\n')
    export PKG_CONFIG_PATH=$libdir
    # shellcheck disable=SC2046
    "$cc" -std=c99 -Wall -Wextra -Werror -o "$out/consumer" "$here/consumer.c" \
      $(pkg-config --cflags --libs revaro) -Wl,-rpath,"$(pkg-config --variable=libdir revaro)"
    run "$out/consumer" shared
    [ "$(pkg-config --modversion revaro)" = "$(sed -n 's/^project(revaro VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ]
    ;;
  add_subdirectory)
    cmake -S "$here" -B "$out" -G Ninja -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_CXX_COMPILER="$cxx" -DREVARO_SOURCE_DIR="$source"
    cmake --build "$out" -j 2
    run "$out/consumer" shared
    run "$out/consumer_static" static
    ;;
  *)
    echo "check.sh: unknown way $way" >&2
    exit 2
    ;;
esac
