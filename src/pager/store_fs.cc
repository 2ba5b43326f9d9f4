#include "pager/store_fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "base/device.h"
#include "platform/file_lock.h"
#include "platform/positioned_io.h"

namespace revaro {

namespace {

int32_t system_open(const char* path, uint16_t mode, uint16_t permission) {
  return plain_open(path, mode, permission);
}

int16_t system_close(int32_t fd) {
  return plain_close(static_cast<int16_t>(fd));
}

int16_t system_exists(const char* path) {
  struct stat st;
  if (::stat(path, &st) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int16_t system_stamp(int32_t fd, int64_t out[4]) {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  out[0] = nanoseconds(now);
  out[1] = static_cast<int64_t>(st.st_size);
  out[2] = nanoseconds(st.st_mtim);
  out[3] = nanoseconds(st.st_ctim);
  return 0;
}

const STORE_FS* g_fs = &SYSTEM_STORE_FS;

}  // namespace

const STORE_FS SYSTEM_STORE_FS = {
    system_open,   system_close,          direct_length,
    file_read_at,  file_write_at,         direct_truncate,
    direct_sync,   direct_sync_directory, direct_remove,
    system_exists, direct_identity,       file_lock,
    file_lock_taken, file_read_two,       file_write_two,
    file_lock_wait,  system_stamp};

const STORE_FS* store_fs() { return g_fs; }

void set_store_fs(const STORE_FS* fs) {
  g_fs = fs != nullptr ? fs : &SYSTEM_STORE_FS;
}

}  // namespace revaro
