/*
 * Turns each request into a one-byte record for fcntl's open file description locks, then tries
 * it, waits for it or only asks about it. The calls keep no state: the system holds the locks with
 * the open file.
 */
#include "platform/file_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/failure_cause.h"
#include "platform/retrying.h"

namespace revaro {

namespace {

short lock_type(int16_t kind) {
  if (kind == LOCK_SHARED) return F_RDLCK;
  if (kind == LOCK_EXCLUSIVE) return F_WRLCK;
  return F_UNLCK;
}

struct flock one_byte(int64_t offset, int16_t kind) {
  struct flock lock = {};
  lock.l_type = lock_type(kind);
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // A length of 0 would lock from offset to the end of the file, taking in the neighbouring lock
  // bytes.
  lock.l_len = 1;
  lock.l_pid = 0;  // required by open file description locks
  return lock;
}

}  // namespace

int16_t file_lock(int32_t fd, int64_t offset, int16_t kind) {
  struct flock lock = one_byte(offset, kind);
  const int r = retrying([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
  // A conflict is the caller's to tell; any other failure is noted.
  if (r != 0 && errno != EAGAIN && errno != EACCES) cause_note_errno();
  return r == 0 ? 0 : -1;
}

int16_t file_lock_wait(int32_t fd, int64_t offset, int16_t kind) {
  struct flock lock = one_byte(offset, kind);
  const int r = retrying([&] { return ::fcntl(fd, F_OFD_SETLKW, &lock); });
  if (r != 0) cause_note_errno();
  return r == 0 ? 0 : -1;
}

int16_t file_lock_taken(int32_t fd, int64_t offset, int16_t kind) {
  struct flock lock = one_byte(offset, kind);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    cause_note_errno();
    return -1;
  }
  // The query rewrites lock: F_UNLCK when nothing conflicts, else the lock in the way, so asking
  // for exclusive against a shared holder gives 1.
  return lock.l_type == F_UNLCK ? 0 : 1;
}

}  // namespace revaro
