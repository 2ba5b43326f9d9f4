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

  int level() const { return level_; }
  // The descriptor the locks are held through.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int level_ = 0;
};

}  // namespace revaro::sqlite

#endif
