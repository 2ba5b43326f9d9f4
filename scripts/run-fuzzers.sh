#!/bin/sh
# Runs every fuzzer in a directory for a bounded time each; fails on the
# first crash. Usage: run-fuzzers.sh DIR SECONDS
set -eu
dir=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
found=0
for fuzzer in "$dir"/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  found=1
  name=$(basename "$fuzzer")
  corpus=$(mktemp -d)
  seeds="$root/fuzz/seeds/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzzing $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 \
      -artifact_prefix="$corpus/" "$corpus" >"$corpus.log" 2>&1; then
    tail -n 60 "$corpus.log" >&2
    echo "$name found a failure; inputs kept in $corpus" >&2
    exit 1
  fi
  rm -rf "$corpus" "$corpus.log"
done
[ "$found" -eq 1 ] || echo "no fuzzers in $dir"
