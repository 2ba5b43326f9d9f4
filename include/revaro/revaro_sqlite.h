/*
 * The "revaro" SQLite VFS: an SQLite database whose main file is stored
 * through revaro (compressed for new databases), with journals and temporary
 * files on the default VFS.
 *
 * Link with -lrevaro_sqlite and call revaro_sqlite_register once, or load
 * librevaro_sqlite as an SQLite extension; then open databases with the URI
 * parameter vfs=revaro (or make it the default). URI parameters of a new
 * database: compressed=0 (plain file), block=N (block size, 64 to 64512,
 * default 4096; 4096 to 32768 with format=2), format=2 (the second
 * compressed format); cache_kb=N (KB of block cache per connection, 1 to 2048,
 * default 1024) for every database. WAL mode works, with the WAL and its
 * index beside the database as the default VFS keeps them.
 */
#ifndef REVARO_REVARO_SQLITE_H
#define REVARO_REVARO_SQLITE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the VFS "revaro" with the SQLite library the program is linked
 * with, as the default VFS when make_default is non-zero. Returns an SQLite
 * result code (SQLITE_OK, or SQLITE_ERROR when no default VFS exists to carry
 * journals and temporary files). Calling it again only re-registers. */
int revaro_sqlite_register(int make_default);

#ifdef __cplusplus
}
#endif

#endif /* REVARO_REVARO_SQLITE_H */
