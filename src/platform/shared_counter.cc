#include "platform/shared_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/retrying.h"

namespace revaro {

namespace {

// How often an open starts again because the file it found was being
// removed by its last user.
constexpr int REMOVED_TRIES = 8;

struct flock first_byte(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  lock.l_pid = 0;  // required by open file description locks
  return lock;
}

// Opens path as a counter file: read-write when allowed, else read-only;
// never through a link nor waiting on a FIFO. The descriptor, or -1.
int open_counter(const char* path, bool create, bool* writable) {
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = retrying([&] {
    return ::open(path, flags | O_RDWR | (create ? O_CREAT : 0), 0666);
  });
  *writable = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = retrying([&] { return ::open(path, flags | O_RDONLY); });
  }
  return fd;
}

// Whether the file of st is still the one path names (not removed since).
bool still_named(const char* path, const struct stat& st) {
  struct stat named;
  if (::lstat(path, &named) != 0) return false;
  return st.st_nlink > 0 && named.st_dev == st.st_dev &&
         named.st_ino == st.st_ino;
}

std::atomic_ref<uint64_t> word_of(const SHARED_COUNTER* counter) {
  return std::atomic_ref<uint64_t>(*counter->word);
}

}  // namespace

int16_t shared_counter_open(const char* path, bool create,
                            SHARED_COUNTER* counter) {
  *counter = SHARED_COUNTER_NONE;
  for (int attempt = 0; attempt < REMOVED_TRIES; ++attempt) {
    bool writable = false;
    const int fd = open_counter(path, create, &writable);
    if (fd < 0) return -1;
    struct flock lock = first_byte(F_RDLCK);
    struct stat st;
    if (retrying([&] { return ::fcntl(fd, F_OFD_SETLKW, &lock); }) != 0 ||
        ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    if (!still_named(path, st)) {
      ::close(fd);
      continue;
    }
    // A new file is made whole here; one shorter than that and not ours to
    // grow would fault on its first load.
    if (st.st_size < static_cast<off_t>(SHARED_COUNTER_SIZE) &&
        (!writable || ::ftruncate(fd, SHARED_COUNTER_SIZE) != 0)) {
      ::close(fd);
      return -1;
    }
    void* map = ::mmap(nullptr, SHARED_COUNTER_SIZE,
                       PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED,
                       fd, 0);
    if (map == MAP_FAILED) {
      ::close(fd);
      return -1;
    }
    counter->fd = fd;
    counter->word = static_cast<uint64_t*>(map);
    counter->writable = writable;
    return 0;
  }
  return -1;
}

void shared_counter_close(const char* path, SHARED_COUNTER* counter) {
  if (counter->word == nullptr) return;
  ::munmap(counter->word, SHARED_COUNTER_SIZE);
  // The lock taken alone means no other user: the name goes while it is
  // held, and an open that finds the file meanwhile starts again.
  struct flock lock = first_byte(F_WRLCK);
  struct stat st;
  if (::fcntl(counter->fd, F_OFD_SETLK, &lock) == 0 &&
      ::fstat(counter->fd, &st) == 0 && still_named(path, st)) {
    ::unlink(path);
  }
  ::close(counter->fd);
  *counter = SHARED_COUNTER_NONE;
}

uint64_t shared_counter_load(const SHARED_COUNTER* counter) {
  std::atomic_thread_fence(std::memory_order_acquire);
  return word_of(counter).load(std::memory_order_acquire);
}

void shared_counter_add(SHARED_COUNTER* counter, uint64_t n) {
  if (!counter->writable) return;
  word_of(counter).fetch_add(n, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace revaro
