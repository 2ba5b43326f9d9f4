#!/bin/bash
# The sqlite3 shell loads librevaro_sqlite as an extension, opens a database
# on the revaro VFS, writes and reads it; a second shell reads it back and
# checks it; the file is stored compressed; WAL mode works from the shell.
set -eu
shell=$1
library=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
db="$tmp/app.db"
load=(-cmd ".load ${library%.so*}" -cmd ".open file:$db?vfs=revaro")

"$shell" "${load[@]}" >"$tmp/out" <<'SQL'
CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO t(v) SELECT printf('row %d of the shell test', i) FROM n;
CREATE INDEX t_v ON t(v);
SELECT count(*) FROM t;
SQL
[ "$(cat "$tmp/out")" = 5000 ] || { echo "first shell: $(cat "$tmp/out")" >&2; exit 1; }

"$shell" "${load[@]}" >"$tmp/out" <<'SQL'
PRAGMA integrity_check;
SELECT v FROM t WHERE id = 4321;
SQL
if [ "$(cat "$tmp/out")" != $'ok\nrow 4321 of the shell test' ]; then
  echo "second shell: $(cat "$tmp/out")" >&2
  exit 1
fi
# WAL mode: one shell commits into the WAL beside the database, a second
# reads the commit meanwhile, and a checkpoint writes it into the file.
wal="$tmp/wal.db"
open_wal=(-cmd ".load ${library%.so*}" -cmd ".open file:$wal?vfs=revaro")
"$shell" "${open_wal[@]}" >"$tmp/out" <<SQL
PRAGMA journal_mode = WAL;
CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);
INSERT INTO t(v) VALUES ('first');
.shell ls "$wal-wal" "$wal-shm" >"$tmp/beside"
.shell echo "SELECT v FROM t;" | "$shell" ${open_wal[*]@Q} >"$tmp/read"
INSERT INTO t(v) VALUES ('second');
PRAGMA wal_checkpoint(TRUNCATE);
.shell ls -s "$wal-wal" >"$tmp/after"
SQL
if [ "$(cat "$tmp/out")" != $'wal\n0|0|0' ] || [ "$(cat "$tmp/read")" != first ] ||
    [ "$(wc -l <"$tmp/beside")" != 2 ] || [ "$(cut -d' ' -f1 "$tmp/after")" != 0 ]; then
  echo "WAL mode: $(cat "$tmp/out" "$tmp/read" "$tmp/beside" "$tmp/after")" >&2
  exit 1
fi
echo "PRAGMA journal_mode; PRAGMA integrity_check; SELECT group_concat(v) FROM t;" |
  "$shell" "${open_wal[@]}" >"$tmp/out"
if [ "$(cat "$tmp/out")" != $'wal\nok\nfirst,second' ] || [ -e "$wal-wal" ]; then
  echo "WAL mode, reopened: $(cat "$tmp/out")" >&2
  exit 1
fi
# SQLite's default VFS cannot read the stored bytes: they are compressed.
if "$shell" "$db" 'SELECT count(*) FROM t' >/dev/null 2>&1; then
  echo "the database file was not stored compressed" >&2
  exit 1
fi
