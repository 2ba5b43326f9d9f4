/*
 * Binds the pager's file calls to the system's functions and holds the table in use. A handle
 * copies the pointer when it opens, so a replacement affects later opens only.
 */
#include "pager/store_fs.h"

#include <sys/stat.h>

#include <cerrno>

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
  // Only ENOENT proves absence; other errors give -1, which makes an open fail rather than
  // overlook a journal.
  return errno == ENOENT ? 0 : -1;
}

const STORE_FS* g_fs = &SYSTEM_STORE_FS;

}  // namespace

// The entries follow the member order of STORE_FS; swapping two of the same signature would still
// compile.
const STORE_FS SYSTEM_STORE_FS = {
    system_open,   system_close,          direct_length,
    file_read_at,  file_write_at,         direct_truncate,
    direct_sync,   direct_sync_directory, direct_remove,
    system_exists, direct_identity,       file_lock,
    file_lock_taken, file_read_two,       file_write_two};

const STORE_FS* store_fs() { return g_fs; }

void set_store_fs(const STORE_FS* fs) {
  g_fs = fs != nullptr ? fs : &SYSTEM_STORE_FS;
}

}  // namespace revaro
