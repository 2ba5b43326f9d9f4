// Seek, tell, read and write of both pager devices.
#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "pager/pager_file.h"

namespace revaro {

namespace {

// Keeps the bytes of page as they are before the savepoint's first change
// of them; false when no copy could be made.
bool keep_copy(PAGER_FILE* file, PAGE* page) {
  for (PAGE_COPY* c = file->copies; c != nullptr; c = c->next) {
    if (c->number == page->number) return true;
  }
  auto* copy = static_cast<PAGE_COPY*>(mem_alloc(sizeof(PAGE_COPY)));
  if (copy == nullptr) return false;
  copy->number = page->number;
  std::memcpy(copy->bytes, page->bytes, PAGER_PAGE_SIZE);
  copy->next = file->copies;
  file->copies = copy;
  return true;
}

// How many of the pages that [start, end) meets are held, and how many it
// meets.
struct PAGES_MET {
  int32_t held;
  int32_t met;
};

PAGES_MET pages_met(const PAGER_FILE* file, int64_t start, int64_t end) {
  const auto first = static_cast<int32_t>(start / PAGER_PAGE_SIZE);
  const auto last = static_cast<int32_t>((end - 1) / PAGER_PAGE_SIZE);
  PAGES_MET m = {0, last - first + 1};
  for (const PAGE* p = file->newest; p != nullptr; p = p->older) {
    if (p->number >= first && p->number <= last) ++m.held;
  }
  return m;
}

// A read of a block's bytes, long enough not to be one of the store's own
// words or nodes.
constexpr uint16_t PAGER_BLOCK_READ = PAGER_PAGE_SIZE / 4;

// Whether a read of count bytes at at goes past the pages: it costs one
// call and no copy that way, where the pages would take one call per page
// they lack. Reads within one page, or that the held pages serve, keep
// going through the pages, where the next read finds them.
bool past_pages(const PAGER_FILE* file, int64_t at, uint16_t count) {
  if (count < PAGER_BLOCK_READ) return false;
  const PAGES_MET m = pages_met(file, at, at + count);
  if (m.held == m.met) return false;
  return count >= PAGER_PAGE_SIZE || (m.held == 0 && m.met > 1);
}

// Copies over out, which holds the file's bytes [at, at + n), the bytes of
// the pages that meet them: every held page, or only the changed ones.
void lay_pages(const PAGER_FILE* file, uint8_t* out, int64_t at, int64_t n,
               bool changed_only) {
  for (const PAGE* p = file->newest; p != nullptr; p = p->older) {
    if (p->number < 0 || (changed_only && !p->dirty)) continue;
    const int64_t start = static_cast<int64_t>(p->number) * PAGER_PAGE_SIZE;
    const int64_t from = std::max(start, at);
    const int64_t to = std::min(start + PAGER_PAGE_SIZE, at + n);
    if (from < to) {
      std::memcpy(out + (from - at), p->bytes + (from - start),
                  static_cast<size_t>(to - from));
    }
  }
}

// The file's bytes [at, at + count) as the handle reads them: none while a
// re-created file still holds its old ones, the followed commit for a
// reader. The count read, or -1.
int32_t file_bytes(PAGER_FILE* file, uint8_t* out, uint16_t count,
                   int64_t at) {
  // While no transaction runs the file holds the followed commit.
  if (file->view != nullptr && file->view->live) {
    return view_read(file, out, count, at);
  }
  return file->emptying ? 0 : file->fs->read_at(file->fd, out, count, at);
}

// Reads [at, at + count) below the handle's length in one call straight
// into out, as the pages would give it: the file's bytes (zeros where it
// ends early) with every held page laid over them. 0, or -1.
int16_t read_past_pages(PAGER_FILE* file, uint8_t* out, uint16_t count,
                        int64_t at) {
  const int32_t got = file_bytes(file, out, count, at);
  if (got < 0) return -1;
  std::memset(out + got, 0, static_cast<size_t>(count - got));
  lay_pages(file, out, at, count, false);
  return 0;
}

uint16_t paged_read(PAGER_FILE* file, uint8_t* out, uint16_t count) {
  if (file->position >= file->length) return 0;
  int64_t left = file->length - file->position;
  if (left > count) left = count;
  const auto total = static_cast<uint16_t>(left);
  if (past_pages(file, file->position, total)) {
    if (read_past_pages(file, out, total, file->position) != 0) {
      return DEVICE_IO_FAILED;
    }
    file->position += total;
    return total;
  }
  uint16_t done = 0;
  while (done < total) {
    const int64_t at = file->position + done;
    const auto number = static_cast<int32_t>(at / PAGER_PAGE_SIZE);
    const auto within = static_cast<uint32_t>(at % PAGER_PAGE_SIZE);
    uint32_t n = PAGER_PAGE_SIZE - within;
    if (n > static_cast<uint32_t>(total - done)) n = total - done;
    PAGE* page = page_get(file, number, false);
    if (page == nullptr) return DEVICE_IO_FAILED;
    std::memcpy(out + done, page->bytes + within, n);
    done = static_cast<uint16_t>(done + n);
  }
  file->position += total;
  return total;
}

uint16_t paged_write(PAGER_FILE* file, const uint8_t* in, uint16_t count) {
  if (file->paged && file->position > file->length + file->gap_limit)
    return DEVICE_IO_FAILED;
  uint16_t done = 0;
  while (done < count) {
    const int64_t at = file->position + done;
    const auto number = static_cast<int32_t>(at / PAGER_PAGE_SIZE);
    const int64_t page_start = static_cast<int64_t>(number) * PAGER_PAGE_SIZE;
    const auto within = static_cast<uint32_t>(at - page_start);
    uint32_t n = PAGER_PAGE_SIZE - within;
    if (n > static_cast<uint32_t>(count - done)) n = count - done;
    const bool kept = file->in_savepoint && page_start < file->savepoint_length;
    const bool whole = !kept && (page_start >= file->length ||
                                 (within == 0 && n == PAGER_PAGE_SIZE));
    PAGE* page = page_get(file, number, whole);
    if (page == nullptr) return DEVICE_IO_FAILED;
    if (kept && !keep_copy(file, page)) return DEVICE_IO_FAILED;
    std::memcpy(page->bytes + within, in + done, n);
    page->dirty = true;
    file->changed = true;
    done = static_cast<uint16_t>(done + n);
    if (at + n > file->length) file->length = at + n;
  }
  file->position += count;
  return count;
}

// Whether a write to [start, end) of a JOURNAL_DEVICE handle must wait in
// the pages: it meets a page waiting there, or old bytes not saved yet.
bool held_back(PAGER_FILE* file, int64_t start, int64_t end) {
  const auto first = static_cast<int32_t>(start / PAGER_PAGE_SIZE);
  const auto last = static_cast<int32_t>((end - 1) / PAGER_PAGE_SIZE);
  for (PAGE* p = file->newest; p != nullptr; p = p->older) {
    if (p->dirty && p->number >= first && p->number <= last) return true;
  }
  if (!file->journalled) return false;
  if (end > file->committed) end = file->committed;
  if (start >= end) return false;
  const auto stop = static_cast<uint32_t>((end - 1) / PAGER_PAGE_SIZE);
  for (auto page = static_cast<uint32_t>(first); page <= stop; ++page) {
    if (!saved_has(&file->saved, page)) return true;
  }
  return false;
}

// A JOURNAL_DEVICE write: straight to the file when nothing needs saving
// first, else into the pages, which go out together later.
uint16_t straight_write(PAGER_FILE* file, const uint8_t* in, uint16_t count) {
  const int64_t end = file->position + count;
  if (held_back(file, file->position, end)) return paged_write(file, in, count);
  if (pager_ready(file) != 0) return DEVICE_IO_FAILED;
  file->changed = true;
  if (file->fs->write_at(file->fd, in, count, file->position) != count) {
    return DEVICE_IO_FAILED;
  }
  file->position = end;
  if (end > file->length) file->length = end;
  return count;
}

// Whether a page of the handle waits to go out.
bool pages_waiting(const PAGER_FILE* file) {
  for (const PAGE* p = file->newest; p != nullptr; p = p->older) {
    if (p->dirty) return true;
  }
  return false;
}

// A JOURNAL_DEVICE read: from the file (none while a re-created file still
// holds its old bytes), with the pages waiting to go out laid over it.
uint16_t straight_read(PAGER_FILE* file, uint8_t* out, uint16_t count) {
  const int64_t at = file->position;
  const int32_t got = file_bytes(file, out, count, at);
  if (got < 0) return DEVICE_IO_FAILED;
  int64_t n = got;
  if (pages_waiting(file) && file->length > at + n) {
    n = std::min<int64_t>(count, file->length - at);
    std::memset(out + got, 0, static_cast<size_t>(n - got));
  }
  lay_pages(file, out, at, n, true);
  file->position += n;
  return static_cast<uint16_t>(n);
}

// The file system's read of two parts back to back at offset, in one call
// when it has one; the total read, or -1.
int32_t read_parts(const PAGER_FILE* file, void* first, uint16_t first_count,
                   void* second, uint16_t second_count, int64_t offset) {
  const STORE_FS* fs = file->fs;
  if (fs->read_two != nullptr) {
    return fs->read_two(file->fd, first, first_count, second, second_count,
                        offset);
  }
  const int32_t got = fs->read_at(file->fd, first, first_count, offset);
  if (got != first_count) return got;
  const int32_t more =
      fs->read_at(file->fd, second, second_count, offset + first_count);
  return more < 0 ? -1 : got + more;
}

// The same for writes; the total, or -1.
int32_t write_parts(const PAGER_FILE* file, const void* first,
                    uint16_t first_count, const void* second,
                    uint16_t second_count, int64_t offset) {
  const STORE_FS* fs = file->fs;
  if (fs->write_two != nullptr) {
    return fs->write_two(file->fd, first, first_count, second, second_count,
                         offset);
  }
  if (fs->write_at(file->fd, first, first_count, offset) != first_count) {
    return -1;
  }
  if (fs->write_at(file->fd, second, second_count, offset + first_count) !=
      second_count) {
    return -1;
  }
  return first_count + second_count;
}

}  // namespace

int32_t journal_read_two(int16_t handle, void* first, uint16_t first_count,
                         void* second, uint16_t second_count) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr) return -1;
  if (file->paged || pages_waiting(file) || file->emptying ||
      (file->view != nullptr && file->view->live)) {
    // Each part as a read of its own gives it, pages laid over.
    const uint16_t got = pager_read(handle, first, first_count);
    if (got != first_count) return got == DEVICE_IO_FAILED ? -1 : got;
    const uint16_t more = pager_read(handle, second, second_count);
    return more == DEVICE_IO_FAILED ? -1 : first_count + more;
  }
  const int32_t got = read_parts(file, first, first_count, second,
                                 second_count, file->position);
  if (got < 0) return -1;
  file->position += got;
  return got;
}

