#!/bin/bash
# format2_beside_bench on its two corpora: format 2 beside format 1 on the
# text of /usr/include and /usr/share (tar, about 900 MB here) and programs
# of /usr/lib after it up to 1 GiB, then random 4 KiB reads of
# format-2 files of 64 MiB, 4 GiB and 64 GiB of generated web-server logs
# (1 GiB of them, repeated: about a sixth of the size on disk), and of
# 64 MiB and 4 GiB of the text and programs format2_5g.sh packs when its
# corpus is given. Needs about 12 GB in DIR.
#
#   bench/format2_beside.sh BENCH DIR [CORPUS]
#     BENCH: format2_beside_bench, CORPUS: format2_5g.sh's DIR/corpus
set -eu
bench=$1
dir=$2
corpus=${3:-}
mkdir -p "$dir"
text=$dir/text
logs=$dir/logs
trap 'rm -f "$text" "$logs" "$dir/scale.zkw"' EXIT
{
  tar cf - -C / usr/include usr/share 2>/dev/null || true
  tar cf - -C / usr/lib 2>/dev/null || true
} | head -c $((1 << 30)) >"$text" || true
[ "$(stat -c %s "$text")" -eq $((1 << 30)) ]
awk 'BEGIN { srand(3); split("GET POST", m, " ");
  split("index.html style.css app.js logo.png api/items api/users", p, " ");
  t = 1798761600
  for (i = 0; ; i++) {
    t += (rand() < 0.1)
    printf "%d host%d %s /%s %d %d\n", t, int(rand() * 4), m[1 + int(rand() * 2)],
      p[1 + int(rand() * 6)], (rand() < 0.97 ? 200 : 404), 1024 * int(1 + rand() * 4)
  } }' | head -c $((1 << 30)) >"$logs" || true
echo "== format 2 beside format 1 (text)"
"$bench" "$text" "$dir"
echo "== random 4 KiB reads by size (logs repeated)"
"$bench" --scale "$logs" "$dir" 64 4096 65536
if [ -n "$corpus" ]; then
  echo "== random 4 KiB reads by size (text, programs and logs)"
  "$bench" --scale "$corpus" "$dir" 64 4096
fi
