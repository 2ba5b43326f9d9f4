// Looking for a journal a crash left, without touching it.
#include "base/memory.h"
#include "pager/pager_file.h"
#include "platform/file_lock.h"

namespace revaro {

int16_t pager_hot_journal(const char* path) {
  const STORE_FS* fs = store_fs();
  char* name = journal_name(path);
  if (name == nullptr) return PAGER_HOT_NO_MEMORY;
  int16_t result = fs->exists(name);
  if (result == 1) {
    // Stands unless the checks below settle it, as when path cannot be opened or identified.
    result = PAGER_HOT_UNKNOWN;
    const int32_t fd = fs->open(path, MODE_OPEN_READ, 0);
    FILE_ID id;
    if (fd >= 0 && fs->identity(fd, &id) == 0) {
      const int16_t live =
          fs->lock_taken(fd, PAGER_LOCK_JOURNAL, LOCK_EXCLUSIVE);
      // A live owner holds this lock, so its journal is in use, not left by a crash; only with the
      // lock free is the header read.
      if (live == 1) result = 0;
      if (live == 0) result = journal_pending(fs, name, id);
    }
    if (fd >= 0) fs->close(fd);
  }
  mem_free(name);
  return result;
}

}  // namespace revaro
