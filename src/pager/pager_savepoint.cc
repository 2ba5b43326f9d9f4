// Savepoints of one operation: its changes kept or put back as a whole.
#include <cstring>

#include "base/memory.h"
#include "pager/pager_file.h"

namespace revaro {

void copies_release(PAGER_FILE* file) {
  while (file->copies != nullptr) {
    PAGE_COPY* next = file->copies->next;
    mem_free(file->copies);
    file->copies = next;
  }
}

// Savepoints do not nest: a second begin fails until the first has ended.
int16_t pager_savepoint_begin(int16_t handle) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr || !file->paged || file->in_savepoint) return -1;
  file->in_savepoint = true;
  file->savepoint_length = file->length;
  return 0;
}

// Keeping the changes just drops the copies; a rollback first puts them back into the cached
// pages, then returns to the old length.
int16_t pager_savepoint_end(int16_t handle, bool rollback) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr || !file->in_savepoint) return -1;
  file->in_savepoint = false;
  int16_t result = 0;
  if (rollback) {
    ++file->changes;
    for (PAGE_COPY* c = file->copies; c != nullptr; c = c->next) {
      // The copy replaces the whole page, so nothing is read from the file.
      PAGE* page = page_get(file, c->number, true);
      if (page == nullptr) {
        result = -1;
        break;
      }
      std::memcpy(page->bytes, c->bytes, PAGER_PAGE_SIZE);
      // The file may already hold the newer bytes, as page_get writes dirty pages out to make
      // room.
      page->dirty = true;
    }
    if (result == 0) {
      file->length = file->savepoint_length;
      for (PAGE* p = file->newest; p != nullptr; p = p->older) {
        if (p->number < 0) continue;
        const int64_t start = static_cast<int64_t>(p->number) * PAGER_PAGE_SIZE;
        if (start >= file->length) {
          p->number = -1;
          p->dirty = false;
        } else if (file->length - start < PAGER_PAGE_SIZE) {
          const auto keep = static_cast<uint32_t>(file->length - start);
          // Clears what the operation appended, so it cannot reappear if the file grows again.
          // With the length 100 bytes into this page, keep is 100.
          std::memset(p->bytes + keep, 0, PAGER_PAGE_SIZE - keep);
        }
      }
    }
  }
  copies_release(file);
  return result;
}

}  // namespace revaro
