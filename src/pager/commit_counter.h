// The commit count of a file, shared by every handle of it in every
// process through a small file in the system's shared memory named by the
// file's device and inode (so that it shows in no directory of the user's
// and needs no right to write there). The journal's owner makes
// it odd before the first change a transaction makes to the file and even
// again once the transaction is committed or rolled back; a read-only
// handle that loads the same even count before and after a read read one
// commit whole, and one that finds it odd reads the last commit through
// the journal (pager/reader_view.h).
//
// The owner holds PAGER_LOCK_COMMITS exclusively from the moment it makes
// the count odd until the journal names the transaction, and from before
// the commit point (or a roll-back) until the count is even: a reader that
// finds the count odd and no journal waits on that byte, shared, and then
// knows which of the two it found. A reader holds it shared, too, for a
// call that must not be overtaken by a commit. A writer that moves the
// count holds PAGER_LOCK_COUNTING shared while it is open, so that a
// reader can tell a writer of a build that does not.
#ifndef REVARO_PAGER_COMMIT_COUNTER_H
#define REVARO_PAGER_COMMIT_COUNTER_H

#include <cstdint>

namespace revaro {

struct PAGER_FILE;

constexpr int64_t PAGER_LOCK_COMMITS = 0x80000002ll;
constexpr int64_t PAGER_LOCK_COUNTING = 0x80000003ll;

// The start of a counter's name.
constexpr char PAGER_COUNTER_PREFIX[] = "/dev/shm/revaro-commits-";

// Maps the file's count for a handle just opened (before its locks are
// taken), when the handle's file calls are the system's: a writer owning the
// journal moves it from now on. Nothing is refused: without a count the
// handle reads and writes as handles always did. 0, or -1 out of memory.
int16_t counter_open(PAGER_FILE* file);

// After the handle's locks are taken: only the journal's owner moves the
// count.
void counter_owned(PAGER_FILE* file);

// Lets the count go: the process keeps a few it no longer uses mapped, and
// unmaps the others and those at its exit, removing the file of each that
// no other process uses.
void counter_close(PAGER_FILE* file);

// Before the first change of the file in a transaction of the journal's
// owner: the count made odd, PAGER_LOCK_COMMITS held until
// change_announced. Nothing for other handles or once done. 0, or -1.
int16_t change_begin(PAGER_FILE* file);

// The journal names the transaction (or nothing more will): the lock
// taken by change_begin let go.
void change_announced(PAGER_FILE* file);

// Before the commit point or a roll-back: PAGER_LOCK_COMMITS held until
// change_end. 0, or -1.
int16_t change_gate(PAGER_FILE* file);

// Before putting back a journal a crash left, through fd (the handle's own
// or one that writes): the count made odd unless it is, and
// PAGER_LOCK_COMMITS held through fd until change_end. 0, or -1.
int16_t change_recover(PAGER_FILE* file, int32_t fd);

// After it: with done, the count made even (by a handle that does not own
// the journal, moved on by two, so that readers forget what they read);
// the lock let go in any case.
void change_end(PAGER_FILE* file, bool done);

}  // namespace revaro

#endif
