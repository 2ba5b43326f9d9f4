// Reading ahead: while a sequential reader consumes one block, the next
// stored blocks are read and expanded on threads, each into a slot of its
// own. A slot is handed over only when the layer's own read comes to its
// block, and only while the block's map entry and every byte the pager
// would give are as they were when the slot was queued; otherwise it is
// dropped and the block read as usual, so results never differ.
#ifndef REVARO_COMPRESSED_CF_AHEAD_H
#define REVARO_COMPRESSED_CF_AHEAD_H

#include <cstdint>

#include "compressed/cf_format.h"

namespace revaro {

// Threads of one file at most.
constexpr uint16_t CF_AHEAD_MAX = 64;

// Files of smaller blocks read nothing ahead: a block that expands in less
// time than a hand-over between threads takes gains nothing from a thread.
constexpr uint16_t CF_AHEAD_MIN_BLOCK = 16384;

// Puts block n, whose entry (checked against the store) is given, into out
// when a slot holds it read and expanded: 1 when handed over, its checksum
// verified; 0 when the block is to be read as usual; -1 after the report
// of a checksum mismatch.
int16_t cf_ahead_take(CF_FILE* file, int32_t n, const CF_MAP_ENTRY& entry,
                      uint8_t* out);

// Notes that block n was read; after a read of the block following the
// previous one, queues the stored blocks after n for the threads, starting
// them on the first occasion. A file whose threads cannot be had reads
// nothing ahead from then on. Never fails.
void cf_ahead_after(CF_FILE* file, int32_t n);

// Stops the file's threads and releases every slot.
void cf_ahead_stop(CF_FILE* file);

}  // namespace revaro

#endif
