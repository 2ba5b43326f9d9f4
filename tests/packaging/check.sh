#!/bin/bash
# Builds and runs the consumers in tests/packaging/ (a C program, a C++ one)
# the ways another project takes revaro in, in Release with warnings as
# errors: check.sh WAY BUILD_DIR SOURCE_DIR WORK_DIR CC CXX
#   install         installs BUILD_DIR into WORK_DIR/prefix
#   find_package    CMake, against the installed package
#   pkg_config      the C and C++ compilers alone, with pkg-config's flags
#   add_subdirectory CMake, with revaro's source tree inside the project
set -euo pipefail
way=$1 build=$2 source=$3 work=$4 cc=$5 cxx=$6
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix
out=$work/$way
rm -rf "$out"
mkdir -p "$out"

# Runs a consumer program on a name of its own (a file for the C program, a
# directory for the C++ one) and checks that it really is linked as meant.
run() {
  local program=$1 linked=$2
  "$program" "$out/$(basename "$program").out"
  # ldd's whole output first: grep -q stops reading at the first match, and
  # under pipefail the SIGPIPE ldd may then get would fail the test.
  local libraries
  libraries=$(ldd "$program")
  if grep -q 'librevaro\.so' <<<"$libraries"; then
    [ "$linked" = shared ] || { echo "$program: linked to the shared library" >&2; exit 1; }
  else
    [ "$linked" = static ] || { echo "$program: not linked to the shared library" >&2; exit 1; }
  fi
}

case $way in
  install)
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix"
    # What the tools bring besides themselves, where they are built.
    if [ -x "$build/tools/revaro/revaro" ]; then
      for file in share/man/man1/revaro.1 share/bash-completion/completions/revaro; do
        [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
      done
    fi
    if [ -x "$build/tools/revaro/revaro-mount" ] && [ ! -f "$prefix/share/man/man1/revaro-mount.1" ]; then
      echo "not installed: share/man/man1/revaro-mount.1" >&2
      exit 1
    fi
    # The Python module, where built, names the project's version.
    version=$(sed -n 's/^project(revaro VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
    if [ -f "$build/python/revaro/_version.py" ]; then
      grep -rqF "VERSION = \"$version\"" "$prefix" --include=_version.py ||
        { echo "the installed Python module does not name version $version" >&2; exit 1; }
    fi
    ;;
  find_package)
    cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix"
    cmake --build "$out"
    run "$out/consumer" shared
    run "$out/consumer_static" static
    run "$out/consumer_cxx" shared
    ;;
  pkg_config)
    libdir=$(find "$prefix" -name revaro.pc -printf '%h\n')
    export PKG_CONFIG_PATH=$libdir
    # shellcheck disable=SC2046
    rpath=-Wl,-rpath,$(pkg-config --variable=libdir revaro)
    # shellcheck disable=SC2046
    "$cc" -std=c99 -O3 -Wall -Wextra -Werror -o "$out/consumer" "$here/consumer.c" \
      $(pkg-config --cflags --libs revaro) "$rpath"
    # shellcheck disable=SC2046
    "$cxx" -std=c++20 -O3 -Wall -Wextra -Werror -o "$out/consumer_cxx" \
      "$here/consumer.cc" "$here/refuse.cc" $(pkg-config --cflags --libs revaro) "$rpath"
    run "$out/consumer" shared
    run "$out/consumer_cxx" shared
    [ "$(pkg-config --modversion revaro)" = "$(sed -n 's/^project(revaro VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ]
    ;;
  add_subdirectory)
    cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DREVARO_SOURCE_DIR="$source"
    cmake --build "$out" -j 2
    run "$out/consumer" shared
    run "$out/consumer_static" static
    run "$out/consumer_cxx" shared
    ;;
  *)
    echo "check.sh: unknown way $way" >&2
    exit 2
    ;;
esac
