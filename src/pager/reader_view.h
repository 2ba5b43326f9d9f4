// What a read-only handle reads beside a live writer: the file's last
// commit. For the length of one call the handle holds the readers' lock,
// under which no commit completes; each read takes the file's bytes and
// lays over them the old bytes the journal holds of every page the
// transaction in progress has saved (the journal is read after the file,
// and a page is saved before it changes, so a changed page is always
// found there), within the committed length the journal names.
#ifndef REVARO_PAGER_READER_VIEW_H
#define REVARO_PAGER_READER_VIEW_H

#include <cstdint>

#include "pager/store_fs.h"

namespace revaro {

struct PAGER_FILE;

// A change of the file is taken to show in its times unless they lie
// within this margin (nanoseconds) before the last look: file systems
// stamp changes with a coarse clock, a tick (at most 10 ms) behind.
constexpr int64_t PAGER_STAMP_MARGIN = 50000000ll;

// Readers hold READERS shared for one call; a writer takes GATE and then
// READERS exclusively around each step that creates a journal, ends a
// transaction or rolls one back. A reader starting a call first lets a writer waiting at GATE
// pass.
constexpr int64_t PAGER_LOCK_READERS = 0x80000002ll;
constexpr int64_t PAGER_LOCK_GATE = 0x80000003ll;

// What a read-only handle knows of the journal and the file.
struct READER_VIEW {
  int32_t jfd;        // the journal, read-only, during a call; -1: none
  bool entered;       // holds the readers' lock for the call in progress
  int16_t next;       // the next handle the thread's call holds, or -1
  bool live;          // the journal holds a transaction of the file
  uint32_t salt;      // its key
  int64_t length;     // the committed length reads give
  int64_t scanned;    // journal offset up to which records are indexed
  uint32_t* where;    // journal offset of each page's old bytes; 0: none
  uint32_t pages;     // entries of where
  bool known;         // key holds what the last call saw
  int64_t key[4];     // the journal's salt and committed length, or the
                      // file's size and times, when none
  int64_t looked;     // the clock when the last call looked at the file
  uint8_t* record;    // one record's bytes
};

// Starts the handle's part in the thread's call: takes the readers' lock
// and, when the journal or the file changed since the last call, forgets
// the pages and counts a change. Nothing when the handle writes or is in
// the call already. 0, or -1.
int16_t view_enter(PAGER_FILE* file, int16_t handle);

// Ends it when no call is open on the thread (a read made outside one).
void view_op_end(PAGER_FILE* file, int16_t handle);

// Ends the handle's part now (it closes): the lock released.
void view_leave(PAGER_FILE* file, int16_t handle);

// Within the handle's part in a call that began with no transaction: looks
// whether one started since (it may, in a journal that exists) and then
// counts a change, so that bytes read past the handle since are not taken.
void view_check(PAGER_FILE* file);

// Reads [at, at + count) of the last commit into out: the bytes within the
// committed length, zeros where the file ends before it. The count within
// the committed length, or -1.
int32_t view_read(PAGER_FILE* file, uint8_t* out, uint32_t count, int64_t at);

// Frees what the view holds.
void view_release(READER_VIEW* view);

// Holds readers off (GATE, then READERS, exclusively, waiting) through fd
// of the file, and lets them go again.
int16_t readers_hold(const STORE_FS* fs, int32_t fd);
void readers_release(const STORE_FS* fs, int32_t fd);

}  // namespace revaro

#endif
