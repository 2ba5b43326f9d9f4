#!/bin/bash
# End-to-end cases for revaro-mount, driven by real programs through a
# mount in a mount namespace of its own:
#   revaro_mount.sh CASE PATH-OF-REVARO-MOUNT PATH-OF-REVARO [PROGRAM [ARG]]
# PROGRAM is the test program the case runs (posix_table, random_ops).
# Exit 0 passes, 77 skips (no /dev/fuse, no namespace, no mount).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
CASE=$1
MOUNT_TOOL=$(realpath "$2") || exit 1
REVARO=$(realpath "$3") || exit 1
PROGRAM=${4:+$(realpath "$4")}
PROGRAM_ARG=${5:-}

skip() {
  echo "SKIP [$CASE]: $*" >&2
  exit 77
}
fail() {
  echo "FAIL [$CASE]: $*" >&2
  exit 1
}

[ -c /dev/fuse ] || skip "no /dev/fuse"
command -v fusermount3 >/dev/null || skip "no fusermount3"
if [ -z "${REVARO_MOUNT_NS:-}" ]; then
  # A private mount namespace, so nothing is left mounted whatever happens.
  if [ "$(id -u)" -eq 0 ]; then
    unshare -m true 2>/dev/null || skip "cannot make a mount namespace"
    exec unshare -m env REVARO_MOUNT_NS=1 bash "$0" "$@"
  fi
  unshare -U -r -m true 2>/dev/null || skip "cannot make a mount namespace"
  exec unshare -U -r -m env REVARO_MOUNT_NS=1 bash "$0" "$@"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/revaro_mount.XXXXXX") || exit 1
