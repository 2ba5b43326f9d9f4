#!/bin/bash
# End-to-end cases for the revaro tool, run on real files in a fresh
# directory: revaro_cli.sh CASE PATH-OF-REVARO. Exit 0 passes, 77 skips.
set -u
CASE=$1
REVARO=$(realpath "$2") || exit 1
# A program that rewrites files in place through the library, which the
# tool does not do; see library_helper.c.
HELPER=$(realpath "${3:-/nonexistent}" 2>/dev/null)
MANUAL=$(realpath "$(dirname "$0")/../../docs/revaro.1") || exit 1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/revaro_cli.XXXXXX") || exit 1
trap 'chmod -R u+rwx "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

fail() {
  echo "FAIL [$CASE]: $*" >&2
  exit 1
}
skip() {
  echo "SKIP [$CASE]: $*" >&2
  exit 77
}

# run STATUS COMMAND...: stdout to ./out, stderr to ./err; the exit status
# must be STATUS.
run() {
  local want=$1
  shift
  "$@" >out 2>err
  local got=$?
  if [ "$got" -ne "$want" ]; then
    cat err >&2
    fail "'$*' exited with $got, expected $want"
  fi
}
err_has() {
  grep -qF -- "$1" err || { cat err >&2; fail "standard error lacks '$1'"; }
}
err_empty() {
  [ ! -s err ] || { cat err >&2; fail "standard error is not empty"; }
}
same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }
# The content as the tool reads it equals the file given second.
content_is() {
  "$REVARO" cat "$1" >content.tmp || fail "cat $1 failed"
  cmp -s content.tmp "$2" || fail "content of $1 differs from $2"
}
kind_of() { "$REVARO" info --json "$1" | jq -r '.[0].kind'; }
expect_kind() {
  local got
  got=$(kind_of "$1")
  [ "$got" = "$2" ] || fail "$1 is $got, expected $2"
}
no_temp_left() {
  local left
  # The tool's temporary names, and the library's: the name cut at its last
  # dot, then "." and 3 digits.
  left=$(find "${1:-.}" \( -name '.revaro-*' -o -name '*.[0-9][0-9][0-9]' \) | head -1)
  [ -z "$left" ] || fail "temporary file left behind: $left"
}
size_of() { stat -c %s "$1"; }

