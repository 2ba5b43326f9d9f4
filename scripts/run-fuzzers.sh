#!/bin/sh
# Runs every fuzzer in a directory for a bounded time each, all at once
# (each is one process on its own core where there are enough); fails when
# any of them found a crash. Usage: run-fuzzers.sh DIR SECONDS
set -eu
dir=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
found=0
for fuzzer in "$dir"/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  found=1
  name=$(basename "$fuzzer")
  corpus="$work/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzzing $name for ${seconds}s"
  (
    if "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 \
        -artifact_prefix="$corpus/" "$corpus" >"$corpus.log" 2>&1; then
      echo ok >"$corpus.result"
    else
      echo failed >"$corpus.result"
    fi
  ) &
done
wait
[ "$found" -eq 1 ] || { echo "no fuzzers in $dir"; rm -rf "$work"; exit 0; }
failed=0
for result in "$work"/*.result; do
  name=$(basename "$result" .result)
  if [ "$(cat "$result")" != ok ]; then
    tail -n 60 "$work/$name.log" >&2
    echo "$name found a failure; inputs kept in $work/$name" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
rm -rf "$work"
