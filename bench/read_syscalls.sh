#!/bin/sh
# System calls per stored block of a sequential read: packs FILE at each
# block size with the tool and counts the reading calls and the futex calls
# (waits and wake-ups between the reader and its read-ahead threads) of
# `revaro cat`, all of its threads, with strace.
#
#   bench/read_syscalls.sh TOOL FILE
set -eu
tool=$1
file=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
size=$(stat -c %s "$file")
for block in 4096 16384 32768 64512; do
  "$tool" pack -q --block-size "$block" -o "$dir/packed" "$file"
  blocks=$(( (size + block - 1) / block ))
  strace -f -c -o "$dir/counts" -e trace=pread64,read,lseek,futex "$tool" cat "$dir/packed" >/dev/null
  calls=$(awk '$NF ~ /^(pread64|read|lseek)$/ { n += $4 } END { print n + 0 }' "$dir/counts")
  futex=$(awk '$NF == "futex" { n += $4 } END { print n + 0 }' "$dir/counts")
  awk -v b="$block" -v c="$calls" -v f="$futex" -v n="$blocks" \
    'BEGIN { printf "%5d-byte blocks: %d reading calls and %d futex calls for %d stored blocks, %.3f and %.3f per block\n", b, c, f, n, c / n, f / n }'
  rm -f "$dir/packed" "$dir/counts"
done
