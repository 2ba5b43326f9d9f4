// Advisory locks on single bytes of a file, owned by the open file
// description: a second open of the same file, in this process or another,
// conflicts with them, and closing the descriptor releases them.
#ifndef REVARO_PLATFORM_FILE_LOCK_H
#define REVARO_PLATFORM_FILE_LOCK_H

#include <cstdint>

namespace revaro {

// What a lock call asks for.
constexpr int16_t LOCK_NONE = 0;       // release
constexpr int16_t LOCK_SHARED = 1;     // many holders; the descriptor reads
constexpr int16_t LOCK_EXCLUSIVE = 2;  // one holder; the descriptor writes

// Takes or releases the lock on byte offset of fd without waiting: 0, or -1
// when another description holds a conflicting lock or the call failed.
int16_t file_lock(int32_t fd, int64_t offset, int16_t kind);

// The same, waiting while another description holds a conflicting lock: 0,
// or -1 when the call failed.
int16_t file_lock_wait(int32_t fd, int64_t offset, int16_t kind);

// Whether a lock of kind on byte offset would conflict with a lock held
// through another description: 1 when it would, 0 when not, -1 when the
// question could not be asked.
int16_t file_lock_taken(int32_t fd, int64_t offset, int16_t kind);

}  // namespace revaro

#endif