SRC=$WORK/src
MNT=$WORK/mnt
mkdir -p "$SRC" "$MNT"
cleanup() {
  mountpoint -q "$MNT" && fusermount3 -u "$MNT" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK" || exit 1

mount_it() {
  "$MOUNT_TOOL" "$SRC" "$MNT" "$@" 2>mount.err || {
    cat mount.err >&2
    skip "the mount could not be made here"
  }
  mountpoint -q "$MNT" || skip "nothing mounted"
}
unmount_it() {
  fusermount3 -u "$MNT" || fail "unmount failed"
  # The daemon commits every handle before it exits: what it left is judged
  # only once it has, however long that takes.
  while pgrep -f "$MOUNT_TOOL $SRC" >/dev/null; do sleep 0.1; done
}
# Every regular file under $1 (in the source tree) has, through the library,
# the content of the same file under $2.
library_content_is() {
  (cd "$1" && find . -type f) | while read -r f; do
    "$REVARO" cat "$1/$f" | cmp -s - "$2/$f" || { echo "$f"; return 1; }
  done
}
# The modification time (seconds) of every directory under $1, by name.
dir_times() { (cd "$1" && find . -type d -exec stat -c '%n %Y' {} + | sort); }
kind_of() { "$REVARO" info --json "$1" | jq -r '.[0].kind'; }
# The format version of a compressed file (null for a plain one).
version_of() { "$REVARO" info --json "$1" | jq -r '.[0].version'; }
# Headers of the system: hundreds of small and large texts in a tree.
TREE=/usr/include/linux

case $CASE in
  tree)
    mount_it
    cp -a "$TREE" "$MNT/linux" || fail "cp -a into the mount"
    diff -r "$TREE" "$MNT/linux" >/dev/null || fail "the tree differs through the mount"
    [ "$(stat -c %Y "$TREE/fs.h")" = "$(stat -c %Y "$MNT/linux/fs.h")" ] ||
      fail "cp -a lost a modification time"
    [ "$(stat -c %s "$TREE/fs.h")" = "$(stat -c %s "$MNT/linux/fs.h")" ] ||
      fail "the size shown is not the content's length"
    ls -lR "$MNT/linux" >/dev/null || fail "ls -lR"
    unmount_it
    # The directories' times as cp -a set them, whatever the journals of the
    # files' last commits did after.
    [ "$(dir_times "$SRC/linux")" = "$(dir_times "$TREE")" ] || fail "cp -a lost a directory's time"
    [ "$(kind_of "$SRC/linux/fs.h")" = compressed ] || fail "new files are not compressed"
    bad=$(library_content_is "$SRC/linux" "$TREE") || fail "after unmount, $bad differs"
    [ "$(du -s "$SRC/linux" | cut -f1)" -lt "$(du -s "$TREE" | cut -f1)" ] ||
      fail "the stored tree is not smaller"
    ;;
  plain_option)
    mount_it -o plain
    cp "$TREE/fs.h" "$MNT/fs.h" || fail cp
    unmount_it
    [ "$(kind_of "$SRC/fs.h")" = plain ] || fail "-o plain made a compressed file"
    cmp -s "$SRC/fs.h" "$TREE/fs.h" || fail "plain content"
    ;;
  tar)
    tar -C /usr/include -cf linux.tar linux/netfilter linux/usb
    mount_it
    tar -C "$MNT" -xf linux.tar || fail "tar -x into the mount"
    diff -r /usr/include/linux/netfilter "$MNT/linux/netfilter" >/dev/null || fail "netfilter differs"
    diff -r /usr/include/linux/usb "$MNT/linux/usb" >/dev/null || fail "usb differs"
    unmount_it
    for d in netfilter usb; do
      [ "$(dir_times "$SRC/linux/$d")" = "$(dir_times "/usr/include/linux/$d")" ] ||
        fail "tar -x lost the time of a directory under $d"
    done
    ;;
  sed)
    mount_it
    cp "$TREE/fs.h" "$MNT/fs.h"
    sed -i 's/struct/STRUCT/g' "$MNT/fs.h" || fail "sed -i"
    sed 's/struct/STRUCT/g' "$TREE/fs.h" >expected
    cmp -s "$MNT/fs.h" expected || fail "sed -i result through the mount"
    unmount_it
    "$REVARO" cat "$SRC/fs.h" | cmp -s - expected || fail "sed -i result on disk"
    ;;
  append)
    mount_it
    writer() { for i in $(seq 300); do echo "$1 line $i" >>"$MNT/log"; done; }
    writer A & writer B & writer C &
    wait
    [ "$(wc -l <"$MNT/log")" -eq 900 ] || fail "appends were lost: $(wc -l <"$MNT/log") lines"
    for w in A B C; do
      [ "$(grep -c "^$w line [0-9]*$" "$MNT/log")" -eq 300 ] || fail "lines of $w are damaged"
    done
    ;;
  sqlite | sqlite_format2)
    # A database made on the second format is served again by a mount of
    # the first: an existing file keeps its format.
    command -v sqlite3 >/dev/null || skip "no sqlite3"
    if [ "$CASE" = sqlite ]; then mount_it; else mount_it -o format=2; fi
    sqlite3 "$MNT/app.db" "create table t(a integer primary key, b text);
      with recursive n(i) as (select 1 union all select i+1 from n where i<5000)
      insert into t(b) select printf('row %d %s', i, hex(randomblob(20))) from n;
      create index tb on t(b); update t set b = b || '!' where a % 7 = 0;
      delete from t where a % 11 = 0;" || fail "sqlite3 on the mount"
    want=$(sqlite3 "$MNT/app.db" "select count(*), sum(length(b)) from t;")
    unmount_it
    mount_it
    [ "$(sqlite3 "$MNT/app.db" 'pragma integrity_check;')" = ok ] || fail "integrity_check"
    [ "$(sqlite3 "$MNT/app.db" 'select count(*), sum(length(b)) from t;')" = "$want" ] ||
      fail "the database changed across a remount"
    unmount_it
    want=$([ "$CASE" = sqlite ] && echo 110 || echo 200)
    [ "$(version_of "$SRC/app.db")" = "$want" ] ||
      fail "the database is not of version $want"
    ;;
  random)
    command -v python3 >/dev/null || skip "no python3"
    mount_it
    python3 - "$MNT/data" <<'PY' || fail "random reads and writes"
