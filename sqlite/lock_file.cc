#include "lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace revaro::sqlite {

namespace {

// The lock bytes of SQLite's file format, past any data the library stores.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;
// The checkpoint gate: the byte just past the shared range, which SQLite's
// own locking leaves alone.
constexpr off_t kGateByte = kSharedFirst + kSharedSize;

enum class Outcome { kDone, kBusy, kFailed };

// Sets (or with F_UNLCK clears) one range without waiting.
Outcome set_range(int fd, short type, off_t start, off_t length) {
  // The empty braces also zero l_pid, which the OFD lock commands require.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  while (fcntl(fd, F_OFD_SETLK, &range) != 0) {
    if (errno == EINTR) continue;
    // A conflicting lock may be reported with either of these two values.
    if (errno == EAGAIN || errno == EACCES) return Outcome::kBusy;
    return Outcome::kFailed;
  }
  return Outcome::kDone;
}

int result_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return SQLITE_OK;
    case Outcome::kBusy:
      return SQLITE_BUSY;
    case Outcome::kFailed:
      break;
  }
  return SQLITE_IOERR_LOCK;
}

}  // namespace

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

int LockFile::open(const char* path, bool writable, bool create,
                   bool* created) {
  *created = false;
  if (create && writable) {
    // O_EXCL lets only the call that really makes the file report it as created; EEXIST falls
    // through to a plain open.
    fd_ = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      *created = true;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  fd_ = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  return fd_ >= 0 ? 0 : errno;
}

int LockFile::lock(int level) {
  if (level_ >= level) return SQLITE_OK;
  if (level == SQLITE_LOCK_SHARED) {
    // The pending byte, held for reading while the shared range is taken,
    // keeps new readers out once a writer waits for the exclusive lock.
    Outcome gate = set_range(fd_, F_RDLCK, kPendingByte, 1);
    if (gate != Outcome::kDone) return result_of(gate);
    const Outcome shared = set_range(fd_, F_RDLCK, kSharedFirst, kSharedSize);
    // The gate is released before either result is looked at, so a refused shared lock does not
    // leave the pending byte held.
    gate = set_range(fd_, F_UNLCK, kPendingByte, 1);
    if (shared != Outcome::kDone) return result_of(shared);
    if (gate != Outcome::kDone) {
      set_range(fd_, F_UNLCK, kSharedFirst, kSharedSize);
      return SQLITE_IOERR_LOCK;
    }
    level_ = SQLITE_LOCK_SHARED;
    return SQLITE_OK;
  }
  if (level == SQLITE_LOCK_RESERVED) {
    const Outcome reserved = set_range(fd_, F_WRLCK, kReservedByte, 1);
    if (reserved != Outcome::kDone) return result_of(reserved);
    level_ = SQLITE_LOCK_RESERVED;
    return SQLITE_OK;
  }
  // EXCLUSIVE: announce the writer on the pending byte, then wait (through
  // SQLite's busy handler) for the readers to leave the shared range.
  if (level_ < SQLITE_LOCK_PENDING) {
    const Outcome pending = set_range(fd_, F_WRLCK, kPendingByte, 1);
    if (pending != Outcome::kDone) return result_of(pending);
    level_ = SQLITE_LOCK_PENDING;
  }
  const Outcome exclusive = set_range(fd_, F_WRLCK, kSharedFirst, kSharedSize);
  if (exclusive != Outcome::kDone) return result_of(exclusive);
  level_ = SQLITE_LOCK_EXCLUSIVE;
  return SQLITE_OK;
}

int LockFile::unlock(int level) {
  if (level_ <= level) return SQLITE_OK;
  if (level == SQLITE_LOCK_SHARED) {
    // The write lock is turned into a read lock before the pending byte is freed, so no other
    // writer can get in between. Below EXCLUSIVE the range is still read-locked and needs no
    // change.
    if (level_ == SQLITE_LOCK_EXCLUSIVE &&
        set_range(fd_, F_RDLCK, kSharedFirst, kSharedSize) != Outcome::kDone) {
      return SQLITE_IOERR_RDLOCK;
    }
    // Two bytes from the pending byte cover the reserved byte as well.
    if (set_range(fd_, F_UNLCK, kPendingByte, 2) != Outcome::kDone) {
      return SQLITE_IOERR_UNLOCK;
    }
    level_ = SQLITE_LOCK_SHARED;
    return SQLITE_OK;
  }
  if (set_range(fd_, F_UNLCK, kPendingByte, 2 + kSharedSize) !=
      Outcome::kDone) {
    return SQLITE_IOERR_UNLOCK;
  }
  level_ = SQLITE_LOCK_NONE;
  return SQLITE_OK;
}

int LockFile::set_gate(Gate gate) {
  if (gate == gate_) return SQLITE_OK;
  struct flock range {};
  range.l_type = gate == Gate::kOpen      ? F_UNLCK
                 : gate == Gate::kReading ? F_RDLCK
                                          : F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kGateByte;
  range.l_len = 1;
  while (fcntl(fd_, F_OFD_SETLKW, &range) != 0) {
    if (errno != EINTR) return SQLITE_IOERR_LOCK;
  }
  gate_ = gate;
  return SQLITE_OK;
}

int LockFile::check_reserved(int* reserved) const {
  *reserved = 0;
  // The probe below does not report locks held through its own descriptor, so this connection's
  // level has to answer first.
  if (level_ >= SQLITE_LOCK_RESERVED) {
    *reserved = 1;
    return SQLITE_OK;
  }
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kReservedByte;
  probe.l_len = 1;
  if (fcntl(fd_, F_OFD_GETLK, &probe) != 0) return SQLITE_IOERR_CHECKRESERVEDLOCK;
  *reserved = probe.l_type != F_UNLCK;
  return SQLITE_OK;
}

}  // namespace revaro::sqlite
