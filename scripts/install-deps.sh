#!/bin/sh
# Installs the Debian packages a fresh machine lacks for building and
# testing; does nothing when all are present.
set -eu
need=""
for pkg in cmake ninja-build g++ clang libgtest-dev libbenchmark-dev zlib1g-dev liblz4-dev \
    libcli11-dev jq groff-base pkgconf libsqlite3-dev sqlite3 fuse3 libfuse3-dev \
    libhts-dev libzstd-dev libssl-dev libcurl4-gnutls-dev lighttpd; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
[ -z "$need" ] && exit 0
echo "installing:$need" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