import os, random, sys
path = sys.argv[1]
rng = random.Random(7)
model = bytearray()
with open("/usr/include/linux/fs.h", "rb") as f:
    text = f.read()
fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
for step in range(3000):
    op = rng.random()
    if op < 0.45:
        pos = rng.randrange(0, len(model) + 5000)
        n = rng.randrange(1, 20000)
        start = rng.randrange(0, len(text) - n) if n < len(text) else 0
        data = text[start:start + n]
        os.pwrite(fd, data, pos)
        if pos > len(model):
            model.extend(b"\0" * (pos - len(model)))
        model[pos:pos + len(data)] = data
    elif op < 0.85:
        pos = rng.randrange(0, len(model) + 100)
        n = rng.randrange(1, 30000)
        got = os.pread(fd, n, pos)
        if got != bytes(model[pos:pos + n]):
            sys.exit("read at %d of %d bytes differs at step %d" % (pos, n, step))
    elif op < 0.95:
        n = rng.randrange(0, len(model) + 10000)
        os.ftruncate(fd, n)
        if n < len(model):
            del model[n:]
        else:
            model.extend(b"\0" * (n - len(model)))
    else:
        os.fsync(fd)
    if os.fstat(fd).st_size != len(model):
        sys.exit("size %d, expected %d at step %d" % (os.fstat(fd).st_size, len(model), step))
os.close(fd)
with open(path, "rb") as f:
    if f.read() != bytes(model):
        sys.exit("final content differs")
with open(path + ".model", "wb") as f:
    f.write(model)
PY
    cp "$MNT/data.model" model
    unmount_it
    "$REVARO" cat "$SRC/data" | cmp -s - model || fail "content on disk after unmount"
    ;;
  remount)
    mount_it
    cp -a /usr/include/linux/netfilter "$MNT/nf"
    mkdir "$MNT/dir" && ln -s ../nf/xt_mark.h "$MNT/dir/link"
    chmod 600 "$MNT/nf/xt_mark.h"
    unmount_it
    mount_it
    diff -r /usr/include/linux/netfilter "$MNT/nf" >/dev/null || fail "content lost across a remount"
    [ "$(readlink "$MNT/dir/link")" = ../nf/xt_mark.h ] || fail "symbolic link"
    cmp -s "$MNT/dir/link" /usr/include/linux/netfilter/xt_mark.h || fail "reading through the link"
    [ "$(stat -c %a "$MNT/nf/xt_mark.h")" = 600 ] || fail "permissions"
    mv "$MNT/nf" "$MNT/nf2" && rm -r "$MNT/dir" || fail "rename or remove"
    [ -e "$MNT/nf2/xt_mark.h" ] && [ ! -e "$MNT/nf" ] || fail "rename did not take"
    ;;
  errors)
    # Settings of new files that the mount refuses before mounting.
    for bad in format=3 format=2,block=5000 format=2,block=2048 format=2,block=2097152 block=63; do
      if "$MOUNT_TOOL" "$SRC" "$MNT" -o "$bad" 2>bad.err; then fail "-o $bad was taken"; fi
      grep -q "^revaro-mount: .*format\|^revaro-mount: block size" bad.err ||
        { cat bad.err >&2; fail "-o $bad: no message"; }
      mountpoint -q "$MNT" && fail "-o $bad mounted"
    done
    mount_it
    # Past the largest length a file can have.
    if dd if=/dev/zero of="$MNT/big" bs=1 count=1 seek=2147483647 2>dd.err; then
      fail "a write past 2 GiB - 1 succeeded"
    fi
    grep -q "File too large" dd.err || { cat dd.err >&2; fail "no EFBIG"; }
    # A damaged compressed file: EIO, and left as it was.
    cp "$TREE/fs.h" "$MNT/damaged"
    unmount_it
    # A header whose block size is 0: the magic is intact, the file unusable.
    header=$(od -An -t u4 -N 4 "$SRC/damaged" | tr -d ' ')
    printf '\0\0' | dd of="$SRC/damaged" bs=1 seek=$((header + 4 + 12)) conv=notrunc 2>/dev/null
    cp "$SRC/damaged" before
    mount_it
    if cat "$MNT/damaged" >/dev/null 2>cat.err; then fail "a damaged file was read"; fi
    grep -q "Input/output error" cat.err || { cat cat.err >&2; fail "no EIO"; }
    echo x >>"$MNT/damaged" 2>/dev/null
    unmount_it
    cmp -s before "$SRC/damaged" || fail "the damaged file was changed"
    ;;
  format2_defaults)
    # New files of the second format: zstd at level 1 in blocks of 16 KiB
    # when nothing more is said, what -o codec, level and block say else, in
    # the header's block size, codec and level fields.
    header_fields() { echo "$(od -An -t u4 -j 12 -N 4 "$1") $(od -An -t u2 -j 16 -N 2 "$1") $(od -An -t d2 -j 18 -N 2 "$1")" | tr -s ' ' | sed 's/^ //'; }
    while read -r options want; do
      mount_it -o "$options"
      cp "$TREE/fs.h" "$MNT/f" || fail "-o $options: cp"
      unmount_it
      [ "$(version_of "$SRC/f")" = 200 ] || fail "-o $options: not of format 2"
      [ "$(header_fields "$SRC/f")" = "$want" ] ||
        fail "-o $options: block, codec, level $(header_fields "$SRC/f"), not $want"
      "$REVARO" cat "$SRC/f" | cmp -s - "$TREE/fs.h" || fail "-o $options: content"
      rm "$SRC/f"
    done <<'LINES'
