#!/bin/bash
# A 1 TiB sparse file of format 2 through the mount: made with truncate -s 1T
# under a mount of -o format=2, then 100 writes of 1 MiB at random offsets,
# read back beside 100 reads of 1 MiB in the holes between them (zeros).
# Prints the times, the bytes the file takes on disk, the verdict of
# `revaro check`, the system calls of one read-only open through the library
# on the file (strace), and the file reads and memory of opens and of random
# 4 KiB reads (format2_scale_bench --file).
#
#   bench/format2_sparse_mount.sh TOOL MOUNT SCALE_BENCH DIR
#     TOOL: revaro, MOUNT: revaro-mount, SCALE_BENCH: format2_scale_bench,
#     DIR: an empty or new directory
set -eu
tool=$1
mounter=$2
scale=$3
dir=$4
mkdir -p "$dir/src" "$dir/mnt"
mnt=$dir/mnt
mount_pid=
cleanup() {
  if mountpoint -q "$mnt"; then fusermount3 -u -z "$mnt" || true; fi
  [ -n "$mount_pid" ] && kill "$mount_pid" 2>/dev/null || true
}
trap cleanup EXIT
"$mounter" "$dir/src" "$mnt" -f -o format=2 &
mount_pid=$!
until mountpoint -q "$mnt"; do sleep 0.1; done

rm -f "$mnt/sparse"
truncate -s 1T "$mnt/sparse"
python3 - "$mnt/sparse" <<'EOF'
import os, random, sys, time

MiB = 1 << 20
path = sys.argv[1]
size = os.stat(path).st_size
rng = random.Random(17)
# 100 offsets 1 MiB apart at least, each with a hole of 1 MiB after it.
offsets = sorted(rng.sample(range(0, size // (4 * MiB) - 1), 100))
offsets = [o * 4 * MiB + rng.randrange(MiB) for o in offsets]
def content(i):
    line = b"run %03d of a sparse file, bytes from here on: %020d\n" % (i, offsets[i])
    return (line * (MiB // len(line) + 1))[:MiB]

start = time.monotonic()
fd = os.open(path, os.O_RDWR)
for i, at in enumerate(offsets):
    assert os.pwrite(fd, content(i), at) == MiB
os.fsync(fd)
os.close(fd)
wrote = time.monotonic() - start
os.system("sync")

start = time.monotonic()
fd = os.open(path, os.O_RDONLY)
for i, at in enumerate(offsets):
    if os.pread(fd, MiB, at) != content(i):
        sys.exit("run %d read back wrong" % i)
runs = time.monotonic() - start
start = time.monotonic()
zeros = bytes(MiB)
for at in offsets:
    if os.pread(fd, MiB, at + MiB + 1) != zeros:
        sys.exit("hole after %d not zeros" % at)
holes = time.monotonic() - start
os.close(fd)
print("  100 writes of 1 MiB (one fsync): %.2f s; read back %.2f s; "
      "100 holes of 1 MiB read as zeros %.2f s" % (wrote, runs, holes))
EOF
fusermount3 -u "$mnt"
wait "$mount_pid" || true
mount_pid=
file=$dir/src/sparse
echo "  on disk: $(stat -c %s "$file") bytes long," \
  "$(( $(stat -c %b "$file") * $(stat -c %B "$file") )) bytes allocated"
"$tool" info "$file"
"$tool" check "$file"
strace -y -o "$dir/trace" "$scale" --file "$file" 1 0 >/dev/null
echo "  one read-only open: $(grep -c "^\(pread64\|read\|preadv\|preadv2\)(.*<$file" "$dir/trace") reads," \
  "$(grep -c "<$file" "$dir/trace") calls on the file," \
  "$(grep -c "^\(openat\|open\)(.*$file" "$dir/trace") opens of it and its journal"
"$scale" --file "$file" 100 200
rm -f "$dir/trace" "$file"
