// The lock of one open file: shared by the transfers on it, held alone
// while its handles open, close or move. One waiting to hold it alone
// keeps new sharers out, so that a stream of reads cannot hold off an open
// for writing or a rename for ever. Not recursive: a thread takes it once.
#ifndef REVARO_MOUNT_FILE_LOCK_H
#define REVARO_MOUNT_FILE_LOCK_H

#include <pthread.h>

namespace revaro::mount {

class FileLock {
 public:
  FileLock();
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Held alone (for std::unique_lock).
  void lock();
  void unlock();
  // Shared (for std::shared_lock).
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

}  // namespace revaro::mount

#endif
