// The main database file of one connection: a revaro file under SQLite's
// locks.
//
// The revaro handle lives only while SQLite may use what it caches. At every
// step from no lock to a shared lock it is dropped unless the file is
// provably unchanged since it was last seen under a lock (FileStamp); it is
// opened read-only for reading, and read-write only from RESERVED on, when
// SQLite's locks guarantee that no other connection writes: so a compressed
// file, which takes one writer at a time, is never asked for a second.
// Lowering the lock below RESERVED commits and closes the writing handle
// before the lock is given up.
#ifndef REVARO_SQLITE_DATABASE_FILE_H
#define REVARO_SQLITE_DATABASE_FILE_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "file_stamp.h"
#include "lock_file.h"
#include "revaro_handle.h"

namespace revaro::sqlite {

// Largest size of a database file: 2 GiB - 1 bytes.
constexpr sqlite3_int64 kLargestSize = INT32_MAX;

// What a connection asks of its database through URI parameters.
struct OpenOptions {
  bool compressed = true;      // a new database is stored compressed
  int32_t block_size = 4096;   // block size of a new compressed database
  int32_t cache_kb = 1024;     // block cache of each revaro handle
  bool checksums = true;       // a new compressed database's blocks carry checksums
};

class DatabaseFile {
 public:
  // Opens (or, with SQLITE_OPEN_CREATE, creates) the database at path for
  // SQLite's xOpen; stores the flags granted in *out_flags when not null.
  int open(const char* path, int flags, const OpenOptions& options,
           int* out_flags);
  // Commits anything still unwritten and closes.
  int close();

  // The sqlite3_io_methods of the file, with their SQLite result codes.
  int read(void* buffer, int amount, sqlite3_int64 offset);
  int write(const void* buffer, int amount, sqlite3_int64 offset);
  int truncate(sqlite3_int64 size);
  int sync(int flags);
  int file_size(sqlite3_int64* size);
  int lock(int level);
  int unlock(int level);
  int check_reserved(int* reserved);
  int file_control(int op, void* argument);

 private:
  // The settings of a revaro handle of this database with flags.
  REVARO_OPTIONS handle_options(uint32_t flags) const;
  // Makes a handle open, read-write when writable is set, and learns the
  // file's size limit from it.
  ZKW_STATUS ensure_open(bool writable);
  // Learns the file's kind, under a lock; SQLITE_NOTADB for a file that is
  // neither plain nor a compressed file of this version.
  int classify();
  int pragma(char** arguments);

  std::string path_;
  OpenOptions options_;
  bool read_only_ = false;
  // Largest size of the file: 2 GiB - 1, less for a compressed file of
  // small blocks; known once a handle is open.
  sqlite3_int64 largest_ = kLargestSize;
  bool classified_ = false;
  // Commits are durable unless the connection set synchronous=OFF.
  bool durable_ = true;
  LockFile locks_;
  RevaroHandle handle_;
  // The file as last seen under a lock, while the read-only handle is kept.
  FileStamp seen_;
};

}  // namespace revaro::sqlite

#endif
