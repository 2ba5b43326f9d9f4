// The pages of a PAGER_DEVICE handle: lookup, fill, write-out and the
// least recently used page reused first.
#include <cstring>

#include "base/memory.h"
#include "pager/pager_file.h"

namespace revaro {

namespace {

void unlink_page(PAGER_FILE* file, PAGE* page) {
  if (page->newer != nullptr) page->newer->older = page->older;
  else file->newest = page->older;
  if (page->older != nullptr) page->older->newer = page->newer;
  else file->oldest = page->newer;
  page->older = page->newer = nullptr;
}

void push_newest(PAGER_FILE* file, PAGE* page) {
  page->older = file->newest;
  page->newer = nullptr;
  if (file->newest != nullptr) file->newest->newer = page;
  file->newest = page;
  if (file->oldest == nullptr) file->oldest = page;
}

// A page to hold another number: a new one while there is room, else the
// least recently used, written out first when dirty. Null on failure.
PAGE* free_page(PAGER_FILE* file) {
  if (file->oldest != nullptr && file->oldest->number < 0) return file->oldest;
  if (file->page_count < PAGER_PAGES) {
    auto* page = static_cast<PAGE*>(mem_alloc(sizeof(PAGE)));
    if (page == nullptr) return nullptr;
    page->number = -1;
    page->dirty = false;
    push_newest(file, page);
    ++file->page_count;
    return page;
  }
  // Every dirty page goes out together, so their old bytes reach the
  // journal in a few writes.
  PAGE* victim = file->oldest;
  if (victim->dirty) {
    if (pages_write_all(file) != 0) return nullptr;
    if (!file->paged) pages_forget(file, false);
  }
  victim->number = -1;
  return victim;
}

// Fills page from the file: bytes past the end of what the handle holds
// are zero. 0, or -1.
int16_t fill(PAGER_FILE* file, PAGE* page) {
  const int64_t start = static_cast<int64_t>(page->number) * PAGER_PAGE_SIZE;
  // A plain file may have grown through another handle.
  int64_t want = file->paged ? file->length - start : PAGER_PAGE_SIZE;
  if (want > PAGER_PAGE_SIZE) want = PAGER_PAGE_SIZE;
  int32_t got = 0;
  if (file->view != nullptr) {
    got = want > 0 ? view_read(file, page->bytes,
                               static_cast<uint32_t>(want), start)
                   : 0;
    if (got < 0) return -1;
  } else if (want > 0 && !file->emptying) {
    // A re-created file's old bytes are not the handle's.
    got = file->fs->read_at(file->fd, page->bytes,
                            static_cast<uint32_t>(want), start);
    if (got < 0) return -1;
    if (!file->paged && start + got > file->length) file->length = start + got;
  }
  std::memset(page->bytes + got, 0, PAGER_PAGE_SIZE - got);
  return 0;
}

}  // namespace

PAGE* page_get(PAGER_FILE* file, int32_t number, bool whole) {
  PAGE* page = file->newest;
  while (page != nullptr && page->number != number) page = page->older;
  if (page != nullptr) {
    if (page != file->newest) {
      unlink_page(file, page);
      push_newest(file, page);
    }
    return page;
  }
  page = free_page(file);
  if (page == nullptr) return nullptr;
  page->number = number;
  page->dirty = false;
  if (whole) {
    std::memset(page->bytes, 0, PAGER_PAGE_SIZE);
  } else if (fill(file, page) != 0) {
    page->number = -1;
    return nullptr;
  }
  unlink_page(file, page);
  push_newest(file, page);
  return page;
}

int16_t page_write_out(PAGER_FILE* file, PAGE* page) {
  const int64_t start = static_cast<int64_t>(page->number) * PAGER_PAGE_SIZE;
  int64_t count = file->length - start;
  if (count > PAGER_PAGE_SIZE) count = PAGER_PAGE_SIZE;
  if (count > 0) {
    if (pager_save(file, start, start + count) != 0) return -1;
    if (pager_ready(file) != 0) return -1;
    const auto n = static_cast<int32_t>(count);
    if (file->fs->write_at(file->fd, page->bytes, static_cast<uint32_t>(n),
                           start) != n) {
      return -1;
    }
  }
  page->dirty = false;
  return 0;
}

int16_t pages_write_all(PAGER_FILE* file) {
  PAGE* dirty[PAGER_PAGES];
  uint16_t count = 0;
  for (PAGE* p = file->newest; p != nullptr; p = p->older) {
    if (p->number < 0 || !p->dirty) continue;
    uint16_t i = count++;
    while (i > 0 && dirty[i - 1]->number > p->number) {
      dirty[i] = dirty[i - 1];
      --i;
    }
    dirty[i] = p;
  }
  for (uint16_t i = 0; i < count; ++i) {
    const int64_t start =
        static_cast<int64_t>(dirty[i]->number) * PAGER_PAGE_SIZE;
    if (pager_save(file, start, start + PAGER_PAGE_SIZE) != 0) return -1;
  }
  if (pager_ready(file) != 0) return -1;
  for (uint16_t i = 0; i < count; ++i) {
    if (page_write_out(file, dirty[i]) != 0) return -1;
  }
  return 0;
}

void pages_forget(PAGER_FILE* file, bool release) {
  PAGE* page = file->newest;
  while (page != nullptr) {
    PAGE* older = page->older;
    if (release) {
      mem_free(page);
    } else {
      page->number = -1;
      page->dirty = false;
    }
    page = older;
  }
  if (release) {
    file->newest = file->oldest = nullptr;
    file->page_count = 0;
  }
}

}  // namespace revaro
