// The main database file of one connection: a revaro file under SQLite's
// locks.
//
// The revaro handle, and the cache under it, lives as long as SQLite's
// locks show the file unchanged: at every step from no lock to a shared
// lock, and in WAL mode at every read, it is dropped when the file may
// have changed since the connection last looked (may_have_changed, the one
// place that decides it). It is opened read-only for reading, and
// read-write from RESERVED on, when SQLite's locks guarantee that no other
// connection writes: so a compressed file, which takes one writer at a
// time, is never asked for a second. Lowering the lock below RESERVED
// commits the writing handle before the lock is given up. A compressed
// file's writing handle is closed then too, since another connection may
// want to write next and nothing would make an idle one let go; a plain
// file takes several writing handles, so its handle stays open, committed,
// for the next transaction, read or write.
//
// In WAL mode SQLite holds a shared lock all along and commits into the
// WAL; only a checkpoint writes the database file, under SQLite's
// checkpoint lock but beside readers of other pages. Those readers would
// read a compressed file while it is rewritten, so each read waits behind
// the checkpoint gate (LockFile), which a checkpoint holds from its first
// write until it gives up the WAL index lock it copies pages under (or its
// checkpoint lock), before any wait for readers; the file is
// committed when the checkpoint has copied its pages (SQLITE_FCNTL_CKPT_DONE)
// and after it cuts the file, before SQLite lets anyone rely on it, and a
// compressed file is marked for the readers (stamp_checkpoint). The
// WAL and its index are the default VFS's, beside the database as it keeps
// them, through a file of the default VFS opened on the same path.
#ifndef REVARO_SQLITE_DATABASE_FILE_H
#define REVARO_SQLITE_DATABASE_FILE_H

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "file_stamp.h"
#include "lock_file.h"
#include "revaro_handle.h"

namespace revaro::sqlite {

// Largest size of a database file until its handle tells its capacity.
constexpr sqlite3_int64 kLargestSize = INT64_MAX;

// Bytes of an SQLite database header.
constexpr int kHeaderBytes = 100;

// A new database of format 2 without block, codec or level parameters:
// zstd at level 1 in blocks of 16 KiB. SQLite rewrites its 4 KiB pages in
// place; at these a page's rewrite and a page's read cost less than at
// blocks of one page, and the database packs smaller
// (bench/defaults_bench.cc).
constexpr int32_t kFormat2Codec = REVARO_CODEC_ZSTD;
constexpr int32_t kFormat2Level = 1;
constexpr int32_t kFormat2BlockSize = 16384;

// What a connection asks of its database through URI parameters.
struct OpenOptions {
  bool compressed = true;      // a new database is stored compressed
  int32_t block_size = 4096;   // block size of a new compressed database
  int32_t cache_kb = 1024;     // block cache of each revaro handle
  bool checksums = true;       // a new compressed database's blocks carry checksums
  bool format2 = false;        // a new compressed database is of the second format
  int32_t codec = REVARO_CODEC_NATIVE;  // block codec of a new database of format 2
  int32_t level = 0;                    // the codec's level, 0 for its default
};

class DatabaseFile {
 public:
  DatabaseFile() = default;
  ~DatabaseFile();
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  // Opens (or, with SQLITE_OPEN_CREATE, creates) the database at path for
  // SQLite's xOpen; stores the flags granted in *out_flags when not null.
  // path stays SQLite's until the file closes; base is the default VFS,
  // which keeps the WAL index.
  int open(const char* path, int flags, const OpenOptions& options,
           sqlite3_vfs* base, int* out_flags);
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
  int shm_map(int region, int size, int extend, void volatile** memory);
  int shm_lock(int offset, int count, int flags);
  void shm_barrier();
  int shm_unmap(int remove);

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
  // Whether the file may have changed since the connection last looked,
  // under a lock; records what it sees for the next look.
  bool may_have_changed();
  // Makes the handle fit for reading under the locks held: in WAL mode
  // outside a checkpoint, waits behind the gate (which the caller lets go
  // with end_read) and drops a handle the file may have left behind.
  int begin_read();
  void end_read();
  // Prepares a write: in WAL mode below RESERVED (a checkpoint), takes the
  // gate first. Then opens the writing handle.
  int begin_write();
  // Commits a checkpoint's writes and lets the gate go.
  int end_checkpoint();
  bool wal() const { return shm_ != nullptr; }
  // Whether a committed writing handle may stay open with the lock given up.
  bool keeps_writer() const;

  std::string path_;
  const char* name_ = nullptr;
  sqlite3_vfs* base_ = nullptr;
  OpenOptions options_;
  bool read_only_ = false;
  // Largest size of the file: 2 GiB - 1, less for a compressed file of
  // small blocks; known once a handle is open.
  sqlite3_int64 largest_ = kLargestSize;
  bool classified_ = false;
  bool plain_ = false;
  // Commits are durable unless the connection set synchronous=OFF.
  bool durable_ = true;
  // Whether the writing handle was opened durable.
  bool handle_durable_ = true;
  LockFile locks_;
  RevaroHandle handle_;
  // The file as last seen under a lock.
  FileStamp seen_;
  // The database header and length as this connection's last commit left
  // them, while no handle is open and the file is provably unchanged since:
  // what SQLite reads at the start of a transaction, without an open.
  std::array<std::byte, kHeaderBytes> header_{};
  int64_t header_length_ = 0;
  bool header_known_ = false;
  // The library's journal beside the file; empty for a name too long to
  // give it simply.
  std::string journal_;
  // The file's modification time when this connection's checkpoint began.
  timespec checkpoint_before_{};
  // The default VFS's file on the same path that keeps the WAL index, from
  // SQLite's first use of it on.
  std::unique_ptr<unsigned char[]> shm_storage_;
  sqlite3_file* shm_ = nullptr;
};

}  // namespace revaro::sqlite

#endif
