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
if [ -n "$need" ]; then
  echo "installing:$need" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
fi
# The S3-compatible server the remote tests start (they skip without it).
here=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$here/tests/remote/node_modules/.bin/s3rver" ] && command -v npm >/dev/null; then
  echo "installing: s3rver (npm, into tests/remote)" >&2
  npm install --prefix "$here/tests/remote" --no-save --no-audit --no-fund \
    s3rver@3.7.1 >/dev/null 2>&1 || echo "s3rver not installed: the S3 tests will skip" >&2
fi
