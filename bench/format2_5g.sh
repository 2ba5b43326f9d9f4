#!/bin/bash
# A 5 GiB file of format 2 through the tool and through the mount: text
# (/usr/include, /usr/share), programs (/usr/lib) and generated logs,
# concatenated, packed with the native codec and with zstd and read back
# whole; then 10,000 random 4 KiB overwrites with a flush after every 10,
# killed with SIGKILL at random moments and resumed from what the file
# holds: through the library (format2_slots on the zstd pack; the writer
# killed) and through the mount (format2_slots.py on the native pack; the
# writer or the mount killed). After each kill the file must hold exactly
# one commit the writer had reached, judged slot by slot; at the end it is
# checked, compacted and compared whole with the model. Prints times, sizes
# and counts. Needs about 14 GB in DIR, /dev/fuse and fusermount3.
#
#   bench/format2_5g.sh TOOL MOUNT SLOTS DIR
#     TOOL: revaro, MOUNT: revaro-mount, SLOTS: format2_slots (built from
#     bench/format2_slots.c), DIR: an empty or new directory
set -eu
tool=$1
mounter=$2
slots=$3
dir=$4
here=$(cd "$(dirname "$0")" && pwd)
writes=${WRITES:-10000}
every=10
bytes=${BYTES:-$((5 << 30))}
mkdir -p "$dir"
corpus=$dir/corpus
mnt=$dir/mnt
src=$dir/src
mkdir -p "$mnt" "$src"
mount_pid=
cleanup() {
  if mountpoint -q "$mnt"; then fusermount3 -u -z "$mnt" || true; fi
  [ -n "$mount_pid" ] && kill "$mount_pid" 2>/dev/null || true
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
size_of() { stat -c %s "$1"; }

make_corpus() {
  {
    tar cf - -C / usr/include usr/share 2>/dev/null || true
    tar cf - -C / usr/lib 2>/dev/null | head -c $((2560 << 20)) || true
    awk 'BEGIN { srand(7); split("GET POST PUT DELETE", m, " ");
      for (i = 0; ; i++)
        printf "2027-01-%02d %02d:%02d:%02d.%06d host%03d %s /api/v%d/item/%d status=%d bytes=%d ms=%.3f\n",
          1 + i % 28, int(rand() * 24), int(rand() * 60), int(rand() * 60),
          int(rand() * 1e6), int(rand() * 200), m[1 + int(rand() * 4)],
          1 + int(rand() * 3), int(rand() * 1e7), (rand() < 0.9 ? 200 : 404),
          int(rand() * 65536), rand() * 900 }' || true
  } | head -c "$bytes" >"$corpus" || true
  [ "$(size_of "$corpus")" -eq "$bytes" ]
}

start_mount() {
  "$mounter" "$src" "$mnt" -f -o format=2 &
  mount_pid=$!
  until mountpoint -q "$mnt"; do sleep 0.1; done
}

stop_mount() {
  fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt"
  wait "$mount_pid" 2>/dev/null || true
  mount_pid=
}

# The file must hold the commit the writer last reported or the next one
# (with strict=no, when the mount committed a killed writer's writes at its
# close, any count between); prints the count it holds.
judge() {
  local file=$1 seed=$2 logged=$3 strict=$4 high=$((logged + every))
  [ "$high" -gt "$writes" ] && high=$writes
  local held
  held=$("$slots" judge "$file" "$seed" "$logged" "$high")
  if [ "$strict" = yes ] && [ $((held % every)) -ne 0 ] && [ "$held" -ne "$writes" ]; then
    echo "FAULT: $file holds $held writes, not a commit" >&2
    exit 1
  fi
  echo "$held"
}

