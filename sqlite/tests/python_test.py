"""Python's sqlite3 module loads librevaro_sqlite as an extension and opens
a database on the revaro VFS, in WAL mode too. Exits 77 (skipped) when the
interpreter's sqlite3 module cannot load extensions."""
import os
import sqlite3
import sys
import tempfile

library = sys.argv[1]
if not hasattr(sqlite3.Connection, "enable_load_extension"):
    print("this Python's sqlite3 module cannot load extensions")
    sys.exit(77)

loader = sqlite3.connect(":memory:")
loader.enable_load_extension(True)
# Named without its suffix, as SQLite adds it.
loader.load_extension(library[:library.index(".so")])
with tempfile.TemporaryDirectory() as directory:
    path = os.path.join(directory, "app.db")
    db = sqlite3.connect("file:" + path + "?vfs=revaro", uri=True)
    db.execute("CREATE TABLE t(v)")
    db.executemany("INSERT INTO t VALUES (?)", [("row %d" % i,) for i in range(3000)])
    db.commit()
    db.close()
    db = sqlite3.connect("file:" + path + "?vfs=revaro", uri=True)
    assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    assert db.execute("SELECT count(*) FROM t").fetchone() == (3000,)
    with open(path, "rb") as raw:
        assert not raw.read(16).startswith(b"SQLite format 3"), "not compressed"

    # WAL mode: a reader's snapshot holds while another connection commits,
    # and a checkpoint brings the commit into the file.
    wal = os.path.join(directory, "wal.db")
    uri = "file:" + wal + "?vfs=revaro"
    writer = sqlite3.connect(uri, uri=True, isolation_level=None)
    assert writer.execute("PRAGMA journal_mode=WAL").fetchone() == ("wal",)
    writer.execute("CREATE TABLE t(v)")
    writer.execute("INSERT INTO t VALUES ('first')")
    reader = sqlite3.connect(uri, uri=True, isolation_level=None)
    reader.execute("BEGIN")
    assert reader.execute("SELECT count(*) FROM t").fetchone() == (1,)
    writer.execute("INSERT INTO t VALUES ('second')")
    assert reader.execute("SELECT count(*) FROM t").fetchone() == (1,)
    reader.execute("COMMIT")
    assert os.path.exists(wal + "-wal") and os.path.exists(wal + "-shm")
    assert writer.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchone() == (0, 0, 0)
    assert reader.execute("SELECT group_concat(v) FROM t").fetchone() == ("first,second",)
    reader.close()
    writer.close()
    assert not os.path.exists(wal + "-wal")
