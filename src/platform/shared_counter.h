// A 64-bit counter in a small file that every process using it maps, so
// that one process can tell others, at the cost of a memory load, that
// something of theirs changed. The file's first byte is locked shared by
// each user; the last to leave (no other holds it) removes the file.
#ifndef REVARO_PLATFORM_SHARED_COUNTER_H
#define REVARO_PLATFORM_SHARED_COUNTER_H

#include <cstdint>

namespace revaro {

// Bytes of the counter file and of its mapping; the counter is its first
// eight bytes, in the machine's order.
constexpr uint32_t SHARED_COUNTER_SIZE = 4096;

// One user's mapping of a counter file.
struct SHARED_COUNTER {
  int32_t fd;      // -1 when none is mapped
  uint64_t* word;  // the counter in the mapping, or null
  bool writable;   // the mapping may be written
};

// A counter that maps nothing.
constexpr SHARED_COUNTER SHARED_COUNTER_NONE = {-1, nullptr, false};

// Maps the counter file at path, creating it (mode 0666 less the umask)
// when it is missing and create is true; a file this process may only read
// is mapped read-only. 0, or -1 with *counter mapping nothing: the name is
// missing, is not a regular file, cannot be made whole, or kept being
// removed under the call.
int16_t shared_counter_open(const char* path, bool create,
                            SHARED_COUNTER* counter);

// Unmaps and closes the counter, removing its file first when no other
// user holds it. *counter then maps nothing.
void shared_counter_close(const char* path, SHARED_COUNTER* counter);

// The counter's value, loaded before any later read of the files it
// stands for.
uint64_t shared_counter_load(const SHARED_COUNTER* counter);

// Adds n to the counter before any later write of the files it stands for
// (a mapping that may not be written is left alone).
void shared_counter_add(SHARED_COUNTER* counter, uint64_t n);

}  // namespace revaro

#endif