format=2 16384 1 1
format=2,codec=zstd 16384 1 3
format=2,codec=native 16384 0 0
format=2,codec=lz4,level=9,block=4096 4096 2 9
format=2,level=-3,block=65536 65536 1 -3
LINES
    for bad in codec=brotli codec=zstd format=2,level=20 format=2,codec=native,level=1; do
      if "$MOUNT_TOOL" "$SRC" "$MNT" -o "$bad" 2>bad.err; then fail "-o $bad was taken"; fi
      grep -q "^revaro-mount: .*codec" bad.err || { cat bad.err >&2; fail "-o $bad: no message"; }
      mountpoint -q "$MNT" && fail "-o $bad mounted"
    done
    ;;
  capacity | capacity_checksums)
    # 65535 blocks of 64 bytes: a compressed file holds 4194240 bytes, with
    # block checksums or without.
    if [ "$CASE" = capacity ]; then mount_it -o block=64,nochecksums; else mount_it -o block=64; fi
    if head -c 5000000 /dev/zero | dd of="$MNT/full" bs=64k 2>dd.err; then
      fail "a write past the file's capacity succeeded"
    fi
    grep -q "File too large" dd.err || { cat dd.err >&2; fail "no EFBIG"; }
    [ "$(stat -c %s "$MNT/full")" -eq 4194240 ] || fail "the file is not full to its capacity"
    unmount_it
    [ "$("$REVARO" info --json "$SRC/full" | jq -r '.[0].logical')" -eq 4194240 ] ||
      fail "the stored length is not the capacity"
    ;;
  capacity_format2)
    # 2^32 blocks of 4096 bytes: a file of the second format holds 16 TiB.
    # Past that, writes and truncations are refused at once, a write across
    # it is cut there, and what was taken commits.
    command -v python3 >/dev/null || skip "no python3"
    mount_it -o format=2,block=4096
    truncate -s 16T "$MNT/full" || fail "truncate -s to the capacity"
    if truncate -s $(((16 << 40) + 1)) "$MNT/full" 2>truncate.err; then
      fail "a truncation past the capacity succeeded"
    fi
    grep -q "File too large" truncate.err || { cat truncate.err >&2; fail "no EFBIG from truncate"; }
    python3 - "$MNT/full" $((16 << 40)) <<'PY' || fail "writes at the capacity"