int32_t journal_write_two(int16_t handle, const void* first,
                          uint16_t first_count, const void* second,
                          uint16_t second_count) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr || !file->writable) return -1;
  const int64_t end = file->position + first_count + second_count;
  if (end > PAGER_LENGTH_LIMIT) return -1;
  if (file->paged || held_back(file, file->position, end)) {
    if (pager_write(handle, first, first_count) != first_count) return -1;
    if (pager_write(handle, second, second_count) != second_count) return -1;
    return first_count + second_count;
  }
  ++file->changes;
  if (pager_ready(file) != 0) return -1;
  file->changed = true;
  if (write_parts(file, first, first_count, second, second_count,
                  file->position) != first_count + second_count) {
    return -1;
  }
  file->position = end;
  if (end > file->length) file->length = end;
  return first_count + second_count;
}

void pager_set_gap_limit(int16_t handle, int64_t bytes) {
  PAGER_FILE* file = pager_record(handle);
  if (file != nullptr && file->paged) file->gap_limit = bytes;
}

int64_t pager_seek_wide(int16_t handle, int64_t offset, int16_t origin) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr) return -1;
  int64_t base = 0;
  if (origin == DEVICE_SEEK_CUR) {
    base = file->position;
  } else if (origin == DEVICE_SEEK_END) {
    if (!file->paged && !file->emptying && file->view == nullptr) {
      // Other handles may have written the file; pages may wait past it.
      const int64_t size = file->fs->size(file->fd);
      if (size < 0) return -1;
      if (size > file->length) file->length = size;
    }
    base = file->length;
  } else if (origin != DEVICE_SEEK_SET) {
    return -1;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
      target > PAGER_LENGTH_LIMIT) {
    return -1;
  }
  file->position = target;
  return target;
}

