// Setting the length of a file of either device.
#include <cstring>

#include "pager/pager_file.h"

namespace revaro {

namespace {

// Forgets the pages wholly past length and clears the tail of the page
// holding it, so that nothing past the new end is written back.
void cut_pages(PAGER_FILE* file, int64_t length) {
  for (PAGE* p = file->newest; p != nullptr; p = p->older) {
    if (p->number < 0) continue;
    const int64_t start = static_cast<int64_t>(p->number) * PAGER_PAGE_SIZE;
    if (start >= length) {
      p->number = -1;
      p->dirty = false;
    } else if (length - start < PAGER_PAGE_SIZE) {
      const auto keep = static_cast<uint32_t>(length - start);
      std::memset(p->bytes + keep, 0, PAGER_PAGE_SIZE - keep);
    }
  }
}

}  // namespace

int16_t pager_truncate(int16_t handle, int32_t length) {
  return pager_truncate_wide(handle, length);
}

int16_t pager_truncate_wide(int16_t handle, int64_t length) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr || !file->writable || length < 0 ||
      length > PAGER_LENGTH_LIMIT) {
    return -1;
  }
  ++file->changes;
  if (pager_empty(file, false) != 0) return -1;
  // The committed bytes a cut removes are saved first, so that a rollback
  // gives them back along with the committed length.
  if (length < file->committed &&
      (pager_save(file, length, file->committed) != 0 ||
       pager_ready(file) != 0)) {
    return -1;
  }
  if (length >= file->committed && pager_ready(file) != 0) return -1;
  cut_pages(file, length);
  file->changed = true;
  if (file->fs->truncate(file->fd, length) != 0) return -1;
  file->length = length;
  return 0;
}

}  // namespace revaro
