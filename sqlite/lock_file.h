// SQLite's five lock levels kept as byte-range locks on the database file,
// at the same bytes and in the same order as SQLite's own unix VFS takes
// them, so that every process that follows that protocol sees the locks.
//
// The locks belong to an open file description of their own (Linux OFD
// locks), not to the process: closing another descriptor of the same file
// (as revaro does whenever a handle is closed) leaves them in place, and two
// connections in one process exclude each other as two processes do.
#ifndef REVARO_SQLITE_LOCK_FILE_H
#define REVARO_SQLITE_LOCK_FILE_H

namespace revaro::sqlite {

// How a connection holds the checkpoint gate.
enum class Gate { kOpen, kReading, kWriting };

class LockFile {
 public:
  LockFile() = default;
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens path for locking, read-write when writable; creates it (mode 0644
  // less the umask) when create is set and it does not exist, and says so in
  // *created. Returns an errno value, 0 on success.
  int open(const char* path, bool writable, bool create, bool* created);

  // Raises the lock to level (SQLITE_LOCK_SHARED, _RESERVED or _EXCLUSIVE,
  // passing through PENDING as SQLite expects); SQLITE_BUSY when another
  // holder is in the way, SQLITE_IOERR_LOCK when the system fails.
  int lock(int level);

  // Lowers the lock to level (SQLITE_LOCK_SHARED or _NONE).
  int unlock(int level);

  // Whether any connection holds RESERVED or more.
  int check_reserved(int* reserved) const;

  // The checkpoint gate, a lock of the VFS's own past SQLite's bytes: a
  // connection holds it shared while it reads a database in WAL mode, and
  // exclusively while a checkpoint writes the file, from its first write
  // until the file is committed. Both wait as long as it takes; the
  // holders never wait for anything while they hold it. SQLITE_OK, or
  // SQLITE_IOERR_LOCK when the system fails.
  int set_gate(Gate gate);
  Gate gate() const { return gate_; }

  int level() const { return level_; }
  // The descriptor the locks are held through.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int level_ = 0;
  Gate gate_ = Gate::kOpen;
};

}  // namespace revaro::sqlite

#endif
