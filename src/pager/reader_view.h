// What a read-only handle reads beside the journal's owner: the file's
// last commit. At the start of each library call the handle loads the
// file's commit count (pager/commit_counter.h). While it is the count the
// handle last saw, what the handle holds stays good and it reads the file
// as it is, with no call to the system beyond the reads. When it is even
// and new, the handle forgets its pages and measures the file. When it is
// odd, a transaction is changing the file: the handle reads the file's
// bytes and lays over them the old bytes the journal holds of every page
// the transaction has saved (the journal is read after the file, and a
// page is saved before it changes), within the committed length the
// journal names. A call that finds the count moved when it ends made its
// reads beside a change and is made again (see DEVICE_OPS::follow).
#ifndef REVARO_PAGER_READER_VIEW_H
#define REVARO_PAGER_READER_VIEW_H

#include <cstdint>

namespace revaro {

struct PAGER_FILE;

// What a read-only handle knows of the file's commits and the journal.
struct READER_VIEW {
  bool held;          // holds PAGER_LOCK_COMMITS shared until a look
  uint64_t seen;      // the count at the last follow
  uint64_t state;     // the commit the pages and length are of (its even
                      // count, or UINT64_MAX: none)
  bool live;          // odd: the journal holds the transaction (jfd open)
  int32_t jfd;        // the journal, read-only, while live; else -1
  uint32_t salt;      // the transaction's key
  int64_t length;     // the committed length reads give
  int64_t scanned;    // journal offset up to which records are indexed
  int64_t* where;     // journal offset of each page's old bytes; 0: none
  uint64_t pages;     // entries of where
  uint8_t* record;    // one record's bytes
};

// A new view for a read-only handle, or null out of memory.
READER_VIEW* view_make();

// Frees the view, closing the journal and letting any lock go.
void view_release(PAGER_FILE* file);

// DEVICE_OPS::follow of a read-only pager handle (see pager_follow).
int64_t view_follow(PAGER_FILE* file, uint16_t how);

// Holds commits off until the next FOLLOW_LOOK (for the handle's open, say).
// 0, or -1.
int16_t view_hold(PAGER_FILE* file);

// Reads [at, at + count) of the commit the view follows into out: the
// bytes within the committed length, zeros where the file ends before it.
// The count within the committed length, or -1.
int32_t view_read(PAGER_FILE* file, uint8_t* out, uint32_t count, int64_t at);

}  // namespace revaro

#endif
