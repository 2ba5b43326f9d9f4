/*
 * Wraps a pthread read-write lock in the method names the standard lock guards call.
 */
#include "file_lock.h"

#include <cstdlib>

namespace revaro::mount {

FileLock::FileLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  // The nonrecursive kind is what makes writers go first; a thread sharing twice could deadlock
  // behind a waiting writer.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (pthread_rwlock_init(&lock_, &attributes) != 0) std::abort();
  pthread_rwlockattr_destroy(&attributes);
}

FileLock::~FileLock() { pthread_rwlock_destroy(&lock_); }

void FileLock::lock() { pthread_rwlock_wrlock(&lock_); }

void FileLock::unlock() { pthread_rwlock_unlock(&lock_); }

void FileLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }

void FileLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

}  // namespace revaro::mount
