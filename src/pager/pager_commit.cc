// The commit: every change written (and synced when durable), then the
// journal invalidated in one step.
#include "pager/commit_counter.h"
#include "pager/pager_file.h"

namespace revaro {

int16_t pager_flush(int16_t handle) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr) return -1;
  // A re-created file left unwritten commits as empty.
  if (!file->changed) {
    if (!file->emptying) return 0;
    const int16_t emptied = pager_empty(file, file->durable);
    if (emptied == 0 && change_gate(file) != 0) return -1;
    change_end(file, emptied == 0);
    return emptied;
  }
  const STORE_FS* fs = file->fs;
  if (pages_write_all(file) != 0) return -1;
  if (!file->paged) pages_forget(file, false);  // nothing stale is kept
  if (file->paged) {
    // A savepoint put back may have left written bytes past the end.
    const int64_t size = fs->size(file->fd);
    if (size < 0) return -1;
    if (size > file->length && fs->truncate(file->fd, file->length) != 0) {
      return -1;
    }
  }
  int64_t committed = file->length;
  if (!file->paged) {
    // Other handles may have written the file too.
    committed = fs->size(file->fd);
    if (committed < 0) return -1;
  }
  if (file->durable && fs->sync(file->fd) != 0) return -1;
  // Another handle's journal holds old bytes of what this commit may have
  // just written: its roll-back after a crash must not undo this commit.
  // Readers that find the count odd and the journal void wait from here
  // until the count is even.
  if (change_gate(file) != 0) return -1;
  if (!file->journalled &&
      journal_void(fs, file->journal.path, file->id, file->durable) != 0) {
    change_end(file, false);
    return -1;
  }
  // The commit point: nothing can fail after it.
  const int16_t finished = journal_finish(&file->journal, file->durable);
  change_end(file, finished == 0);
  if (finished != 0) return -1;
  saved_clear(&file->saved);
  file->changed = false;
  file->committed = committed;
  return 0;
}

}  // namespace revaro