import errno, os, sys
path, capacity = sys.argv[1], int(sys.argv[2])
fd = os.open(path, os.O_WRONLY)
if os.pwrite(fd, b"ab", capacity - 1) != 1:
    sys.exit("a write across the capacity was not cut there")
try:
    os.pwrite(fd, b"c", capacity)
    sys.exit("a write at the capacity succeeded")
except OSError as e:
    if e.errno != errno.EFBIG:
        sys.exit("a write at the capacity: %s, not EFBIG" % e)
os.close(fd)
with open(path, "rb") as f:
    f.seek(capacity - 2)
    if f.read() != b"\0a":
        sys.exit("the last bytes are not those written")
PY
    [ "$(stat -c %s "$MNT/full")" -eq $((16 << 40)) ] || fail "the file is not full to its capacity"
    unmount_it
    [ "$(stat -c %s "$SRC/full")" -lt 65536 ] || fail "the full sparse file is not small on disk"
    ;;
  cut_short)
    # A compressed file cut short, which the library takes for plain: EIO,
    # left as it was; an open that empties it may still replace it.
    "$REVARO" pack -q -o "$SRC/whole" "$TREE/fs.h" || fail "pack"
    head -c 3000 "$SRC/whole" >"$SRC/cut"
    cp "$SRC/cut" before
    mount_it
    if cat "$MNT/cut" >/dev/null 2>cat.err; then fail "a file cut short was read"; fi
    grep -q "Input/output error" cat.err || { cat cat.err >&2; fail "no EIO"; }
    cmp -s before "$SRC/cut" || fail "the file cut short was changed"
    cmp -s "$MNT/whole" "$TREE/fs.h" || fail "the whole file reads wrong"
    echo new >"$MNT/cut" || fail "replacing the file cut short"
    unmount_it
    [ "$("$REVARO" cat "$SRC/cut")" = new ] || fail "the replaced file"
    ;;
  large_plain | large_format2)
    # A sparse file of 5 GiB, plain or of the second format, read and
    # written across and at the ends of 32-bit lengths and at its last byte.
    command -v python3 >/dev/null || skip "no python3"
    length=$((5 << 30))
    truncate -s "$length" "$SRC/probe" 2>/dev/null && rm "$SRC/probe" ||
      skip "the source tree's file system cannot hold a sparse file of 5 GiB"
    if [ "$CASE" = large_plain ]; then mount_it -o plain; else mount_it -o format=2; fi
    truncate -s "$length" "$MNT/big" || fail "truncate -s 5G"
    [ "$(stat -c %s "$MNT/big")" -eq "$length" ] || fail "the size after truncate -s"
    python3 "$HERE/large_io.py" edges "$MNT/big" "$length" at4g || fail "reads and writes past 2 GiB"
    [ "$(stat -c %s "$MNT/big")" -eq "$length" ] || fail "the size of the closed file"
    dd if="$MNT/big" of=dd4g bs=64k count=1 skip=$((1 << 32)) iflag=skip_bytes 2>/dev/null ||
      fail "dd past 4 GiB"
    cmp -s dd4g at4g || fail "dd read other bytes at 4 GiB"
    printf 'by dd' | dd of="$MNT/big" bs=5 seek=$((3 << 30)) oflag=seek_bytes conv=notrunc \
      2>/dev/null || fail "dd write at 3 GiB"
    [ "$(dd if="$MNT/big" bs=5 count=1 skip=$((3 << 30)) iflag=skip_bytes 2>/dev/null)" = "by dd" ] ||
      fail "dd read back at 3 GiB"
    printf '\0\0\0\0\0' | dd of="$MNT/big" bs=5 seek=$((3 << 30)) oflag=seek_bytes conv=notrunc \
      2>/dev/null || fail "dd write of zeros at 3 GiB"
    unmount_it
    if [ "$CASE" = large_plain ]; then
      [ "$(kind_of "$SRC/big")" = plain ] || fail "the file is not plain"
      [ "$(stat -c %s "$SRC/big")" -eq "$length" ] || fail "the plain file's length on disk"
      python3 "$HERE/large_io.py" verify "$SRC/big" "$length" || fail "the plain file on disk"
    else
      [ "$(version_of "$SRC/big")" = 200 ] ||
        fail "the file is not of the second format"
      [ "$(stat -c %s "$SRC/big")" -lt $((8 << 20)) ] || fail "the sparse file is not small on disk"
    fi
    # Served again as it was, the second format whatever the option.
    mount_it
    python3 "$HERE/large_io.py" verify "$MNT/big" "$length" || fail "after a remount"
    ;;
  sparse_format2)
    # A sparse file of 1 TiB of the second format: 100 writes of 1 MiB at
    # random offsets, read back with the holes; what it takes on disk is
    # what the writes stored.
    command -v python3 >/dev/null || skip "no python3"
    [ "$(df --output=avail -k "$SRC" | tail -1)" -gt $((1 << 20)) ] ||
      skip "less than 1 GiB free where the source tree lies"
    mount_it -o format=2
    truncate -s 1T "$MNT/huge" 2>truncate.err ||
      { cat truncate.err >&2; skip "a file of 1 TiB cannot be made here"; }
    [ "$(stat -c %s "$MNT/huge")" -eq $((1 << 40)) ] || fail "the size after truncate -s 1T"
    python3 "$HERE/large_io.py" scatter "$MNT/huge" $((1 << 40)) 100 $((1 << 20)) 11 >scatter.txt ||
      fail "reads and writes in a file of 1 TiB"
    unmount_it
    on_disk=$(stat -c %s "$SRC/huge")
    echo "1 TiB of the second format: $(cat scatter.txt); $on_disk bytes on disk" >&2
    [ "$on_disk" -lt $((100 << 20)) ] || fail "the sparse file takes $on_disk bytes on disk"
    mount_it
    [ "$(stat -c %s "$MNT/huge")" -eq $((1 << 40)) ] || fail "the size after a remount"
    ;;
  posix_table | posix_table_plain | posix_table_format2)
    # The same table of calls on a local directory and through the mount
    # gives the same lines. One request at a time (-s), so that a file's
    # last release reaches the mount before the calls that follow its close.
    case $CASE in
      posix_table) mount_it -s ;;
      posix_table_plain) mount_it -s -o plain ;;
      posix_table_format2) mount_it -s -o format=2 ;;
    esac
    mkdir local
    "$PROGRAM" "$WORK/local" >local.txt || fail "the table on a local directory"
    "$PROGRAM" "$MNT" >mount.txt || fail "the table on the mount"
    diff local.txt mount.txt >&2 || fail "the mount differs from a local directory (< local, > mount)"
    unmount_it
    # The times the table set on directories are those on disk too.
    for d in directory_times_kept directory_times_after_close; do
      [ "$(stat -c %Y "$SRC/$d/sub")" = "$(stat -c %Y "local/$d/sub")" ] ||
        fail "$d: the directory's time on disk is not the one set"
    done
    # Nothing of the mount's own is left in the source tree.
    leftover=$(cd "$SRC" && find . -name '.revaro-mount.*' -o -name '*.rvj')
    [ -z "$leftover" ] || fail "left in the source tree: $leftover"
    ;;
  random_ops)
    # PROGRAM_ARG is the layout of new files: plain, or bN (N-byte blocks)
    # with block checksums, or bN_nosums without them, or format2_bN (the
    # second format, whose blocks always carry checksums).
    case $PROGRAM_ARG in
      plain) options=plain kind=plain sums=null version=null ;;
      format2_b*) options=format=2,block=${PROGRAM_ARG#format2_b} kind=compressed sums=valid
        version=200 ;;
      b*_nosums) block=${PROGRAM_ARG#b}; options=block=${block%_nosums},nochecksums
        kind=compressed sums=none version=110 ;;
      b*) options=block=${PROGRAM_ARG#b},checksums kind=compressed sums=valid version=110 ;;
      *) fail "unknown layout $PROGRAM_ARG" ;;
    esac
    # The model of the program itself first, on a local directory.
    mkdir local local.models mount.models
    "$PROGRAM" "$WORK/local" "$WORK/local.models" >local.txt ||
      { cat local.txt >&2; fail "the operations on a local directory"; }
    mount_it -o "$options"
    "$PROGRAM" "$MNT" "$WORK/mount.models" >mount.txt
    status=$?
    grep -v ': ok' mount.txt >&2
    [ $status -eq 0 ] || fail "the operations through the mount (layout $PROGRAM_ARG)"
    unmount_it
    for model in mount.models/*; do
      name=$(basename "$model")
      "$REVARO" cat "$SRC/$name" | cmp -s - "$model" || fail "$name on disk differs from its model"
      [ "$(kind_of "$SRC/$name")" = "$kind" ] || fail "$name is not $kind"
      [ "$("$REVARO" info --json "$SRC/$name" | jq -r '.[0].checksums')" = "$sums" ] ||
        fail "$name: block checksums are not $sums"
      [ "$(version_of "$SRC/$name")" = "$version" ] ||
        fail "$name is not of version $version"
    done
    ;;
  parallel | parallel_format2)
    # Programs at work on the mount at once, served side by side: writers
    # of files of their own, each checked against a model of its bytes;
    # readers of one file on several threads and in several processes; and
    # copies of trees by cp, tar and rsync; new files of either format.
    command -v python3 >/dev/null || skip "no python3"
    find "$TREE" -type f -name '*.h' | sort | xargs cat >shared
    tar -C /usr/include -cf linux.tar linux/netfilter linux/usb
    if [ "$CASE" = parallel ]; then mount_it; else mount_it -o format=2; fi
    cp shared "$MNT/shared" || fail "cp of the file the readers share"
    pids=()
    for i in 1 2 3 4; do
      python3 "$HERE/parallel_io.py" writer "$MNT/w$i" "w$i.model" "$i" & pids+=($!)
    done
    for i in 1 2; do
      python3 "$HERE/parallel_io.py" reader "$MNT/shared" shared "$i" 4 & pids+=($!)
    done
    cp -a "$TREE" "$MNT/cp" & pids+=($!)
    tar -C "$MNT" -xf linux.tar & pids+=($!)
    if command -v rsync >/dev/null; then
      rsync -a /usr/include/linux/netfilter/ "$MNT/rsync/" & pids+=($!)
    fi
    failed=0
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    [ $failed -eq 0 ] || fail "a program working beside the others failed"
    diff -r "$TREE" "$MNT/cp" >/dev/null || fail "the tree cp copied differs"
    diff -r /usr/include/linux/usb "$MNT/linux/usb" >/dev/null || fail "the tree tar made differs"
    if command -v rsync >/dev/null; then
      diff -r /usr/include/linux/netfilter "$MNT/rsync" >/dev/null || fail "the tree rsync made differs"
    fi
    cmp -s shared "$MNT/shared" || fail "the shared file changed"
    unmount_it
    for i in 1 2 3 4; do
      "$REVARO" cat "$SRC/w$i" | cmp -s - "w$i.model" || fail "w$i on disk differs from its model"
    done
    bad=$(library_content_is "$SRC/cp" "$TREE") || fail "after unmount, $bad differs"
    want=$([ "$CASE" = parallel ] && echo 110 || echo 200)
    [ "$(version_of "$SRC/shared")" = "$want" ] ||
      fail "the shared file is not of version $want"
    # The directories' times as cp -a and tar set them, whatever the
    # journals of the commits beside them did.
    [ "$(dir_times "$SRC/cp")" = "$(dir_times "$TREE")" ] || fail "cp -a lost a directory's time"
    [ "$(dir_times "$SRC/linux/usb")" = "$(dir_times /usr/include/linux/usb)" ] ||
      fail "tar -x lost a directory's time"
    ;;
  *)
    fail "unknown case $CASE"
    ;;
esac
exit 0
