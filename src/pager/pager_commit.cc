// The commit: every change written (and synced when durable), then the
// journal removed in one step.
#include "pager/pager_file.h"

namespace revaro {

int16_t pager_flush(int16_t handle) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr) return -1;
  if (!file->changed) return 0;
  const STORE_FS* fs = file->fs;
  if (file->paged) {
    if (pages_write_all(file) != 0) return -1;
    // A savepoint put back may have left written bytes past the end.
    const int64_t size = fs->size(file->fd);
    if (size < 0) return -1;
    if (size > file->length && fs->truncate(file->fd, file->length) != 0) {
      return -1;
    }
  }
  if (file->durable && fs->sync(file->fd) != 0) return -1;
  if (journal_finish(&file->journal, file->durable) != 0) return -1;
  saved_clear(&file->saved);
  file->changed = false;
  if (file->paged) {
    file->committed = file->length;
  } else {
    const int64_t size = fs->size(file->fd);
    if (size < 0) return -1;
    file->committed = size;
  }
  return 0;
}

}  // namespace revaro
