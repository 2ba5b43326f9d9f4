// A read-only handle's view of the last commit beside a live writer.
#include "pager/reader_view.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "pager/pager_file.h"
#include "platform/file_lock.h"

namespace revaro {

namespace {

// Calls open on this thread (pager_call_begin), and the handles whose
// part in them holds the readers' lock, linked through READER_VIEW::next.
thread_local uint32_t t_calls = 0;
thread_local int16_t t_entered = -1;

int16_t lock_waiting(const STORE_FS* fs, int32_t fd, int64_t at,
                     int16_t kind) {
  return fs->lock_wait != nullptr ? fs->lock_wait(fd, at, kind)
                                  : fs->lock(fd, at, kind);
}

// Takes READERS shared. The first lock of a call first waits while a
// writer holds GATE; a later one does not, as a writer past GATE may wait
// for a lock this thread holds.
int16_t take_readers(const STORE_FS* fs, int32_t fd, bool first) {
  for (;;) {
    if (lock_waiting(fs, fd, PAGER_LOCK_READERS, LOCK_SHARED) != 0) return -1;
    if (!first) return 0;
    const int16_t gate = fs->lock_taken(fd, PAGER_LOCK_GATE, LOCK_SHARED);
    if (gate == 0) return 0;
    fs->lock(fd, PAGER_LOCK_READERS, LOCK_NONE);
    if (gate < 0) return -1;
    if (lock_waiting(fs, fd, PAGER_LOCK_GATE, LOCK_SHARED) != 0) return -1;
    fs->lock(fd, PAGER_LOCK_GATE, LOCK_NONE);
  }
}

void forget_index(READER_VIEW* view) {
  if (view->where != nullptr) mem_free(view->where);
  view->where = nullptr;
  view->pages = 0;
  view->scanned = JOURNAL_HEADER_SIZE;
}

// Reads the journal's header and the file's stamp; counts a change when
// either differs from the last call's, or the file's times leave a change
// since then possible. 0, or -1.
int16_t refresh(PAGER_FILE* file, READER_VIEW* view) {
  const STORE_FS* fs = file->fs;
  view->jfd = fs->open(file->journal.path, MODE_OPEN_READ, 0);
  if (view->jfd < 0 && fs->exists(file->journal.path) != 0) return -1;
  JOURNAL_HEADER h = {false, 0, 0};
  if (view->jfd >= 0) h = journal_header(fs, view->jfd, file->id);
  int64_t key[4] = {0, 0, 0, 0};
  bool recent = true;  // the file may have changed since the last look
  if (!h.valid) {
    int64_t stamp[4] = {0, fs->size(file->fd), 0, 0};
    if (fs->stamp != nullptr && fs->stamp(file->fd, stamp) != 0) return -1;
    if (stamp[1] < 0) return -1;
    // A transaction's header is written before it changes the file: with
    // none valid after the stamp, the stamp shows the last commit.
    if (view->jfd >= 0) h = journal_header(fs, view->jfd, file->id);
    if (!h.valid) {
      key[1] = stamp[1];
      key[2] = stamp[2];
      key[3] = stamp[3];
      recent = fs->stamp == nullptr ||
               std::max(stamp[2], stamp[3]) >=
                   view->looked - PAGER_STAMP_MARGIN;
      view->looked = stamp[0];
    }
  }
  if (h.valid) {
    key[0] = 1;
    key[1] = h.salt;
    key[2] = h.committed;
    recent = false;
  }
  if (!view->known || recent || std::memcmp(key, view->key, sizeof key) != 0) {
    std::memcpy(view->key, key, sizeof key);
    view->known = true;
    pages_forget(file, false);
    ++file->changes;
    ++file->refreshes;
    forget_index(view);
    view->length = h.valid ? h.committed : key[1];
  }
  view->live = h.valid;
  view->salt = h.salt;
  file->length = file->committed = view->length;
  return 0;
}

// Indexes the records appended since the last scan, up to the first that
// is not whole yet. 0, or -1.
int16_t scan(PAGER_FILE* file, READER_VIEW* view) {
  if (view->where == nullptr) {
    const auto pages = static_cast<uint32_t>(
        (view->length + PAGER_PAGE_SIZE - 1) / PAGER_PAGE_SIZE);
    if (pages == 0) return 0;
    view->where = static_cast<uint32_t*>(mem_alloc(pages * sizeof(uint32_t)));
    if (view->where == nullptr) return -1;
    std::memset(view->where, 0, pages * sizeof(uint32_t));
    view->pages = pages;
  }
  if (view->record == nullptr) {
    view->record = static_cast<uint8_t*>(mem_alloc(JOURNAL_RECORD_BYTES));
    if (view->record == nullptr) return -1;
  }
  const JOURNAL_HEADER h = {true, view->length, view->salt};
  for (;;) {
    uint32_t offset = 0;
    uint32_t count = 0;
    const int64_t next = journal_record(file->fs, view->jfd, h, view->scanned,
                                        view->record, &offset, &count);
    if (next < 0 || next > UINT32_MAX) return 0;
    const uint32_t page = offset / PAGER_PAGE_SIZE;
    // The first record of a page holds its committed bytes.
    if (offset % PAGER_PAGE_SIZE == 0 && page < view->pages &&
        view->where[page] == 0) {
      view->where[page] = static_cast<uint32_t>(view->scanned);
    }
    view->scanned = next;
  }
}

}  // namespace

void view_check(PAGER_FILE* file) {
  READER_VIEW* view = file->view;
  if (view == nullptr || !view->entered || view->live || view->jfd < 0) return;
  // The header is written before any record, and a record before its page
  // changes: bytes of the file read before a valid header was seen are the
  // commit's.
  const JOURNAL_HEADER h = journal_header(file->fs, view->jfd, file->id);
  if (!h.valid) return;
  view->live = true;
  view->salt = h.salt;
  forget_index(view);
  ++file->changes;
  // What this call cached is of the commit before the transaction; the
  // next call compares with the transaction.
  view->known = false;
}

int16_t view_enter(PAGER_FILE* file, int16_t handle) {
  READER_VIEW* view = file->view;
  if (view == nullptr || view->entered) return 0;
  if (take_readers(file->fs, file->fd, t_entered < 0) != 0) return -1;
  view->entered = true;
  view->next = t_entered;
  t_entered = handle;
  if (refresh(file, view) != 0) {
    view_leave(file, handle);
    return -1;
  }
  return 0;
}

void view_leave(PAGER_FILE* file, int16_t handle) {
  READER_VIEW* view = file->view;
  if (view == nullptr || !view->entered) return;
  // Unlinked from the thread's list.
  for (int16_t* at = &t_entered; *at >= 0;) {
    if (*at == handle) {
      *at = view->next;
      break;
    }
    at = &pager_record(*at)->view->next;
  }
  view->entered = false;
  if (view->jfd >= 0) file->fs->close(view->jfd);
  view->jfd = -1;
  file->fs->lock(file->fd, PAGER_LOCK_READERS, LOCK_NONE);
}

void view_op_end(PAGER_FILE* file, int16_t handle) {
  if (t_calls == 0) view_leave(file, handle);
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
  view_check(file);
  if (!view->live || view->jfd < 0) return static_cast<int32_t>(n);
  // After the file: a page changed in it since was saved before.
  if (scan(file, view) != 0) return -1;
  const auto first = static_cast<uint32_t>(at / PAGER_PAGE_SIZE);
  const auto last = static_cast<uint32_t>((at + n - 1) / PAGER_PAGE_SIZE);
  for (uint32_t page = first; page <= last && page < view->pages; ++page) {
    const uint32_t record = view->where[page];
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

void view_release(READER_VIEW* view) {
  forget_index(view);
  if (view->record != nullptr) mem_free(view->record);
  view->record = nullptr;
}

int16_t readers_hold(const STORE_FS* fs, int32_t fd) {
  if (lock_waiting(fs, fd, PAGER_LOCK_GATE, LOCK_EXCLUSIVE) != 0) return -1;
  if (lock_waiting(fs, fd, PAGER_LOCK_READERS, LOCK_EXCLUSIVE) != 0) {
    fs->lock(fd, PAGER_LOCK_GATE, LOCK_NONE);
    return -1;
  }
  return 0;
}

void readers_release(const STORE_FS* fs, int32_t fd) {
  fs->lock(fd, PAGER_LOCK_READERS, LOCK_NONE);
  fs->lock(fd, PAGER_LOCK_GATE, LOCK_NONE);
}

void pager_call_begin() { ++t_calls; }

void pager_call_end() {
  if (t_calls == 0 || --t_calls != 0) return;
  while (t_entered >= 0) {
    const int16_t handle = t_entered;
    view_leave(pager_record(handle), handle);
  }
}

}  // namespace revaro