int32_t pager_seek(int16_t handle, int32_t offset, int16_t origin) {
  // A target the narrow seek cannot give leaves the position where it was.
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr) return -1;
  const int64_t before = file->position;
  const int64_t target = pager_seek_wide(handle, offset, origin);
  if (target <= INT32_MAX) return static_cast<int32_t>(target);
  file->position = before;
  return -1;
}

int32_t pager_tell(int16_t handle) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr || file->position > INT32_MAX) return -1;
  return static_cast<int32_t>(file->position);
}

uint16_t pager_read(int16_t handle, void* buffer, uint16_t count) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr) return DEVICE_IO_FAILED;
  auto* out = static_cast<uint8_t*>(buffer);
  return file->paged ? paged_read(file, out, count)
                     : straight_read(file, out, count);
}

uint16_t pager_write(int16_t handle, const void* buffer, uint16_t count) {
  PAGER_FILE* file = pager_record(handle);
  if (file == nullptr || !file->writable) return DEVICE_IO_FAILED;
  if (count == 0) return 0;
  if (count > PAGER_LENGTH_LIMIT - file->position) return DEVICE_IO_FAILED;
  const auto* in = static_cast<const uint8_t*>(buffer);
  ++file->changes;
  return file->paged ? paged_write(file, in, count)
                     : straight_write(file, in, count);
}

}  // namespace revaro