# Runs `writer FIRST COUNT EVERY` until all writes are done, killing it (or, with
# kill_mount, alternately the mount) at random moments; the writes' file
# judged after each kill. Prints the runs, the kills and the writes the
# writer had reported committed that the file lacked (must be 0).
overwrite_until_done() {
  local file=$1 seed=$2 kill_mount=$3
  shift 3
  local done_writes=0 kills=0 mount_kills=0 lost=0 round=0 log=$dir/writer.log
  while [ "$done_writes" -lt "$writes" ]; do
    round=$((round + 1))
    "$@" "$done_writes" $((writes - done_writes)) "$every" >"$log" 2>/dev/null &
    local writer=$!
    sleep "0.$((RANDOM % 400 + 100))"
    local strict=yes
    if [ "$kill_mount" = yes ] && [ $((round % 2)) -eq 0 ]; then
      kill -9 "$mount_pid"
      mount_kills=$((mount_kills + 1))
    else
      kill -9 "$writer" 2>/dev/null || true
      [ "$kill_mount" = yes ] && strict=no
    fi
    wait "$writer" 2>/dev/null || true
    if [ "$kill_mount" = yes ]; then stop_mount; fi
    local logged
    logged=$(tail -n 1 "$log")
    logged=${logged:-$done_writes}
    local held
    held=$(judge "$file" "$seed" "$logged" "$strict")
    [ "$held" -lt "$writes" ] && kills=$((kills + 1))
    [ "$held" -lt "$logged" ] && lost=$((lost + logged - held))
    [ "$held" -lt "$done_writes" ] && { echo "FAULT: a commit was lost" >&2; exit 1; }
    done_writes=$held
    if [ "$kill_mount" = yes ]; then start_mount; fi
  done
  echo "  $writes writes in $round runs, $kills stopped short by a kill ($mount_kills of the mount); reported writes the file lacked: $lost"
}

echo "== corpus"
t=$(now)
[ -f "$corpus" ] && [ "$(size_of "$corpus")" -eq "$bytes" ] || make_corpus
echo "  $(size_of "$corpus") bytes ($(since "$t") s)"

echo "== pack with the tool, read back with the tool"
for codec in native zstd; do
  out=$dir/$codec.zkw
  rm -f "$out"
  t=$(now)
  "$tool" pack -q --format 2 --codec "$codec" -o "$out" "$corpus"
  packed=$(since "$t")
  t=$(now)
  "$tool" cat "$out" | cmp - "$corpus"
  echo "  $codec: pack $packed s, $(size_of "$out") bytes; cat | cmp $(since "$t") s, same"
done

echo "== through the mount: cp in, cmp out"
start_mount
t=$(now)
cp "$corpus" "$mnt/copied"
sync "$mnt/copied"
copied=$(since "$t")
t=$(now)
cmp "$mnt/copied" "$corpus"
echo "  cp $copied s, $(size_of "$src/copied") bytes on disk; cmp $(since "$t") s, same"
rm "$mnt/copied"
stop_mount

echo "== overwrites through the library, the writer killed (zstd pack)"
t=$(now)
overwrite_until_done "$dir/zstd.zkw" 11 no "$slots" write "$dir/zstd.zkw" 11
echo "  $(since "$t") s"
echo "== overwrites through the mount, the writer or the mount killed (native pack)"
mv "$dir/native.zkw" "$src/native.zkw"
start_mount
t=$(now)
overwrite_until_done "$src/native.zkw" 12 yes python3 "$here/format2_slots.py" "$mnt/native.zkw" 12
echo "  $(since "$t") s"
stop_mount

echo "== check, compact, compare whole"
for file in "$dir/zstd.zkw" "$src/native.zkw"; do
  seed=11
  [ "$file" = "$src/native.zkw" ] && seed=12
  t=$(now)
  "$tool" check "$file"
  checked=$(since "$t")
  before=$(size_of "$file")
  t=$(now)
  "$tool" compact "$file"
  echo "  $(basename "$file"): check $checked s; compact $(since "$t") s, $before -> $(size_of "$file") bytes"
  "$tool" check "$file"
done
t=$(now)
"$slots" whole "$dir/zstd.zkw" 11 "$writes" "$corpus"
echo "  zstd pack through the library: $(since "$t") s"
start_mount
t=$(now)
"$slots" whole "$mnt/native.zkw" 12 "$writes" "$corpus"
echo "  native pack through the mount: $(since "$t") s"
stop_mount
