// Saving old bytes in the journal before the file changes.
#include "pager/commit_counter.h"
#include "pager/pager_file.h"

namespace revaro {

// Widens the range to whole pages within the committed length and saves those the index does not
// mark yet. A page is read once only, since a second read could pick up bytes already overwritten.
int16_t pager_save(PAGER_FILE* file, int64_t start, int64_t end) {
  if (!file->journalled) return 0;
  if (end > file->committed) end = file->committed;
  if (start >= end) return 0;
  if (!file->journal.active &&
      journal_start(&file->journal, file->id, file->committed) != 0) {
    return -1;
  }
  const auto first = static_cast<uint32_t>(start / PAGER_PAGE_SIZE);
  const auto last = static_cast<uint32_t>((end - 1) / PAGER_PAGE_SIZE);
  for (uint32_t page = first; page <= last; ++page) {
    if (saved_has(&file->saved, page)) continue;
    const int64_t at = static_cast<int64_t>(page) * PAGER_PAGE_SIZE;
    int64_t count = file->committed - at;
    if (count > PAGER_PAGE_SIZE) count = PAGER_PAGE_SIZE;
    // The old bytes go straight into the journal's buffer.
    const auto n = static_cast<uint32_t>(count);
    uint8_t* place = journal_reserve(&file->journal, n);
    if (place == nullptr) return -1;
    if (file->fs->read_at(file->fd, place, n, at) != count) return -1;
    journal_seal(&file->journal, at, n);
    // Marked last, so a page whose read failed is not taken for saved.
    if (!saved_mark(&file->saved, page)) return -1;
  }
  return 0;
}

int16_t pager_empty(PAGER_FILE* file, bool durable) {
  if (!file->emptying) return 0;
  if (change_begin(file) != 0) return -1;
  if (file->fs->truncate(file->fd, 0) != 0) return -1;
  if (durable && file->fs->sync(file->fd) != 0) return -1;
  file->emptying = false;
  return 0;
}

int16_t pager_ready(PAGER_FILE* file) {
  // The journal that follows starts at length 0: a crash from here to the
  // commit leaves the file empty.
  if (change_begin(file) != 0) return -1;
  const bool named =
      pager_empty(file, false) == 0 &&
      (!file->journalled || file->journal.active ||
       journal_start(&file->journal, file->id, file->committed) == 0);
  // From the journal's header on, readers read the commit through it.
  change_announced(file);
  if (!named) return -1;
  if (!file->journalled) return 0;
  return journal_push(&file->journal, file->durable);
}

}  // namespace revaro
