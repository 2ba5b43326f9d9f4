// The pager: a device between a layer and its file that makes every flush a
// commit. Bytes written since the last commit reach the file only after the
// old bytes they replace are saved in a rollback journal beside it; a
// commit writes everything, then invalidates the journal in one step; an
// open first rolls back a journal that no live handle owns.
//
// Two devices share it: PAGER_DEVICE holds the file's bytes in a bounded
// set of pages (for the record store's many small transfers) and refuses a
// write that would leave a gap past the end; JOURNAL_DEVICE passes every
// transfer through at once (for the block cache, which caches already).
#ifndef REVARO_PAGER_PAGER_H
#define REVARO_PAGER_PAGER_H

#include <cstddef>
#include <cstdint>

#include "base/device.h"

namespace revaro {

// Bytes of a page, and pages of one PAGER_DEVICE handle.
constexpr uint32_t PAGER_PAGE_SIZE = 4096;
constexpr uint16_t PAGER_PAGES = 64;

// The largest position and length of a pager file: its pages are numbered
// in 32 bits.
constexpr int64_t PAGER_LENGTH_LIMIT = (int64_t{1} << 43) - 1;

// Appended to a file's name to name its journal. It never ends in digits,
// so it cannot be one of the copy's temporary names.
constexpr char PAGER_JOURNAL_SUFFIX[] = ".rvj";
// The longest name of one directory entry. A file whose name is too long
// for the suffix names its journal by the first bytes of its name (cut
// before a character of several bytes, never inside one), PAGER_HASH_MARK
// and PAGER_HASH_DIGITS hex digits of a hash of its whole name, then the
// suffix: PAGER_NAME_MAX bytes or a few fewer.
constexpr size_t PAGER_NAME_MAX = 255;
constexpr char PAGER_HASH_MARK = '~';
constexpr size_t PAGER_HASH_DIGITS = 16;

// Whether handles opened from now on are durable: the journal is synced
// before the first write it protects, and a commit syncs the file, removes
// the journal and syncs the directory.
void pager_set_durable(bool durable);

// Per-operation savepoint of a PAGER_DEVICE handle (other handles ignore
// them): after pager_savepoint_begin, pager_savepoint_end with rollback
// true puts every byte and the length back as they were at the begin; with
// false it keeps them. 0, or -1 when the savepoint could not be kept (for
// begin: no savepoint; for end: the bytes could not be put back).
int16_t pager_savepoint_begin(int16_t handle);
int16_t pager_savepoint_end(int16_t handle, bool rollback);

// How far past the end a write of a PAGER_DEVICE handle may start (other
// handles ignore it): PAGER_GAP_LIMIT until set. A store grows only at its
// end, by at most its largest chunk, so a write far past it comes from
// damage and is refused.
constexpr int64_t PAGER_GAP_LIMIT = 64;
void pager_set_gap_limit(int16_t handle, int64_t bytes);

// Whether path has a journal that a crash left: one holding a transaction
// of this file that no live handle owns. 1 or 0; PAGER_HOT_UNKNOWN when a
// call failed, PAGER_HOT_NO_MEMORY when memory ran out. Changes nothing.
constexpr int16_t PAGER_HOT_UNKNOWN = -1;
constexpr int16_t PAGER_HOT_NO_MEMORY = -2;
int16_t pager_hot_journal(const char* path);

// Hands one descriptor from an open's look at path down to the handle it
// opens next: the first handle opened on path after pager_keep_begin (one
// that does not write) opens the file, read-write when writable and the
// file allows it, and its close keeps the descriptor for the next handle
// opened on path, which takes it when its access allows. pager_keep_end
// closes a descriptor nobody took and ends the hand-down. The calls of one
// open, under the process lock, come between the two.
void pager_keep_begin(const char* path, bool writable);
void pager_keep_end();

// The devices' operations (see DEVICE_OPS); flush is the commit.
int16_t pager_open(const char* path, uint16_t mode, uint16_t permission);
int16_t journal_open(const char* path, uint16_t mode, uint16_t permission);
int16_t pager_close(int16_t handle);
int32_t pager_seek(int16_t handle, int32_t offset, int16_t origin);
int32_t pager_tell(int16_t handle);
// The wide forms of a pager handle (see DEVICE_OPS): positions and
// lengths up to PAGER_LENGTH_LIMIT, transfers of any 32-bit count.
int64_t pager_seek_wide(int16_t handle, int64_t offset, int16_t origin);
int64_t journal_read_wide(int16_t handle, void* buffer, uint32_t count);
int64_t journal_write_wide(int16_t handle, const void* buffer, uint32_t count);
int16_t pager_truncate_wide(int16_t handle, int64_t length);
uint16_t pager_read(int16_t handle, void* buffer, uint16_t count);
uint16_t pager_write(int16_t handle, const void* buffer, uint16_t count);
int16_t pager_flush(int16_t handle);
// A JOURNAL_DEVICE read or write of two parts back to back at the position,
// in one call of the file system when nothing waits in the pages.
int32_t journal_read_two(int16_t handle, void* first, uint16_t first_count,
                         void* second, uint16_t second_count);
int32_t journal_write_two(int16_t handle, const void* first,
                          uint16_t first_count, const void* second,
                          uint16_t second_count);
// Sets the file's length, saving first the committed bytes it cuts; 0, or
// -1.
int16_t pager_truncate(int16_t handle, int32_t length);

// A count that changes whenever what a read of the handle gives may have
// changed (a write, a cut, a rollback); 0 when the handle is not open.
uint64_t pager_changes(int16_t handle);

// The descriptor from which pager_read_alone, on any thread, reads the
// bytes [start, end) as the handle's own read gives them now: none of them
// waits in a changed page or lies past the handle's length, and the file's
// calls are the system's. -1 when that cannot be had.
int32_t pager_shared_fd(int16_t handle, int64_t start, int64_t end);

// A positioned read of fd that touches nothing of the library: the count
// read, or -1.
int32_t pager_read_alone(int32_t fd, void* buffer, uint32_t count,
                         int64_t offset);

// DEVICE_OPS::follow of both devices (a writer's handle does not follow:
// 0). The pages and length of a read-only handle are of the commit the
// count gives from then on.
int64_t pager_follow(int16_t handle, uint16_t how, const uint64_t** word);

extern const DEVICE_OPS PAGER_DEVICE;
extern const DEVICE_OPS JOURNAL_DEVICE;

}  // namespace revaro

#endif
