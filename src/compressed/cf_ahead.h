// Reading ahead: while a sequential reader consumes one block, the next
// stored blocks are read and expanded on threads, each into a slot of its
// own. A slot is handed over only when the layer's own read comes to its
// block, and only while the block's map entry and every byte the store's
// device would give are as they were when the slot was queued; otherwise it is
// dropped and the block read as usual, so results never differ.
//
// Only reads that carry on one from the other over a run of blocks start
// it, and it goes on only while it pays: the reader measures what a
// handed-over block costs it against reading one itself, and reads as
// usual for a while after a trial that did not pay.
#ifndef REVARO_COMPRESSED_CF_AHEAD_H
#define REVARO_COMPRESSED_CF_AHEAD_H

#include <cstdint>

#include "base/device.h"
#include "compressed/cf_format.h"

namespace revaro {

// Threads of one file at most.
constexpr uint16_t CF_AHEAD_MAX = 64;

// Slots of one file at most.
constexpr uint16_t CF_AHEAD_SLOTS = 2 * CF_AHEAD_MAX + 1;

// A run that starts reading ahead: blocks, and bytes. One short read of a
// caller at a random place may fill a few cache blocks of 16 KiB at most,
// in reads that follow one another: such a run stays below the bytes.
constexpr int32_t CF_AHEAD_RUN = 3;
constexpr int64_t CF_AHEAD_RUN_BYTES = 65536;

// The reader's time on a block read as usual below which no thread starts:
// a hand-over has a cost of its own (a wake-up, a copy out of another
// processor's cache), about the time of a small block's reading.
constexpr int64_t CF_AHEAD_MIN_BLOCK_NS = 5000;

// The reader's time on a block handed over, at most, in percent of its
// time on a block read as usual. The threads spend about a block's time on
// every block: a smaller gain would buy speed with processor time out of
// proportion to it.
constexpr int64_t CF_AHEAD_GAIN_PERCENT = 75;


// Whether a store on device can be read ahead: the device offers reads
// beside its handle and the count of its changes.
bool cf_ahead_possible(const DEVICE_OPS* device);

// Puts block n, whose entry (checked against the store) is given, into out
// when a slot holds it read and expanded: 1 when handed over, its checksum
// verified; 0 when the block is to be read as usual; -1 after the report
// of a checksum mismatch.
int16_t cf_ahead_take(CF_FILE* file, int32_t n, const CF_MAP_ENTRY& entry,
                      uint8_t* out);

// Notes that block n was read; in a run of CF_AHEAD_RUN blocks and
// CF_AHEAD_RUN_BYTES or more (each block read from its first byte right
// after the one before), queues the stored blocks after n for
// the threads while that pays, starting them on the first occasion. A file whose threads cannot be had reads
// nothing ahead from then on. Never fails.
void cf_ahead_after(CF_FILE* file, int32_t n);

// Stops the file's threads and releases every slot.
void cf_ahead_stop(CF_FILE* file);

}  // namespace revaro

#endif
