// Writing behind: a writer's changed blocks are packed on threads of the
// handle's own while it goes on writing, each in a slot of its own, and
// handed back for storing (records, writes, map) on the writer's thread in
// the order they were queued, so that every store happens as it would
// without the threads and the file comes out byte for byte the same.
//
// A layer queues a block where it would store it, and has every queued
// block stored before anything that reads or changes the store, the map or
// a queued block's entry.
#ifndef REVARO_COMPRESSED_CF_BEHIND_H
#define REVARO_COMPRESSED_CF_BEHIND_H

#include <cstdint>

#include "compressed/cf.h"

namespace revaro {

struct BC_DICT;
struct BLOCK_CODEC;
struct CF_BEHIND;

// Threads of one file at most; a file has one slot more than threads.
constexpr uint16_t CF_BEHIND_MAX = 64;

// What packing a block takes, copied at the start so that the threads
// read nothing of the handle: the first format's compress function, or
// the second's codec and level; the block size.
struct CF_PACKING {
  CF_BLOCK_FN compress;
  const BLOCK_CODEC* codec;
  int32_t level;
  uint32_t block_size;
  const BC_DICT* dict;  // the file's dictionary for packing; null for none
};

// Packs the block_size bytes at in into out: the packed length when it is
// shorter than the block and not 0, else 0 (the block is stored raw). Must
// be safe on any thread and touch nothing shared.
using CF_PACK_FN = uint32_t (*)(const CF_PACKING& packing, const uint8_t* in,
                                uint8_t* out);

// A queued block handed back for storing: its number, its bytes, and its
// packed length (0: raw) and packed bytes.
struct CF_BEHIND_BLOCK {
  int64_t n;
  const uint8_t* block;
  const uint8_t* packed;
  uint32_t packed_length;
};

// Stores a block handed back, on the writer's thread, as the layer stores
// its current block: 0, or -1 after a report.
using CF_PLACE_FN = int16_t (*)(void* file, const CF_BEHIND_BLOCK& block);

// Starts threads (1 to CF_BEHIND_MAX) packing with pack and packing, with
// threads + 1 slots of block_room and packed_room bytes (through
// mem_alloc_wide). Null, with nothing running, when memory or a thread was
// lacking.
CF_BEHIND* cf_behind_start(uint16_t threads, uint32_t block_room,
                           uint32_t packed_room, CF_PACK_FN pack,
                           const CF_PACKING& packing);

// Stops the threads and releases every slot; what is queued is dropped.
// Null is ignored.
void cf_behind_stop(CF_BEHIND* behind);

// Whether block n is queued (and not yet stored).
bool cf_behind_holds(const CF_BEHIND* behind, int64_t n);

// Whether nothing is queued.
bool cf_behind_empty(const CF_BEHIND* behind);

// Queues a copy of the block_size bytes of block n at block. When every
// slot is taken, the oldest is stored first (place); a failure there is
// returned (-1, after its report) with n not queued and the oldest kept
// queued at the head. 0 when queued.
int16_t cf_behind_queue(CF_BEHIND* behind, int64_t n, const uint8_t* block,
                        CF_PLACE_FN place, void* file);

// Stores every queued block, oldest first, waiting for each one's packing
// (packing it on this thread when no thread has begun on it): 0, or -1
// after the report of the first failed store, which stays queued at the
// head with those after it.
int16_t cf_behind_drain(CF_BEHIND* behind, CF_PLACE_FN place, void* file);

}  // namespace revaro

#endif
