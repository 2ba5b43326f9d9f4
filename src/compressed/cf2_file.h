// The per-handle record of an open format-2 file and the layer's handle
// table.
#ifndef REVARO_COMPRESSED_CF2_FILE_H
#define REVARO_COMPRESSED_CF2_FILE_H

#include <cstdint>

#include "compressed/cf.h"
#include "compressed/cf2_header.h"
#include "compressed/cf2_map_cache.h"

namespace revaro {

// Bytes of a map page, and entries in one.
constexpr uint32_t CF2_PAGE_BYTES = 4096;
constexpr uint32_t CF2_PAGE_ENTRIES = 256;
constexpr uint32_t CF2_ENTRY_SIZE = 16;
// Bit 31 of an entry's stored word: the record holds the block raw.
constexpr uint32_t CF2_RAW = 0x80000000;

// One map entry as decoded: a block's (leaf) or a page's (index page; no
// stored word).
struct CF2_ENTRY {
  uint64_t record;  // 0: never stored / no page
  uint32_t stored;  // stored length, CF2_RAW when raw
  uint32_t crc;     // CRC-32C of the stored bytes or of the page
};

// The page held for one level of the map: the path to the last block
// looked up, one page a level.
struct CF2_PAGE {
  uint8_t* bytes;   // CF2_PAGE_BYTES, null until the level is first used
  uint64_t number;  // page number at its level: block >> (8 x level)
  uint64_t record;  // its record, 0 while it has none
  uint8_t valid;    // bytes hold page number
  uint8_t dirty;    // bytes differ from the record's
};

struct CF2_DICT;

struct CF2_FILE {
  CF2_HEADER header;     // current; its root and sums follow the map's pages
  uint8_t header_dirty;  // header differs from the one on disk
  uint8_t writable;      // opened read-write
  int16_t store;         // wide record store, -1 for none
  uint8_t* block;        // current block, expanded (block size + slack)
  uint8_t* packed;       // a block in stored form (block size + slack)
  int64_t current;       // block held in the block buffer, -1 for none
  uint8_t block_dirty;   // block buffer holds bytes not yet stored
  int64_t position;      // logical position of the next transfer
  CF2_PAGE pages[CF2_MAX_DEPTH + 1];  // by level, 1 (leaves) to the depth
  CF2_MAP_CACHE map_cache;  // clean pages read or written before
  CF_BLOCK_FN compress;
  CF_BLOCK_FN decompress;
  CF2_DICT* dict;  // the file's dictionary, shared; null for none
  uint8_t compacting;     // commits give space back (see cf2_compact.h)
  uint64_t stored_bytes;  // bytes of blocks stored since the last commit
  uint64_t released_bytes;  // bytes truncations released since then
  uint64_t compact_leaf;  // leaf page the next commit's search starts at
  // A read-only handle over the pager: the commit (the store's even commit
  // count) the header and map pages are of; -1 for none.
  uint8_t follows;
  int64_t state;
  // Writing behind: threads asked for (0: none), and the running state
  // (null until a first store).
  uint16_t behind_threads;
  struct CF_BEHIND* behind;
};

// Bytes of a handle's block buffer, and of its packed buffer, which holds
// any codec's output for a block, for blocks of block_size bytes.
uint32_t cf2_block_room(uint32_t block_size);
uint32_t cf2_packed_room(uint32_t block_size);

// The gap limit of a store that grows by one chunk at a time, at most a
// block's record, a page or, once, the dictionary's record (largest
// bytes): its device, when it can, refuses a write starting further past
// the end than twice that.
int64_t cf2_store_gap_limit(uint32_t largest);

// The open file of handle, or null.
CF2_FILE* cf2_file(int16_t handle);

// Takes a handle for a new, zeroed record: the handle, or -1.
int16_t cf2_acquire();

// Releases the handle's record.
void cf2_release(int16_t handle);

// The block size of new files.
uint32_t cf2_configured_block_size();

}  // namespace revaro

#endif
