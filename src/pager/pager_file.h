// The record of one pager handle, its pages and its handle table.
#ifndef REVARO_PAGER_PAGER_FILE_H
#define REVARO_PAGER_PAGER_FILE_H

#include <cstdint>

#include "base/slots.h"
#include "pager/journal.h"
#include "pager/pager.h"
#include "pager/reader_view.h"
#include "pager/saved_index.h"
#include "pager/store_fs.h"
#include "platform/shared_counter.h"

namespace revaro {

// Lock bytes on the file itself, past any byte a file of the library holds.
// The journal's owner holds JOURNAL exclusively; a compressed store's writer
// holds WRITER exclusively.
constexpr int64_t PAGER_LOCK_JOURNAL = 0x80000000ll;
constexpr int64_t PAGER_LOCK_WRITER = 0x80000001ll;

// One page of a PAGER_DEVICE handle, in the recency list.
struct PAGE {
  PAGE* older;
  PAGE* newer;
  int32_t number;  // page number in the file; -1 while unused
  bool dirty;      // changed since it was last written to the file
  uint8_t bytes[PAGER_PAGE_SIZE];
};

// The bytes of a page as they were when a savepoint began.
struct PAGE_COPY {
  PAGE_COPY* next;
  int32_t number;
  uint8_t bytes[PAGER_PAGE_SIZE];
};

struct PAGER_FILE {
  const STORE_FS* fs;
  int32_t fd;
  bool paged;        // PAGER_DEVICE (pages) or JOURNAL_DEVICE (none)
  bool writable;
  bool durable;
  bool journalled;   // this handle owns the journal; else writes go straight
  bool changed;      // written since the last commit
  // Re-created: the file still holds its last commit, which it keeps until
  // the first of the handle's bytes reaches it or the next commit; the
  // handle reads it as empty.
  bool emptying;
  int64_t position;
  int64_t length;    // as the handle's writes left it
  int64_t committed; // the file's length at the last commit
  int64_t gap_limit; // how far past length a write may start
  FILE_ID id;
  JOURNAL journal;
  SAVED_INDEX saved;  // pages below committed whose old bytes are saved
  // Pages, most recent first; page_count of them allocated.
  PAGE* newest;
  PAGE* oldest;
  uint16_t page_count;
  // Savepoint: whether one is open, the length at its begin, and the copies.
  bool in_savepoint;
  int64_t savepoint_length;
  PAGE_COPY* copies;
  // Grows whenever what a read of the handle gives may have changed.
  uint64_t changes;
  // The file's commit count (pager/commit_counter.h), mapping nothing when
  // the handles of the file cannot share one, and the process's entry of
  // it (see commit_counter.cc).
  SHARED_COUNTER counter;
  struct KEPT_COUNTER* kept;
  bool counting;  // owns the journal and moves the count
  bool changing;  // made the count odd: a transaction changes the file
  bool gated;     // holds PAGER_LOCK_COMMITS exclusively, through gate_fd
  int32_t gate_fd;
  // A read-only handle's view of the last commit; null for a writer.
  READER_VIEW* view;
  bool parks;  // its close keeps the descriptor for the next open
};

SLOT_TABLE& pager_slots();

// The record of an open handle, or null.
PAGER_FILE* pager_record(int16_t handle);

// Opens the descriptor of a new handle (file->fs and file->writable set) as
// fs->open would, or hands it the descriptor kept for it (pager_keep_begin);
// the descriptor, or -1.
int32_t kept_open(PAGER_FILE* file, const char* path, uint16_t mode,
                  uint16_t permission);

// Closes the handle's descriptor, or keeps it for the next open; 0, or -1.
int16_t kept_close(PAGER_FILE* file);

// Saves in the journal the old bytes of every page meeting [start, end)
// below the committed length that it does not hold yet, starting the
// journal first when the transaction has none; 0, or -1.
int16_t pager_save(PAGER_FILE* file, int64_t start, int64_t end);

// Makes the file ready for a write: a re-created file emptied, the journal
// started and its records pushed (synced when durable). 0, or -1.
int16_t pager_ready(PAGER_FILE* file);

// Empties a re-created file that still holds its last commit (with
// durable, then syncs it); 0, or -1 with it still to do.
int16_t pager_empty(PAGER_FILE* file, bool durable);

// The page numbered number, filled from the file unless whole is true (the
// caller overwrites all of it), made most recent; null on failure.
PAGE* page_get(PAGER_FILE* file, int32_t number, bool whole);

// Writes a dirty page to the file after saving its old bytes; 0, or -1.
int16_t page_write_out(PAGER_FILE* file, PAGE* page);

// Writes every dirty page in ascending order, saving first all old bytes
// they replace; 0, or -1.
int16_t pages_write_all(PAGER_FILE* file);

// Forgets every page (changes are lost) and, with release, frees them.
void pages_forget(PAGER_FILE* file, bool release);

// Releases the savepoint's copies.
void copies_release(PAGER_FILE* file);

// Puts the file back to its last commit through the journal; 0, or -1 with
// the journal left for the next open.
int16_t pager_roll_back(PAGER_FILE* file);

}  // namespace revaro

#endif
