// Reads that another thread may make beside a handle: the descriptor and
// the range it may read, and how a reader learns that they went stale.
#include "pager/pager_file.h"
#include "platform/positioned_io.h"

namespace revaro {

uint64_t pager_changes(int16_t handle) {
  const PAGER_FILE* file = pager_record(handle);
  return file == nullptr ? 0 : file->changes;
}

int32_t pager_shared_fd(int16_t handle, int64_t start, int64_t end) {
  const PAGER_FILE* file = pager_record(handle);
  if (file == nullptr || file->fd < 0 || file->fs != &SYSTEM_STORE_FS ||
      file->emptying) {
    return -1;
  }
  // A reader's file holds the commit it follows only while no transaction
  // changes it.
  if (file->view != nullptr && file->view->live) return -1;
  if (start < 0 || end <= start || end > file->length) return -1;
  for (const PAGE* p = file->newest; p != nullptr; p = p->older) {
    if (p->number < 0 || !p->dirty) continue;
    const int64_t page_start = static_cast<int64_t>(p->number) * PAGER_PAGE_SIZE;
    if (page_start < end && page_start + PAGER_PAGE_SIZE > start) return -1;
  }
  return file->fd;
}

int32_t pager_read_alone(int32_t fd, void* buffer, uint32_t count,
                         int64_t offset) {
  return file_read_at(fd, buffer, count, offset);
}

}  // namespace revaro