# Real text: the system's licence texts and package list, repeated to at
# least $2 bytes.
make_text() {
  local file=$1 want=$2
  : >"$file"
  local sources
  sources=$(ls /usr/share/common-licenses/* /var/lib/dpkg/status 2>/dev/null)
  while [ "$(size_of "$file")" -lt "$want" ]; do
    if [ -n "$sources" ]; then
      # shellcheck disable=SC2086
      cat $sources >>"$file"
    else
      seq 1 100000 >>"$file"
    fi
  done
}

# A set of files at the edges that matter: empty, one byte, around one
# block, real text, random bytes and a program.
make_set() {
  : >empty
  printf 'x' >one
  head -c 4095 /dev/urandom >b4095
  head -c 4096 /dev/urandom >b4096
  head -c 4097 /dev/urandom >b4097
  make_text text.txt 1048576
  head -c 300000 /dev/urandom >random.bin
  cp "$REVARO" program
  SET="empty one b4095 b4096 b4097 text.txt random.bin program"
}

# A file compressed by the tool, with the given content (even where it
# grows).
packed_copy() {
  cp "$1" "$2"
  "$REVARO" -q pack --force-compress "$2" || fail "pack $2 failed"
}

case_usage() {
  run 0 "$REVARO" --help
  grep -q 'pack' out && grep -q 'unpack' out && grep -q 'info' out ||
    fail "--help does not list the subcommands"
  for sub in pack unpack cp cat info check compact mount; do
    run 0 "$REVARO" "$sub" --help
    grep -q "Usage: revaro $sub" out || fail "$sub --help shows no usage"
  done
  run 0 "$REVARO" pack --help
  grep -q -- "there is no -k" out || fail "pack --help does not say how to keep the input"
  # The manual page renders cleanly and describes every option --help shows.
  groff -ww -z -man "$MANUAL" 2>err || fail "manual page: $(cat err)"
  err_empty
  for sub in pack unpack cp cat info check compact mount; do
    "$REVARO" "$sub" --help | grep -oE -- '(^|[ ,])--?[a-zA-Z][-a-zA-Z]*' | tr -d ' ,' |
      sort -u | while read -r option; do
        grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$MANUAL" ||
          fail "the manual page lacks $sub's $option"
      done || exit 1
  done
  run 0 "$REVARO" --version
  grep -q '110' out && grep -q 'revaro [0-9]' out || fail "--version: $(cat out)"
  run 2 "$REVARO"
  err_has "revaro: "
  run 2 "$REVARO" frobnicate x
  run 2 "$REVARO" pack
  run 2 "$REVARO" cp onlyone
  run 2 "$REVARO" cp --plain --compressed a b
  run 2 "$REVARO" info --no-such-option x
  for bad in 0 63 1048577 -1 abc 4k; do
    run 2 "$REVARO" pack --block-size "$bad" x
    err_has "block-size"
  done
  # Past format 1's largest block, a size only format 2 takes.
  printf 'some text\n' > x
  run 1 "$REVARO" pack --block-size 64513 x
  err_has "format 1 takes at most 64512"
}

case_round_trip() {
  make_set
  chmod 640 text.txt
  # Root converts other users' files; they stay theirs.
  [ "$(id -u)" -eq 0 ] && chown 65534:65534 random.bin
  touch -d '2001-02-03 04:05:06' text.txt random.bin
  mkdir orig
  # shellcheck disable=SC2086
  cp -p $SET orig/
  # shellcheck disable=SC2086
  run 0 "$REVARO" pack --force-compress $SET
  err_empty
  for f in $SET; do
    expect_kind "$f" compressed
    content_is "$f" "orig/$f"
  done
  [ "$(stat -c %a text.txt)" = 640 ] || fail "pack changed the permissions"
  [ "$(stat -c %u:%g random.bin)" = "$(stat -c %u:%g orig/random.bin)" ] ||
    fail "pack changed the owner"
  [ "$(stat -c %Y text.txt)" = "$(stat -c %Y orig/text.txt)" ] ||
    fail "pack changed the modification time"
  [ "$(size_of text.txt)" -lt "$(size_of orig/text.txt)" ] ||
    fail "text did not get smaller"
  no_temp_left
  # shellcheck disable=SC2086
  run 0 "$REVARO" unpack $SET
  for f in $SET; do
    same "$f" "orig/$f"
    expect_kind "$f" plain
  done
  [ "$(stat -c %a text.txt)" = 640 ] || fail "unpack changed the permissions"
  [ "$(stat -c %Y random.bin)" = "$(stat -c %Y orig/random.bin)" ] ||
    fail "unpack changed the modification time"
  no_temp_left
}

case_block_sizes() {
  make_text text.txt 300000
  head -c 70000 /dev/urandom >random.bin
  for size in 64 1000 4096 16384 32768 64512; do
    for f in text.txt random.bin; do
      cp "$f" "$size.$f"
      run 0 "$REVARO" pack --force-compress --block-size "$size" "$size.$f"
      expect_kind "$size.$f" compressed
      content_is "$size.$f" "$f"
      run 0 "$REVARO" unpack "$size.$f"
      same "$size.$f" "$f"
    done
  done
}

# Each codec and level through pack, pack -o and cp, what info shows of
# them, and the combinations refused before any file is touched.
case_codecs() {
  make_text text.txt 400000
  # One line: the info that must show, then what pack and cp are given.
  while read -r format codec level args; do
    cp text.txt packed
    # shellcheck disable=SC2086
    run 0 "$REVARO" pack $args packed
    content_is packed text.txt
    [ "$(size_of packed)" -lt "$(size_of text.txt)" ] || fail "$args: no smaller"
    run 0 "$REVARO" info --json packed
    jq -e --argjson v "$format" --arg c "$codec" --argjson l "$level" '
      .[0].version == $v and .[0].codec == $c and .[0].level == $l' out >/dev/null ||
      fail "info after pack $args: $(cat out)"
    run 0 "$REVARO" check packed
    # cp makes the same of the plain source.
    # shellcheck disable=SC2086
    run 0 "$REVARO" cp -f --compressed $args text.txt copy
    run 0 "$REVARO" info --json copy
    jq -e --arg c "$codec" --argjson l "$level" '.[0].codec == $c and .[0].level == $l' \
      out >/dev/null || fail "info after cp $args: $(cat out)"
    content_is copy text.txt
  done <<'LINES'
110 native 0 --format=1
200 zstd 3 --format=2
200 native 0 --format=2 --codec=native
200 zstd 3 --codec=zstd
200 zstd 19 --codec=zstd -19
200 zstd -7 --codec=zstd --level=-7
200 lz4 0 --codec=lz4 --format=2
200 lz4 9 --codec=lz4 -9 --block-size=4096
200 lz4 -15 --codec=lz4 --level -15
LINES
  # Format 2 asked for alone: zstd at level 3 in blocks of 64 KiB, in the
  # header's block size, codec and level fields.
  for how in "pack --format 2 f2" "cp --compressed --format 2 text.txt f2c"; do
    cp text.txt f2
    # shellcheck disable=SC2086
    run 0 "$REVARO" $how
    file=${how##* }
    [ "$(read_le "$file" 12 4) $(read_le "$file" 16 2) $(read_le "$file" 18 2)" = "65536 1 3" ] ||
      fail "$how: block, codec, level $(read_le "$file" 12 4) $(read_le "$file" 16 2) $(read_le "$file" 18 2)"
    content_is "$file" text.txt
  done
  run 0 "$REVARO" info packed
  sed -n 2p out | grep -Eq "^compressed 200 +lz4 -15 +$(size_of text.txt) " ||
    fail "table row: $(sed -n 2p out)"
  # A packed file keeps its codec through compact and unpack gives it back.
  run 0 "$REVARO" compact packed
  run 0 "$REVARO" info --json packed
  jq -e '.[0].codec == "lz4" and .[0].level == -15' out >/dev/null || fail "compact: $(cat out)"
  run 0 "$REVARO" unpack packed
  same packed text.txt

  cp text.txt orig.txt
  # One line: what pack is given | what it must say.
  while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run 2 "$REVARO" pack $args text.txt
    err_has "$message"
    same text.txt orig.txt
  done <<'LINES'
--codec zstd --format 1|packs files of format 2 only
--codec brotli|no such codec
--codec zstd --level 20|zstd takes -7 to 19
--codec lz4 -13|lz4 takes -15 to 12
--level 3|the native codec has no levels
-3|the native codec has no levels
--codec zstd --level x|not a number
--format 3|format
LINES
  run 1 "$REVARO" pack --codec zstd --block-size 1000 text.txt
  err_has "format 2 takes a power of two from 4096 to 1048576"
  same text.txt orig.txt
  # A file named like a level, after --.
  cp text.txt ./-5
  run 0 "$REVARO" pack --codec zstd -- -5
  content_is ./-5 text.txt
}

# A format-2 file's own dictionary: made by pack and cp where it pays, left
# out with --no-dictionary, shown by info, kept by compact, and packed
# smaller than without.
case_dictionary() {
  make_text text.txt 6000000
  cp text.txt packed
  run 0 "$REVARO" pack --codec=zstd --block-size=4096 packed
  content_is packed text.txt
  run 0 "$REVARO" info --json packed
  local size
  size=$(jq -r '.[0].dictionary' out)
  [ "$size" -gt 0 ] || fail "no dictionary: $(cat out)"
  run 0 "$REVARO" check packed
  run 0 "$REVARO" cp -f --compressed --codec=zstd --block-size=4096 --no-dictionary \
    text.txt plain.zkw
  content_is plain.zkw text.txt
  [ "$(jq -r '.[0].dictionary' <("$REVARO" info --json plain.zkw))" = 0 ] ||
    fail "--no-dictionary made one"
  [ "$(size_of packed)" -lt "$(size_of plain.zkw)" ] || fail "no smaller with a dictionary"
  run 0 "$REVARO" info packed
  sed -n 2p out | grep -Eq " valid +$size +packed$" || fail "table row: $(sed -n 2p out)"
  run 0 "$REVARO" compact packed
  content_is packed text.txt
  [ "$(jq -r '.[0].dictionary' <("$REVARO" info --json packed))" -gt 0 ] ||
    fail "compact dropped the dictionary"
  run 0 "$REVARO" compact plain.zkw
  [ "$(jq -r '.[0].dictionary' <("$REVARO" info --json plain.zkw))" = 0 ] ||
    fail "compact added a dictionary"
  # Format 1 has none to tell of.
  cp text.txt one
  run 0 "$REVARO" pack one
  [ "$(jq -r '.[0].dictionary' <("$REVARO" info --json one))" = 0 ] || fail "format 1"
}

case_cp() {
  make_text text.txt 500000
  touch -d '2002-03-04 05:06:08' text.txt
  cp -p text.txt orig.txt

  run 0 "$REVARO" cp text.txt kept
  expect_kind kept plain
  same kept orig.txt
  run 0 "$REVARO" cp --compressed --block-size 2048 text.txt packed
  expect_kind packed compressed
  content_is packed orig.txt
  [ "$(stat -c %Y packed)" = "$(stat -c %Y text.txt)" ] ||
    fail "the copy has another modification time"
  same text.txt orig.txt
  cp packed packed.before
  run 0 "$REVARO" cp packed packed2
  expect_kind packed2 compressed
  content_is packed2 orig.txt
  run 0 "$REVARO" cp --plain packed expanded
  expect_kind expanded plain
  same expanded orig.txt
  same packed packed.before

  mkdir into
  run 0 "$REVARO" cp --compressed text.txt into
  expect_kind into/text.txt compressed
  content_is into/text.txt orig.txt
  ln -s into link_to_dir
  run 0 "$REVARO" cp packed link_to_dir/
  content_is into/packed orig.txt

  echo old >existing
  chmod 604 existing
  run 1 "$REVARO" cp text.txt existing
  err_has "existing: already exists; -f replaces it"
  [ "$(cat existing)" = old ] || fail "cp replaced a file without -f"
  run 0 "$REVARO" cp -f text.txt existing
  same existing orig.txt
  [ "$(stat -c %a existing)" = 604 ] || fail "the replaced file lost its permissions"

  run 1 "$REVARO" cp text.txt ./text.txt
  err_has "same file"
  same text.txt orig.txt
  run 1 "$REVARO" cp text.txt no/such/dir/x
  err_has "revaro: no/such/dir/x: No such file or directory"
  no_temp_left
}

case_cat() {
  make_text text.txt 200000
  head -c 150000 /dev/urandom >random.bin
  packed_copy random.bin packed
  : >empty
  packed_copy empty packed_empty
  cat text.txt random.bin >both
  run 0 "$REVARO" cat text.txt packed_empty packed empty
  same out both
  # Streams: the first bytes arrive through a pipe that closes early.
  "$REVARO" cat packed | head -c 1000 >head.out
  head -c 1000 random.bin | cmp -s - head.out || fail "cat through a pipe"
  "$REVARO" cat packed | "$REVARO" cat /dev/stdin >stdin.out 2>err
  # A pipe is not a regular file: refused with a clear reason.
  err_has "/dev/stdin: not a regular file"
  run 1 "$REVARO" cat text.txt missing packed
  same out both
  err_has "revaro: missing: No such file or directory"
  if [ -w /dev/full ]; then
    "$REVARO" cat packed >/dev/full 2>err && fail "writing to a full device succeeded"
    err_has "standard output: No space left on device"
  fi
}

case_info() {
  make_text text.txt 400000
  packed_copy text.txt packed
  cp text.txt plain.txt
  : >empty
  run 0 "$REVARO" info --json packed plain.txt empty
  jq -e 'length == 3' out >/dev/null || fail "JSON: $(cat out)"
  jq -e --argjson l "$(size_of text.txt)" --argjson p "$(size_of packed)" '
    .[0].file == "packed" and .[0].kind == "compressed" and
    .[0].version == 110 and .[0].logical == $l and .[0].physical == $p and
    (.[0].ratio - $p / $l | fabs) < 0.0001 and .[0].ratio < 1 and
    .[0].checksums == "valid" and .[1].checksums == null and
    .[0].codec == "native" and .[0].level == 0 and .[1].codec == null' out >/dev/null ||
    fail "JSON of a compressed file: $(cat out)"
  jq -e --argjson l "$(size_of text.txt)" '
    .[1].kind == "plain" and .[1].version == null and
    .[1].logical == $l and .[1].physical == $l and .[1].ratio == 1' out >/dev/null ||
    fail "JSON of a plain file: $(cat out)"
  jq -e '.[2].logical == 0 and .[2].ratio == null' out >/dev/null ||
    fail "JSON of an empty file: $(cat out)"

  run 0 "$REVARO" info packed plain.txt
  # A header, then one row per file, every name starting in one column.
  [ "$(wc -l <out)" -eq 3 ] || fail "table: $(cat out)"
  head -1 out | grep -q '^KIND  *CODEC  *LOGICAL  *PHYSICAL  *RATIO  *FREE  *CHECKSUMS  *DICT  *FILE$' ||
    fail "table header: $(head -1 out)"
  sed -n 2p out | grep -Eq "^compressed 110 +native 0 +$(size_of text.txt) +$(size_of packed) +[0-9]+\.[0-9]% +0 \(0\.0%\) +valid +0 +packed$" ||
    fail "table row: $(sed -n 2p out)"
  sed -n 3p out | grep -Eq "^plain +- +$(size_of text.txt) +$(size_of text.txt) +100\.0% +- +- +- +plain\.txt$" ||
    fail "table row: $(sed -n 3p out)"
  awk '{ print index($0, $NF) }' out | sort -u | wc -l | grep -qx 1 ||
    fail "names are not aligned: $(cat out)"

  # A name that needs escaping in JSON comes back as it was.
  weird=$'quote" back\\ tab\t.txt'
  cp text.txt "$weird"
  run 0 "$REVARO" info --json "$weird"
  [ "$(jq -r '.[0].file' out)" = "$weird" ] || fail "JSON name: $(cat out)"

  run 1 "$REVARO" info --json plain.txt missing
  jq -e '.[1].kind == "missing" and .[1].logical == null and .[0].kind == "plain"' \
    out >/dev/null || fail "JSON with a missing file: $(cat out)"
  err_has "revaro: missing: No such file or directory"
}

# One byte of the block at file offset $2 of $1 changed.
flip_byte() {
  local old
  old=$(od -An -t u1 -j "$2" -N 1 "$1" | tr -d ' ')
  printf "\\$(printf %03o $(((old + 1) % 256)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

case_check() {
  make_text text.txt 300000
  head -c 200000 /dev/urandom >random.bin
  packed_copy text.txt packed
  packed_copy random.bin raw
  cp text.txt plain.txt
  cp text.txt old
  "$REVARO" -q pack --no-checksums old || fail "pack --no-checksums failed"
  [ "$("$REVARO" info --json old | jq -r '.[0].checksums')" = none ] ||
    fail "--no-checksums made checksums"
  run 0 "$REVARO" check packed raw plain.txt old
  err_empty
  [ "$(cat out)" = "packed: ok
raw: ok
plain.txt: ok
old: ok" ] || fail "sound files: $(cat out)"

  # A byte inside a stored block, packed or not: named with its block, and
  # the content is refused rather than read wrong.
  for f in packed raw; do
    cp "$f" "$f.orig"
    flip_byte "$f" 3000
    run 1 "$REVARO" check "$f"
    grep -q "^$f: a block's stored bytes do not match its checksum at byte [0-9]*, block 0$" out ||
      fail "damaged $f: $(cat out)"
    run 1 "$REVARO" cat "$f"
    err_has "revaro: $f: not a valid compressed file"
  done
  flip_byte packed 40000
  run 1 "$REVARO" check packed
  [ "$(wc -l <out)" -eq 1 ] && grep -q 'more problems follow' out ||
    fail "first problem only: $(cat out)"
  run 1 "$REVARO" check --all packed
  [ "$(wc -l <out)" -eq 2 ] || fail "--all: $(cat out)"

  run 1 "$REVARO" check --json packed plain.txt missing
  jq -e '.[0].status == "damaged" and .[0].problems[0].what == 24 and
    .[0].problems[0].block == 0 and .[0].more == true and
    .[1].status == "ok" and .[1].problems == [] and
    .[2].status == "unreadable" and .[2].error != null' out >/dev/null ||
    fail "JSON: $(cat out)"
  err_has "revaro: missing: No such file or directory"

  mkdir -p tree/sub
  cp packed.orig tree/a
  cp raw tree/sub/b
  run 1 "$REVARO" check -r tree
  [ "$(cat out | cut -d: -f1 | tr '\n' ' ')" = "tree/a tree/sub/b " ] ||
    fail "-r: $(cat out)"
  run 0 "$REVARO" check -r tree/a
  run 0 "$REVARO" -t tree/a
  run 0 "$REVARO" -q --test tree/a

  # A compressed file whose first bytes were damaged is damaged, though the
  # library reads it as plain; --raw checks it as the plain file it reads.
  cp packed.orig unmarked
  flip_byte unmarked 0
  run 1 "$REVARO" check unmarked
  grep -q '^unmarked: looks like a compressed file whose first bytes are damaged' out ||
    fail "damaged start: $(cat out)"
  run 0 "$REVARO" check --raw unmarked
  # One without the compressed mark at all is damaged only when the check
  # is told every file must be compressed.
  run 1 "$REVARO" check --compressed plain.txt packed.orig
  [ "$(cut -d: -f1 out | tr '\n' ' ')" = "plain.txt packed.orig " ] &&
    grep -q '^packed.orig: ok$' out || fail "--compressed: $(cat out)"
  run 2 "$REVARO" check
  run 2 "$REVARO" check --no-such-option packed
}

case_errors() {
  make_text text.txt 100000
  cp text.txt orig.txt
  for sub in pack unpack cat info; do
    run 1 "$REVARO" "$sub" missing
    err_has "revaro: missing: No such file or directory"
  done
  run 1 "$REVARO" cp missing copy
  err_has "revaro: missing: No such file or directory"
  [ ! -e copy ] || fail "a failed copy left its target"

  mkdir dir
  for sub in pack unpack info; do
    run 1 "$REVARO" "$sub" dir
    err_has "revaro: dir: Is a directory (-r walks it)"
  done

  # One bad name does not stop the others, but the status tells.
  cp text.txt good
  run 1 "$REVARO" pack missing good
  expect_kind good compressed

  run 0 "$REVARO" pack good
  err_has "good: already compressed"
  run 0 "$REVARO" -q pack good
  err_empty
  run 0 "$REVARO" unpack text.txt
  err_has "text.txt: not a compressed file"
  run 0 "$REVARO" unpack -q text.txt
  err_empty
  same text.txt orig.txt

  ln -s text.txt soft
  run 1 "$REVARO" pack soft
  err_has "soft: is a symbolic link"
  ln text.txt hard
  run 1 "$REVARO" pack hard
  err_has "hard: has other hard links"
  same text.txt orig.txt
  expect_kind text.txt plain
  no_temp_left
}

# Reads a little-endian unsigned integer of $3 bytes at offset $2 of $1.
read_le() { od -An -t "u$3" -j "$2" -N "$3" "$1" | tr -d ' '; }

case_damaged() {
  make_text text.txt 100000
  packed_copy text.txt packed
  # The block map ends the file, 6 bytes per block: a record position and
  # the stored length. A stored length of 1 cannot expand to a block.
  header=$(($(read_le packed 0 4) + 4))
  blocks=$(read_le packed $((header + 14)) 2)
  entry=$(($(size_of packed) - 6 * blocks))
  [ "$(read_le packed $((entry + 4)) 2)" -lt "$(read_le packed $((header + 12)) 2)" ] ||
    fail "first block is not compressed"
  printf '\001\000' | dd of=packed bs=1 seek=$((entry + 4)) conv=notrunc status=none
  cp packed damaged.copy
  for cmd in "cat packed" "unpack packed" "cp packed copy" "cp --compressed packed copy"; do
    # shellcheck disable=SC2086
    run 1 "$REVARO" $cmd
    err_has "revaro: packed: not a valid compressed file"
    same packed damaged.copy
  done
  [ ! -e copy ] || fail "a failed copy left its target"
  no_temp_left

  # Cut short: the block map is gone.
  packed_copy text.txt short
  head -c $(($(size_of short) / 2)) short >short.tmp && mv short.tmp short
  cp short short.copy
  "$REVARO" unpack short 2>err && [ "$(kind_of short)" = compressed ] &&
    fail "unpacking half a file succeeded"
  grep -q '^revaro: short: [a-z]' err || fail "no clear error: $(cat err)"
  same short short.copy
  no_temp_left
}

# Compressed files cut short or damaged at their start, which the library
# reads as plain: every command refuses them naming the likely cause, and
# --raw takes their bytes as they are.
case_cut_short() {
  make_text text.txt 300000
  packed_copy text.txt packed
  size=$(size_of packed)
  header=$(($(read_le packed 0 4) + 4))
  # Cuts: the store header alone, in the first block, in the middle, just
  # before the header record, inside the block map.
  for cut in 20 100 $((size / 3)) $((header - 1)) $((size - 3)); do
    head -c "$cut" packed >"cut$cut"
  done
  zeroed() { cp packed "$1" && head -c "$2" /dev/zero | dd of="$1" conv=notrunc status=none; }
  zeroed zero4 4
  zeroed zero512 512
  cp packed flipped && printf '\377\377' | dd of=flipped conv=notrunc status=none
  for f in cut20 cut100 cut$((size / 3)) cut$((header - 1)) cut$((size - 3)) \
    zero4 zero512 flipped; do
    case $f in
      cut*) why="looks like a compressed file cut short (${f#cut} bytes of at least" ;;
      *) why="looks like a compressed file whose first bytes are damaged (its header lies at byte $header)" ;;
    esac
    cp "$f" before
    for cmd in "cat $f" "unpack $f" "unpack -c $f" "pack $f" "cp $f copy" \
      "cp --compressed $f copy" "compact $f" "info $f"; do
      # shellcheck disable=SC2086
      run 1 "$REVARO" $cmd
      err_has "revaro: $f: $why"
      # With the map cut, the header is read: the library refuses the file
      # even as raw bytes, and the message offers no --raw.
      if [ "$f" = "cut$((size - 3))" ]; then
        grep -q -- --raw err && fail "$cmd offers --raw: $(cat err)"
      else
        err_has "--raw takes its bytes as they are"
      fi
      same "$f" before
    done
    run 1 "$REVARO" cat - <"$f"
    err_has "revaro: standard input: $why"
    run 1 "$REVARO" check "$f"
    grep -qF "$f: $why" out || fail "check $f: $(cat out)"
    run 1 "$REVARO" check --json "$f"
    jq -e '.[0].status == "damaged" and (.[0].cause == "truncated" or .[0].cause == "damaged start")' \
      out >/dev/null || fail "check --json $f: $(cat out)"
    run 1 "$REVARO" info --json "$f"
    jq -e --argjson p "$(size_of "$f")" '.[0].kind == "damaged" and .[0].physical == $p and
      .[0].logical == null' out >/dev/null || fail "info --json $f: $(cat out)"
    [ ! -e copy ] || fail "a refused copy left its target"
    no_temp_left
  done
  # Cut in the block map: the header is read, so check names what it finds too.
  run 1 "$REVARO" check "cut$((size - 3))"
  grep -q "block map does not fit" out || fail "check of a cut map: $(cat out)"

  # --raw: the bytes as they are, as the library reads them.
  f=cut$((size / 3))
  run 0 "$REVARO" cat --raw "$f"
  same out "$f"
  run 0 "$REVARO" check --raw "$f"
  run 0 "$REVARO" info --raw "$f"
  grep -q "^plain " <(sed -n 2p out) || fail "info --raw: $(cat out)"
  run 0 "$REVARO" cp --raw "$f" copy
  same copy "$f"
  run 1 "$REVARO" compact --raw "$f"
  err_has "not a compressed file"
  run 0 "$REVARO" pack --raw --force-compress "$f"
  content_is "$f" copy
}

case_small_files() {
  printf 'x' >one
  head -c 1000 /usr/share/common-licenses/GPL-3 2>/dev/null >thousand || seq 300 | head -c 1000 >thousand
  make_text text.txt 100000
  touch -d '2005-06-07 08:09:10' one thousand
  chmod 640 one
  cp -p one one.orig
  cp -p thousand thousand.orig
  # Left plain, the same bytes, times and permissions; a remark under -v.
  run 0 "$REVARO" pack one thousand text.txt
  err_empty
  for f in one thousand; do
    expect_kind "$f" plain
    same "$f" "$f.orig"
    [ "$(stat -c %Y "$f")" = "$(stat -c %Y "$f.orig")" ] || fail "$f: time changed"
  done
  [ "$(stat -c %a one)" = 640 ] || fail "one: permissions changed"
  expect_kind text.txt compressed
  run 0 "$REVARO" pack -v one
  grep -Eq "^revaro: one: left plain: compressed it would take [0-9]+ bytes, not 1 \(--force-compress packs it anyway\)$" err ||
    fail "-v remark: $(cat err)"
  no_temp_left
  # Asked for, it is compressed; so is a copy asked to be compressed.
  run 0 "$REVARO" pack --force-compress one
  expect_kind one compressed
  content_is one one.orig
  run 0 "$REVARO" pack -o packed thousand
  expect_kind packed compressed
  run 0 "$REVARO" cp --compressed thousand packed2
  expect_kind packed2 compressed
}

# A leftover of an interrupted conversion in place as a crash leaves it:
# the reserved name, private, its bytes and a journal that says it was empty.
abandoned() {
  (umask 077 && : >"$1") || fail "cannot make $1"
  "$HELPER" abandon "$1" 5000000 || fail "abandon $1"
  [ -s "$1$JOURNAL" ] || fail "no journal beside $1"
}

case_leftovers() {
  [ -x "$HELPER" ] || fail "no library helper given: $HELPER"
  JOURNAL=.rvj
  make_text data.txt 200000
  cp data.txt orig
  abandoned data.123
  (umask 077 && : >data.456)
  # Not the tool's own: another user's permissions, bytes without a journal,
  # a journal of another file, other names.
  : >data.001
  (umask 077 && echo mine >data.002)
  abandoned other.789
  (umask 077 && echo mine >data.003) && cp other.789.rvj data.003.rvj
  (umask 077 && : >data.1234 && : >datax.124)
  run 0 "$REVARO" check data.txt
  [ "$(cat out)" = "data.123: left over from an interrupted conversion of data.txt in place; the next revaro pack, unpack or compact of it removes it
data.456: left over from an interrupted conversion of data.txt in place; the next revaro pack, unpack or compact of it removes it
data.txt: ok" ] || fail "check: $(cat out)"
  run 0 "$REVARO" check --json data.txt
  jq -e '.[0].leftovers == ["data.123", "data.456"]' out >/dev/null || fail "JSON: $(cat out)"
  [ -e data.123 ] && [ -e data.123.rvj ] || fail "check removed a leftover"
  run 0 "$REVARO" pack data.txt
  err_has "revaro: data.123: removed: left over from an interrupted conversion of data.txt"
  err_has "revaro: data.456: removed"
  [ ! -e data.123 ] && [ ! -e data.123.rvj ] && [ ! -e data.456 ] || fail "leftovers stay"
  for f in data.001 data.002 data.003 data.003.rvj data.1234 datax.124 other.789; do
    [ -e "$f" ] || fail "$f was removed"
  done
  [ "$(cat data.002)" = mine ] || fail "data.002 changed"
  content_is data.txt orig
  run 0 "$REVARO" check data.txt
  [ "$(cat out)" = "data.txt: ok" ] || fail "check after: $(cat out)"
  rm -f data.0* data.1234 datax.124 other.789*

  # Met by a walk, a leftover is not packed itself, and its file's turn
  # removes it; a file already in the form asked for has its leftovers
  # removed as well.
  mkdir tree
  cp orig tree/log.txt
  abandoned tree/log.321
  run 0 "$REVARO" pack -r tree
  err_has "revaro: tree/log.321: left over from an interrupted conversion of a file beside it; not packed"
  err_has "revaro: tree/log.321: removed"
  [ "$(ls tree)" = log.txt ] || fail "left in the tree: $(ls tree)"
  expect_kind tree/log.txt compressed
  abandoned tree/log.654
  run 0 "$REVARO" pack tree/log.txt
  err_has "revaro: tree/log.654: removed"
  err_has "tree/log.txt: already compressed"
  no_temp_left
}

case_read_only() {
  make_text text.txt 100000
  mkdir ro
  cp text.txt ro/plain
  packed_copy text.txt ro/packed
  cp ro/packed packed.copy
  chmod 555 ro
  # Root passes permission checks; drop that power for the tool.
  wrap=()
  if [ "$(id -u)" -eq 0 ]; then
    wrap=(setpriv --bounding-set=-dac_override,-dac_read_search --)
    "${wrap[@]}" touch ro/probe 2>/dev/null && skip "cannot drop root's file access"
  fi
  run 1 "${wrap[@]}" "$REVARO" pack ro/plain
  err_has "revaro: ro/plain: cannot create a file beside it: Permission denied"
  same ro/plain text.txt
  run 1 "${wrap[@]}" "$REVARO" unpack ro/packed
  err_has "revaro: ro/packed: cannot create a file beside it: Permission denied"
  same ro/packed packed.copy
  run 1 "${wrap[@]}" "$REVARO" cp text.txt ro/new
  err_has "ro/new: cannot create a file beside it: Permission denied"
  [ ! -e ro/new ] || fail "a copy appeared in the read-only directory"
  # Reading from it still works.
  run 0 "${wrap[@]}" "$REVARO" cp ro/packed readable
  content_is readable text.txt
  chmod 000 readable
  run 1 "${wrap[@]}" "$REVARO" cat readable
  err_has "revaro: readable: Permission denied"
  no_temp_left
}

# In a small file system of its own: a full disk fails the conversion and
# the copy, names the cause, and leaves the files as they were.
case_disk_full() {
  [ "$(id -u)" -eq 0 ] || skip "mounting a small file system needs root"
  mkdir small
  unshare -m true 2>/dev/null || skip "no mount namespace"
  unshare -m bash -c "mount -t tmpfs -o size=3m tmpfs small || exit 77
    head -c 2000000 /dev/urandom >small/random.bin
    cp small/random.bin random.copy
    '$REVARO' pack small/random.bin 2>pack.err; echo \$? >pack.status
    '$REVARO' cp --compressed random.copy small/copy 2>cp.err; echo \$? >cp.status
    cmp -s small/random.bin random.copy && echo intact >intact
    find small -name '.revaro-*' -o -name copy >left"
  status=$?
  [ "$status" -eq 77 ] && skip "cannot mount a small file system"
  [ "$(cat pack.status)" = 1 ] || fail "pack on a full disk exited $(cat pack.status)"
  grep -q 'revaro: small/random.bin: No space left on device' pack.err ||
    fail "pack: $(cat pack.err)"
  [ "$(cat cp.status)" = 1 ] || fail "cp to a full disk exited $(cat cp.status)"
  grep -q 'revaro: small/copy: No space left on device' cp.err || fail "cp: $(cat cp.err)"
  [ -s intact ] || fail "the source changed on a full disk"
  [ ! -s left ] || fail "left behind: $(cat left)"
}

case_long_paths() {
  make_text text.txt 100000
  part=$(printf 'd%.0s' $(seq 60))
  deep="$WORK/$part/$part/$part"
  mkdir -p "$deep"
  [ "${#deep}" -gt 149 ] || fail "the test path is too short"
  cp text.txt "$deep/t.txt"
  run 0 "$REVARO" pack "$deep/t.txt"
  expect_kind "$deep/t.txt" compressed
  content_is "$deep/t.txt" text.txt
  run 0 "$REVARO" cp "$deep/t.txt" "$deep/u.txt"
  content_is "$deep/u.txt" text.txt
  run 0 "$REVARO" cp --plain "$deep/t.txt" "$WORK/plain.txt"
  same plain.txt text.txt
  run 0 "$REVARO" cp --compressed text.txt "$deep/v.txt"
  content_is "$deep/v.txt" text.txt
  run 0 "$REVARO" unpack "$deep/t.txt"
  same "$deep/t.txt" text.txt

  # A name so long that even the directory's handle plus the name is too
  # much: the tool works inside the directory.
  name=$(printf 'n%.0s' $(seq 140))
  cp text.txt "$deep/$name"
  run 0 "$REVARO" pack "$deep/$name"
  content_is "$deep/$name" text.txt
  run 0 "$REVARO" unpack "$deep/$name"
  same "$deep/$name" text.txt
  (cd "$deep" && "$REVARO" -q pack "$name") || fail "pack of a long name, relative"
  content_is "$deep/$name" text.txt

  # Deeper than the kernel takes in one path.
  part=$(printf 'e%.0s' $(seq 60))
  (for _ in $(seq 70); do mkdir "$part" && cd "$part" || exit 1; done
    cp "$WORK/text.txt" t.txt) || fail "cannot build a very deep directory"
  very="$WORK"
  for _ in $(seq 70); do very="$very/$part"; done
  [ "${#very}" -gt 4096 ] || fail "the very deep path is too short"
  run 0 "$REVARO" pack "$very/t.txt"
  run 0 "$REVARO" cat "$very/t.txt"
  same out text.txt
  run 0 "$REVARO" info --json "$very/t.txt"
  jq -e '.[0].kind == "compressed"' out >/dev/null || fail "info of a very deep file"

  # In place the library needs room for "." and 3 digits after the name
  # (cut at its last dot).
  dotless=$(printf 'k%.0s' $(seq 147))
  cp text.txt "$dotless"
  run 1 "$REVARO" pack "$dotless"
  err_has "file name too long to convert in place (at most 145 characters up to its last dot)"
  same "$dotless" text.txt
  dotted="$(printf 'k%.0s' $(seq 140)).txt.gz"
  cp text.txt "$dotted"
  run 0 "$REVARO" pack "$dotted"
  content_is "$dotted" text.txt

  too=$(printf 'm%.0s' $(seq 150))
  cp text.txt "$too"
  run 1 "$REVARO" pack "$too"
  err_has "file name too long (150 characters; the library takes at most 149)"
  run 1 "$REVARO" cp text.txt "$deep/$too"
  err_has "file name too long"
  same "$too" text.txt
  no_temp_left "$WORK"
}

# Runs a command line on a pseudo-terminal, its output in ./tty.out.
on_terminal() {
  script -qec "$1" /dev/null >tty.out </dev/null
}

case_progress() {
  command -v script >/dev/null || skip "no script command"
  on_terminal "true" || skip "no pseudo-terminal"
  make_text a.txt 2000000
  cp a.txt orig.txt
  cp a.txt b.txt
  cp a.txt c.txt
  on_terminal "exec '$REVARO' pack a.txt" || fail "pack on a terminal"
  grep -q '100%' tty.out && grep -q 'a.txt \[#' tty.out && grep -q '/s' tty.out &&
    grep -q ' left' tty.out || fail "no progress bar: $(cat -v tty.out)"
  on_terminal "exec '$REVARO' unpack a.txt" || fail "unpack on a terminal"
  grep -q '100%' tty.out || fail "no progress bar for unpack"
  on_terminal "exec '$REVARO' cp --compressed a.txt d.rvr" || fail "cp on a terminal"
  grep -q '100%' tty.out || fail "no progress bar for cp"
  same a.txt orig.txt
  # Quiet, or standard error not a terminal: no bar.
  on_terminal "exec '$REVARO' -q pack b.txt" || fail "quiet pack"
  grep -q '%' tty.out && fail "a progress bar despite -q: $(cat -v tty.out)"
  on_terminal "exec '$REVARO' pack c.txt 2>c.err" || fail "pack with a file for errors"
  [ ! -s c.err ] || fail "progress written to a file: $(cat -v c.err)"
  run 0 "$REVARO" pack orig.txt
  err_empty
  content_is b.txt a.txt
  content_is c.txt a.txt
}

# interrupt_on_terminal COMMAND TEMP: runs COMMAND on a terminal whose
# output Ctrl-S holds, so that it stops at its first progress line, inside
# the copy; once a file named TEMP (a find pattern: the copy's unfinished
# file) is there, Ctrl-C interrupts it. Sets status to its exit status.
interrupt_on_terminal() {
  rm -f keys
  mkfifo keys || fail "mkfifo"
  # The line read first cannot arrive before the Ctrl-S ahead of it is taken.
  script -qec "read -r _; exec $1" /dev/null <keys >tty.out &
  local terminal=$!
  exec 3>keys
  printf '\023go\n' >&3
  until [ -n "$(find . -maxdepth 1 -name "$2" | head -1)" ]; do
    kill -0 "$terminal" 2>/dev/null || break
    sleep 0.1
  done
  printf '\003' >&3
  wait "$terminal"
  status=$?
  exec 3>&-
  rm -f keys
}

case_interrupt() {
  command -v script >/dev/null || skip "no script command"
  on_terminal "true" || skip "no pseudo-terminal"
  make_text big.txt 8000000
  cp -p big.txt orig.txt
  # The library's unfinished file: the name cut at its last dot, then "."
  # and 3 digits.
  interrupt_on_terminal "'$REVARO' pack big.txt" 'big.[0-9][0-9][0-9]'
  [ "$status" -eq 130 ] || fail "exit status $status after Ctrl-C: $(cat -v tty.out)"
  grep -q 'big.txt: interrupted; left as it was' tty.out || fail "$(cat -v tty.out)"
  same big.txt orig.txt
  [ "$(stat -c %Y big.txt)" = "$(stat -c %Y orig.txt)" ] || fail "source touched"
  expect_kind big.txt plain
  no_temp_left
  # The same for a copy to another name: no target appears.
  interrupt_on_terminal "'$REVARO' cp --compressed big.txt copy" '.revaro-*'
  [ "$status" -eq 130 ] || fail "exit status $status after Ctrl-C in cp"
  [ ! -e copy ] || fail "an interrupted copy left its target"
  same big.txt orig.txt
  no_temp_left
}

# Standard input and output as "-", in every place that takes it. Each row:
# exit status, the command line (with its input redirected as shown), and
# the file whose bytes standard output must equal ("" for none).
case_streams() {
  export TMPDIR="$WORK/tmp"
  mkdir "$TMPDIR"
  make_text text.txt 300000
  cp "$REVARO" program
  packed_copy text.txt packed
  packed_copy program packed_prog
  cp packed packed.before
  cat text.txt text.txt program >both.want
  while IFS='@' read -r want line expect; do
    [ -n "$want" ] || continue
    bash -c "$line" >out 2>err
    got=$?
    [ "$got" -eq "$want" ] || { cat err >&2; fail "'$line' exited with $got, expected $want"; }
    [ -z "$expect" ] || cmp -s out "$expect" || fail "'$line': output differs from $expect"
  done <<ROWS
0@'$REVARO' cat - <packed@text.txt
0@cat packed_prog | '$REVARO' cat -@program
0@cat packed | '$REVARO' cat@text.txt
0@'$REVARO' cat <text.txt@text.txt
0@cat text.txt | '$REVARO' cat packed - packed_prog@both.want
0@'$REVARO' cp packed -@text.txt
0@'$REVARO' cp packed_prog -@program
2@'$REVARO' cp --compressed text.txt -@
0@'$REVARO' unpack -c packed@text.txt
0@'$REVARO' unpack --stdout packed_prog@program
0@cat text.txt | '$REVARO' unpack -c packed - packed_prog@both.want
2@'$REVARO' unpack packed - <packed@
0@cat packed | '$REVARO' unpack -@text.txt
0@'$REVARO' unpack -o - packed@text.txt
2@'$REVARO' pack -o - text.txt@
2@cat text.txt | '$REVARO' pack -@
0@cat packed | '$REVARO' cp - from_pipe_packed@
0@'$REVARO' cp - from_file_plain <text.txt@
0@cat program | '$REVARO' cp --compressed - from_pipe_compressed@
0@cat program | '$REVARO' pack -o pack_stdin -@
0@'$REVARO' pack -o pack_copy text.txt@
0@'$REVARO' unpack -o unpack_copy packed_prog@
ROWS
  expect_kind from_pipe_packed compressed
  content_is from_pipe_packed text.txt
  expect_kind from_file_plain plain
  same from_file_plain text.txt
  for f in from_pipe_compressed pack_stdin; do
    expect_kind "$f" compressed
    content_is "$f" program
  done
  expect_kind pack_copy compressed
  content_is pack_copy text.txt
  expect_kind unpack_copy plain
  same unpack_copy program
  # The inputs stay as they were; nothing is left in the temporary directory.
  same packed packed.before
  expect_kind text.txt plain
  [ -z "$(ls -A "$TMPDIR")" ] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"
  run 1 "$REVARO" pack -o pack_copy text.txt
  err_has "pack_copy: already exists; -f replaces it"
  run 0 "$REVARO" pack -f -o pack_copy program
  content_is pack_copy program
  run 1 "$REVARO" cp - "$WORK" <text.txt
  err_has "is a directory; name the file to create in it"
  # A copy of standard input killed while it is being made leaves nothing.
  # Once the writer has put all of text.txt into the pipe, the reader has
  # taken all of it but what the pipe holds: it is inside the copy.
  mkfifo written || fail "mkfifo"
  (cat text.txt; echo "$BASHPID" >written; exec sleep 60) 2>/dev/null |
    "$REVARO" cat - >/dev/null 2>&1 &
  reader=$!
  read -r writer <written
  kill -9 "$reader"
  # The job is over only once its writer is too.
  kill "$writer" 2>/dev/null
  wait "$reader" 2>/dev/null
  rm written
  [ -z "$(ls -A "$TMPDIR")" ] || fail "a killed spool left: $(ls -A "$TMPDIR")"
  # The target is refused before standard input is read (yes never ends).
  echo keep >existing
  run 1 bash -c "yes | timeout 60 '$REVARO' cp - existing"
  err_has "existing: already exists; -f replaces it"
  [ "$(cat existing)" = keep ] || fail "the existing target changed"
}

# Options anywhere, -- before names that look like options, levels and
# other compressors' options refused with a hint, -f, -v.
case_conventions() {
  make_text text.txt 200000
  cp text.txt orig.txt
  cp text.txt ./-1
  cp text.txt ./-q
  run 2 "$REVARO" pack -1 text.txt
  err_has "the native codec has no levels"
  expect_kind text.txt plain
  run 2 "$REVARO" cat -1 text.txt
  err_has "levels (-N, --level) are for pack and cp"
  run 0 "$REVARO" pack -- -1 -q
  expect_kind ./-1 compressed
  expect_kind ./-q compressed
  content_is ./-1 orig.txt
  run 2 "$REVARO" pack -k text.txt
  err_has "pack -o OUT FILE"
  run 2 "$REVARO" -d text.txt
  err_has "revaro unpack FILE"
  run 2 "$REVARO" pack --no-such text.txt
  err_has "Run 'revaro --help'"
  run 2 "$REVARO" -q pakc text.txt
  err_has "pakc: no such command; the commands are pack, unpack,"
  expect_kind text.txt plain
  # Options after the names, -q on either side of the subcommand.
  run 0 "$REVARO" pack text.txt -v
  grep -Eq "^text.txt: $(size_of orig.txt) -> [0-9]+ bytes \([0-9]+\.[0-9]%\), [0-9.]+ s$" err ||
    fail "-v line: $(cat err)"
  run 0 "$REVARO" unpack text.txt --quiet
  err_empty
  run 0 "$REVARO" -q unpack text.txt
  err_empty
  same text.txt orig.txt

  # -f breaks a hard link: the other name keeps the plain content.
  ln text.txt other_name
  run 1 "$REVARO" pack text.txt
  err_has "has other hard links"
  run 0 "$REVARO" pack -f text.txt
  expect_kind text.txt compressed
  content_is text.txt orig.txt
  same other_name orig.txt
  [ "$(stat -c %h other_name)" = 1 ] || fail "the link was not broken"

  # cp replaces an existing file only with -f.
  cp orig.txt target
  run 1 "$REVARO" cp --compressed text.txt target
  err_has "target: already exists; -f replaces it"
  same target orig.txt
  run 0 "$REVARO" cp target -vf --compressed copy
  grep -q "^target -> copy: " err || fail "-v line of cp: $(cat err)"
  run 0 "$REVARO" cp -f --plain text.txt target
  same target orig.txt
}

# A tree with a symbolic link to a file and one to a directory outside it:
# -r converts what is in the tree and leaves the links and what they point
# to alone; -L follows them.
case_recursive() {
  make_text text.txt 150000
  mkdir -p tree/a/b outside
  cp text.txt tree/top.txt
  cp text.txt tree/a/mid.txt
  cp "$REVARO" tree/a/b/program
  cp text.txt outside/linked.txt
  ln -s ../../outside/linked.txt tree/a/file_link
  ln -s ../../../outside tree/a/b/dir_link
  run 1 "$REVARO" pack tree
  err_has "tree: Is a directory"
  run 0 "$REVARO" pack -r tree
  err_has "tree/a/file_link: symbolic link; skipped (-L follows links)"
  for f in tree/top.txt tree/a/mid.txt tree/a/b/program; do expect_kind "$f" compressed; done
  content_is tree/a/b/program "$REVARO"
  [ -L tree/a/file_link ] && [ -L tree/a/b/dir_link ] || fail "a link was replaced"
  expect_kind outside/linked.txt plain
  run 0 "$REVARO" info -r --json tree
  [ "$(jq -r '[.[].file] | join(" ")' out)" = "tree/a/b/program tree/a/mid.txt tree/top.txt" ] ||
    fail "info -r: $(cat out)"
  run 0 "$REVARO" -q pack -r -L tree
  err_empty
  expect_kind outside/linked.txt compressed
  [ -L tree/a/file_link ] || fail "-L replaced the link itself"
  run 0 "$REVARO" unpack -r -L tree
  same outside/linked.txt text.txt
  same tree/top.txt text.txt
  same tree/a/b/program "$REVARO"
  no_temp_left
}

# Several files at once give the same bytes as one after another.
case_threads() {
  mkdir one four orig
  n=0
  for f in /usr/share/common-licenses/* /usr/bin/ls /usr/bin/bash /usr/bin/cmp "$REVARO"; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    cp "$f" "orig/$n"
  done
  make_text "orig/big" 3000000
  cp orig/* one/
  cp orig/* four/
  run 0 "$REVARO" pack --force-compress -T 1 one/*
  run 0 "$REVARO" pack --force-compress --threads 4 four/*
  for f in orig/*; do
    b=$(basename "$f")
    expect_kind "four/$b" compressed
    same "one/$b" "four/$b"
  done
  run 0 "$REVARO" unpack -T 4 -r four
  for f in orig/*; do same "$f" "four/$(basename "$f")"; done
  no_temp_left
}

# Past 256 MiB: 4096-byte blocks cannot hold it, which is said before any
# write; the default block size holds it. Past 2 GiB nothing is tried.
case_large() {
  truncate -s 264M big
  # Real text at the start, in the middle and at the end; holes between.
  dd if=/var/lib/dpkg/status of=big conv=notrunc status=none
  dd if=/var/lib/dpkg/status of=big bs=1M seek=130 conv=notrunc status=none
  size=$(size_of big)
  dd if=/var/lib/dpkg/status of=big bs=1 seek=$((size - 100000)) count=100000 \
    conv=notrunc status=none
  [ "$(size_of big)" -eq "$size" ] || fail "the large file grew"
  touch -d '2003-04-05 06:07:08' big
  before=$(stat -c %Y big)
  for line in "pack --block-size 4096 big" "cp --compressed --block-size 4096 big copy"; do
    # shellcheck disable=SC2086
    run 1 "$REVARO" $line
    err_has "big: too large for blocks of 4096 bytes, which hold at most 268431360 bytes (256.0 MiB); --block-size 16384 would do"
  done
  [ ! -e copy ] || fail "a refused copy left its target"
  [ "$(stat -c %Y big)" = "$before" ] || fail "written before refusing"
  [ -z "$(ls -A | grep -vx -e big -e out -e err)" ] || fail "left behind: $(ls -A)"
  cp --sparse=always big big.orig
  run 0 "$REVARO" pack big
  expect_kind big compressed
  header=$(($(read_le big 0 4) + 4))
  [ "$(read_le big $((header + 12)) 2)" = 16384 ] || fail "default block size of a 264 MiB file"
  "$REVARO" cat big | cmp -s - big.orig || fail "content of the large file differs"
  rm big.orig

  truncate -s 2G huge
  run 1 "$REVARO" pack huge
  err_has "huge: too large to store compressed (at most 2 GiB)"
  run 1 "$REVARO" cp --compressed huge copy
  err_has "huge: too large to store compressed (at most 2 GiB)"
  [ ! -e copy ] || fail "a refused copy left its target"
  no_temp_left
  rm huge

  # Past 2^31 - 1 bytes a plain file streams whole: text across the 32-bit
  # edge and at the end, holes elsewhere.
  truncate -s 2049M past
  dd if=/var/lib/dpkg/status of=past bs=1 seek=$((2147483648 - 5000)) count=10000 \
    conv=notrunc status=none
  dd if=/var/lib/dpkg/status of=past bs=1 seek=$((2049 * 1048576 - 3000)) count=3000 \
    conv=notrunc status=none
  "$REVARO" cat past | cmp -s - past || fail "content of a plain file past 2 GiB differs"
  run 0 "$REVARO" info past
  run 0 "$REVARO" check past
  rm past

  # A file of format 2 past 2 GiB on disk is checked and compacted like any
  # other: a small pack whose store ends in a free chunk of 2 GiB, as the
  # records a truncation released leave it (a hole here).
  make_text text.txt 200000
  run 0 "$REVARO" pack --format 2 -o wide text.txt
  append_free_chunk wide $((2 << 30))
  [ "$(size_of wide)" -gt 2147483647 ] || fail "the fixture is not past 2 GiB"
  run 0 "$REVARO" check wide
  run 0 "$REVARO" info --json wide
  jq -e '.[0].free >= 2147483648 and .[0].worth_compacting' out >/dev/null ||
    fail "info of a file with 2 GiB free: $(cat out)"
  run 0 "$REVARO" compact wide
  [ "$(size_of wide)" -lt 1048576 ] || fail "compact gave back too little: $(size_of wide)"
  "$REVARO" cat wide | cmp -s - text.txt || fail "content of the compacted file differs"
  rm wide text.txt
}

# Appends a free chunk of BYTES bytes to the store of a freshly packed file
# of format 2 (no free chunk yet, its last chunk in use) and seals the header
# again: the file stays sound and ends in a hole.
append_free_chunk() {
  python3 - "$1" "$2" <<'EOF' || fail "cannot append a free chunk to $1"
import struct, sys

def crc32c(data):
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    crc = 0xFFFFFFFF
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF

path, size = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    header = bytearray(f.read(128))
    end, free, root = struct.unpack_from("<QQQ", header, 64)
    # Chunk header and end words hold a size or position above two bits.
    assert end & 3 == 1 and free == 0 and root == 0
    at = end >> 2
    f.seek(at)
    f.write(struct.pack("<QQQ", size << 2, 0, 0))
    f.seek(at + size - 8)
    f.write(struct.pack("<Q", at))
    struct.pack_into("<QQQ", header, 64, (at + size) << 2, size, at)
    struct.pack_into("<I", header, 124, crc32c(bytes(header[:124])))
    f.seek(0)
    f.write(header)
EOF
}

need_helper() {
  [ -x "$HELPER" ] || fail "no library helper given: $HELPER"
}

# A compressed file with 4096-byte blocks rewritten so that space inside it
# holds no block: noise over some places, then text over the same places
# (a block rewritten shorter keeps its larger record).
rewritten_copy() {
  need_helper
  "$REVARO" -q cp -f --compressed --block-size 4096 "$1" "$2" || fail "cp $2"
  "$HELPER" overwrite "$2" 100 5 noise && "$HELPER" overwrite "$2" 100 5 ||
    fail "overwriting $2"
}

case_compact() {
  make_text text.txt 1048576
  rewritten_copy text.txt data.db
  "$REVARO" cat data.db >content
  chmod 640 data.db
  touch -d '2004-05-06 07:08:09' data.db
  stamp=$(stat -c %Y data.db)
  before=$(size_of data.db)
  run 0 "$REVARO" compact -v data.db
  grep -Eq "^data.db: $before -> [0-9]+ bytes \([0-9]+\.[0-9]%\), [0-9.]+ s$" err ||
    fail "-v line: $(cat err)"
  [ "$(size_of data.db)" -lt $((before * 9 / 10)) ] ||
    fail "compact gave back too little: $before -> $(size_of data.db)"
  content_is data.db content
  # Byte for byte a fresh pack of the same content with the same blocks.
  cp content fresh
  run 0 "$REVARO" pack --block-size 4096 fresh
  same data.db fresh
  [ "$(stat -c %a data.db)" = 640 ] || fail "compact changed the permissions"
  [ "$(stat -c %Y data.db)" = "$stamp" ] || fail "compact changed the modification time"
  no_temp_left

  # A file keeps its block checksums, or their absence.
  [ "$(jq -r '.[0].checksums' <("$REVARO" info --json data.db))" = valid ] ||
    fail "compact dropped the checksums"
  "$REVARO" -q cp --compressed --no-checksums text.txt unsummed || fail "cp --no-checksums"
  "$HELPER" overwrite unsummed 50 3 noise || fail "overwriting unsummed"
  run 0 "$REVARO" compact unsummed
  [ "$(jq -r '.[0].checksums' <("$REVARO" info --json unsummed))" = none ] ||
    fail "compact added checksums"

  # A damaged file is refused, not made into a sound-looking one with the
  # wrong content: without checksums only the check sees it. The first
  # block's stored length becomes 1, which cannot expand to a block.
  "$REVARO" -q cp --compressed --no-checksums text.txt broken || fail "cp --no-checksums"
  blocks=$(read_le broken $(($(read_le broken 0 4) + 4 + 14)) 2)
  printf '\001\000' | dd of=broken bs=1 seek=$(($(size_of broken) - 6 * blocks + 4)) \
    conv=notrunc status=none
  cp broken broken.before
  run 1 "$REVARO" compact broken
  err_has "revaro: broken: damaged (a stored block does not expand to the block size in block 0); not compacted"
  same broken broken.before
  no_temp_left

  # Plain files named are errors, the others go on; found by -r they are
  # only remarked on.
  cp text.txt plain.txt
  rewritten_copy text.txt other.db
  other=$(size_of other.db)
  run 1 "$REVARO" compact plain.txt missing other.db
  err_has "revaro: plain.txt: not a compressed file; nothing to compact"
  err_has "revaro: missing: No such file or directory"
  [ "$(size_of other.db)" -lt "$other" ] || fail "other.db was not compacted"
  same plain.txt text.txt
  mkdir tree
  cp text.txt tree/plain
  rewritten_copy text.txt tree/packed
  run 0 "$REVARO" compact -r tree
  err_has "tree/plain: not a compressed file; left as it is"
  same tree/plain text.txt
  run 2 "$REVARO" compact -
  err_has "standard input cannot be compacted"

  ln data.db hard
  run 1 "$REVARO" compact data.db
  err_has "data.db: has other hard links"
  run 0 "$REVARO" compact -f data.db
  [ "$(stat -c %h hard)" = 1 ] || fail "-f did not break the link"

  # A damaged file is named and left as it was.
  packed_copy text.txt damaged
  head -c $(($(size_of damaged) - 7)) damaged >damaged.tmp && mv damaged.tmp damaged
  cp damaged damaged.copy
  run 1 "$REVARO" compact damaged
  grep -q '^revaro: damaged: [a-z]' err || fail "no clear error: $(cat err)"
  same damaged damaged.copy
  no_temp_left

  # The progress bar, as for the other commands.
  if command -v script >/dev/null && on_terminal "true"; then
    rewritten_copy text.txt shown
    on_terminal "exec '$REVARO' compact shown" || fail "compact on a terminal"
    grep -q '100%' tty.out || fail "no progress bar: $(cat -v tty.out)"
  fi
}

case_free_space() {
  make_text text.txt 1048576
  rewritten_copy text.txt grown
  cp text.txt plain.txt
  run 0 "$REVARO" info --json grown plain.txt
  err_empty
  free=$(jq -r '.[0].free' out)
  jq -e --argjson p "$(size_of grown)" '
    .[0].free > 65536 and (.[0].free_share - .[0].free / $p | fabs) < 0.0001 and
    .[0].worth_compacting == true and
    .[1].free == null and .[1].free_share == null and .[1].worth_compacting == null' \
    out >/dev/null || fail "JSON: $(cat out)"
  run 0 "$REVARO" info grown plain.txt
  head -1 out | grep -q ' FREE ' || fail "table header: $(head -1 out)"
  sed -n 2p out | grep -Eq " $free \([0-9]+\.[0-9]%\) +valid +0 +grown$" ||
    fail "table row: $(sed -n 2p out)"
  sed -n 3p out | grep -Eq " - +plain\.txt$" || fail "table row: $(sed -n 3p out)"
  err_has "revaro: grown: $free bytes ("
  err_has "free inside; revaro compact gives them back"
  run 0 "$REVARO" -q info grown
  err_empty
  # What it told is what compact gives back; nothing is left to tell.
  before=$(size_of grown)
  run 0 "$REVARO" compact grown
  [ $((before - $(size_of grown))) -eq "$free" ] ||
    fail "compact gave back $((before - $(size_of grown))) bytes, info told $free"
  run 0 "$REVARO" info --json grown
  jq -e '.[0].free == 0 and .[0].worth_compacting == false' out >/dev/null ||
    fail "JSON after compact: $(cat out)"
  run 0 "$REVARO" info grown
  err_empty
}

# revaro mount runs revaro-mount, the one beside it first, else the one on
# PATH, with the rest of the line as it is. A script stands in for it.
case_mount() {
  mkdir beside path empty
  cp "$REVARO" beside/revaro
  cp "$REVARO" path/revaro
  printf '#!/bin/sh\necho "$0" >"%s"\nprintf "[%%s]" "$@" >>"%s"\nexit 3\n' \
    "$WORK/called" "$WORK/called" >fake
  chmod +x fake
  cp fake beside/revaro-mount
  mkdir helpers
  cp fake helpers/revaro-mount

  run 3 env PATH="$WORK/empty" beside/revaro mount -f -o allow_other -- src mnt
  [ "$(sed -n 2p called)" = "[-f][-o][allow_other][--][src][mnt]" ] ||
    fail "arguments passed: $(cat called)"
  grep -qx "$WORK/beside/revaro-mount" called || fail "not the one beside: $(cat called)"
  rm called
  run 3 env PATH="$WORK/helpers" path/revaro -q mount src mnt
  grep -qx "\[src\]\[mnt\]" called || fail "through PATH: $(cat called)"

  run 1 env PATH="$WORK/empty" path/revaro mount src mnt
  err_has "revaro: mount: revaro-mount is not installed"
  err_has "$WORK/path"
  run 2 env PATH="$WORK/helpers" path/revaro mount
  err_has "give the directory and the mount point"
  run 0 env PATH="$WORK/empty" path/revaro mount --help
  grep -q "Usage: revaro mount" out || fail "mount --help: $(cat out)"
}

"case_$CASE"
echo "PASS [$CASE]"
