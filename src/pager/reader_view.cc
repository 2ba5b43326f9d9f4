// A read-only handle following the commits of the journal's owner.
#include "pager/reader_view.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/memory.h"
#include "pager/commit_counter.h"
#include "pager/pager_file.h"
#include "platform/file_lock.h"

namespace revaro {

namespace {

// The state of a view that holds nothing yet.
constexpr uint64_t NO_STATE = UINT64_MAX;

int16_t hold(PAGER_FILE* file) {
  READER_VIEW* view = file->view;
  if (view->held || file->counter.word == nullptr) return 0;
  if (file_lock_wait(file->fd, PAGER_LOCK_COMMITS, LOCK_SHARED) != 0) {
    return -1;
  }
  view->held = true;
  return 0;
}

void let_go(PAGER_FILE* file) {
  READER_VIEW* view = file->view;
  if (!view->held) return;
  view->held = false;
  file->fs->lock(file->fd, PAGER_LOCK_COMMITS, LOCK_NONE);
}

void forget_journal(PAGER_FILE* file) {
  READER_VIEW* view = file->view;
  if (view->jfd >= 0) file->fs->close(view->jfd);
  view->jfd = -1;
  view->live = false;
  if (view->where != nullptr) mem_free(view->where);
  view->where = nullptr;
  view->pages = 0;
  view->scanned = JOURNAL_HEADER_SIZE;
}

// Makes state the commit the pages and length are of, forgetting the pages
// when they are of another.
void take_state(PAGER_FILE* file, uint64_t state, int64_t length) {
  READER_VIEW* view = file->view;
  if (view->state != state) pages_forget(file, false);
  view->state = state;
  view->length = length;
}

// Brings the view to count c: the file as it is while c is even; the
// journal's transaction laid over it while odd. The count it settled on,
// or -1 (the view then holds no state).
int64_t settle(PAGER_FILE* file, uint64_t c) {
  READER_VIEW* view = file->view;
  const STORE_FS* fs = file->fs;
  ++file->changes;
  forget_journal(file);
  for (;;) {
    if ((c & 1u) != 0) {
      view->jfd = fs->open(file->journal.path, MODE_OPEN_READ, 0);
      JOURNAL_HEADER h = {false, 0, 0};
      if (view->jfd >= 0) h = journal_header(fs, view->jfd, file->id);
      if (h.valid) {
        view->live = true;
        view->salt = h.salt;
        take_state(file, c - 1, h.committed);
        break;
      }
      forget_journal(file);
      if (!view->held) {
        // The writer is between its count and its journal, one way or
        // the other: once it lets go, the count tells which.
        if (hold(file) != 0) {
          view->state = NO_STATE;
          return -1;
        }
        c = shared_counter_load(&file->counter);
        continue;
      }
      // Odd with no journal while nobody writes: a writer stopped before
      // its journal named what it changed, and the file is what it left.
    }
    const int64_t size = fs->size(file->fd);
    if (size < 0) {
      view->state = NO_STATE;
      return -1;
    }
    take_state(file, c & ~static_cast<uint64_t>(1), size);
    break;
  }
  view->seen = c;
  file->length = file->committed = view->length;
  return static_cast<int64_t>(c & INT64_MAX);
}

// Indexes the records appended since the last scan, up to the first that
// is not whole yet. 0, or -1.
int16_t scan(PAGER_FILE* file, READER_VIEW* view) {
  if (view->where == nullptr) {
    const auto pages = static_cast<uint64_t>(
        (view->length + PAGER_PAGE_SIZE - 1) / PAGER_PAGE_SIZE);
    if (pages == 0) return 0;
    if (pages > SIZE_MAX / sizeof(int64_t)) return -1;
    const size_t bytes = static_cast<size_t>(pages) * sizeof(int64_t);
    view->where = static_cast<int64_t*>(mem_alloc(bytes));
    if (view->where == nullptr) return -1;
    std::memset(view->where, 0, bytes);
    view->pages = pages;
  }
  if (view->record == nullptr) {
    view->record = static_cast<uint8_t*>(mem_alloc(JOURNAL_RECORD_BYTES));
    if (view->record == nullptr) return -1;
  }
  const JOURNAL_HEADER h = {true, view->length, view->salt};
  for (;;) {
    uint64_t offset = 0;
    uint32_t count = 0;
    const int64_t next = journal_record(file->fs, view->jfd, h, view->scanned,
                                        view->record, &offset, &count);
    if (next < 0) return 0;
    const uint64_t page = offset / PAGER_PAGE_SIZE;
    // The first record of a page holds its committed bytes.
    if (offset % PAGER_PAGE_SIZE == 0 && page < view->pages &&
        view->where[page] == 0) {
      view->where[page] = view->scanned;
    }
    view->scanned = next;
  }
}

}  // namespace

READER_VIEW* view_make() {
  auto* view = static_cast<READER_VIEW*>(mem_alloc(sizeof(READER_VIEW)));
  if (view == nullptr) return nullptr;
  std::memset(view, 0, sizeof *view);
  view->jfd = -1;
  view->state = NO_STATE;
  view->scanned = JOURNAL_HEADER_SIZE;
  return view;
}

void view_release(PAGER_FILE* file) {
  READER_VIEW* view = file->view;
  if (view == nullptr) return;
  let_go(file);
  forget_journal(file);
  if (view->record != nullptr) mem_free(view->record);
  mem_free(view);
  file->view = nullptr;
}

int16_t view_hold(PAGER_FILE* file) {
  return hold(file);
}

int64_t view_follow(PAGER_FILE* file, uint16_t how) {
  READER_VIEW* view = file->view;
  if ((how & FOLLOW_HOLD) != 0 && hold(file) != 0) return -1;
  // Without a count the file is read as it is, as it always was.
  if (file->counter.word == nullptr) return 0;
  const uint64_t c = shared_counter_load(&file->counter);
  if ((how & FOLLOW_LOOK) != 0) {
    let_go(file);
    return static_cast<int64_t>(c & INT64_MAX);
  }
  if ((how & FOLLOW_STALE) != 0) {
    view->state = NO_STATE;
  } else if (c == view->seen && view->state != NO_STATE) {
    return static_cast<int64_t>(c & INT64_MAX);
  }
  return settle(file, c);
}

int32_t view_read(PAGER_FILE* file, uint8_t* out, uint32_t count, int64_t at) {
  READER_VIEW* view = file->view;
  int64_t n = view->length - at;
  if (n <= 0) return 0;
  if (n > count) n = count;
  const int32_t got =
      file->fs->read_at(file->fd, out, static_cast<uint32_t>(n), at);
  if (got < 0) return -1;
  std::memset(out + got, 0, static_cast<size_t>(n - got));
  if (!view->live) return static_cast<int32_t>(n);
  // After the file: a page changed in it since was saved before.
  if (scan(file, view) != 0) return -1;
  const auto first = static_cast<uint64_t>(at / PAGER_PAGE_SIZE);
  const auto last = static_cast<uint64_t>((at + n - 1) / PAGER_PAGE_SIZE);
  for (uint64_t page = first; page <= last && page < view->pages; ++page) {
    const int64_t record = view->where[page];
    if (record == 0) continue;
    const int64_t start = static_cast<int64_t>(page) * PAGER_PAGE_SIZE;
    int64_t end = start + PAGER_PAGE_SIZE;
    if (end > view->length) end = view->length;
    const int64_t from = start > at ? start : at;
    const int64_t to = end < at + n ? end : at + n;
    const auto part = static_cast<uint32_t>(to - from);
    const int64_t place = record + JOURNAL_RECORD_HEAD + (from - start);
    if (file->fs->read_at(view->jfd, out + (from - at), part, place) !=
        static_cast<int32_t>(part)) {
      return -1;
    }
  }
  return static_cast<int32_t>(n);
}

int64_t pager_follow(int16_t handle, uint16_t how, const uint64_t** word) {
  PAGER_FILE* file = pager_record(handle);
  if (word != nullptr) *word = nullptr;
  if (file == nullptr) return -1;
  if (file->view == nullptr) return 0;
  const int64_t c = view_follow(file, how);
  if (word != nullptr && c >= 0) *word = file->counter.word;
  return c;
}

}  // namespace revaro
