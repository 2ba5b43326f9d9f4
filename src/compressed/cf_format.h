// The compressed file's on-disk structures (header record and block-map
// entries), the layer's per-handle record, and the encoding of both
// on-disk forms.
#ifndef REVARO_COMPRESSED_CF_FORMAT_H
#define REVARO_COMPRESSED_CF_FORMAT_H

#include <cstdint>

#include "compressed/cf.h"
#include "compressed/cf_sums_format.h"

namespace revaro {

// Block sizes a new file may record, and the size of files created before
// any configuration.
constexpr uint16_t CF_MIN_BLOCK_SIZE = 64;
constexpr uint16_t CF_MAX_BLOCK_SIZE = 0xFC00;
constexpr uint16_t CF_DEFAULT_BLOCK_SIZE = 4096;

// Extra bytes of the block and packed buffers beyond the block size.
constexpr uint16_t CF_BUFFER_SLACK = 512;

// The header record: magic, logical length, block size, block count.
constexpr uint16_t CF_HEADER_SIZE = 16;
// The magic: seven characters and a zero byte; the last four characters
// are the format version in decimal.
constexpr char CF_MAGIC[8] = "ZKW0110";
constexpr uint16_t CF_MAGIC_COMPARED = 7;
constexpr uint16_t CF_MAGIC_PREFIX = 3;

// A block-map entry: record position and stored length.
constexpr uint16_t CF_ENTRY_SIZE = 6;
// Entries per in-memory map page, and the page's size in bytes.
constexpr uint16_t CF_PAGE_ENTRIES = 128;
constexpr uint16_t CF_PAGE_BYTES = CF_PAGE_ENTRIES * CF_ENTRY_SIZE;
// The block count is 16 bits wide: at most this many blocks.
constexpr int32_t CF_MAX_BLOCKS = 0xFFFF;

// The largest logical length a file of blocks of block_size bytes can
// reach: CF_MAX_BLOCKS blocks, and no position past the largest 32-bit one.
constexpr int32_t cf_capacity_for(uint16_t block_size) {
  const int64_t blocks = static_cast<int64_t>(CF_MAX_BLOCKS) * block_size;
  return blocks < INT32_MAX ? static_cast<int32_t>(blocks) : INT32_MAX;
}

// The store's own layout, as far as this layer checks positions against
// it: the store end of an empty store, and the lowest record position.
constexpr uint32_t CF_EMPTY_STORE_END = 12;
constexpr uint32_t CF_FIRST_RECORD = 16;

struct CF_HEADER {
  char magic[8];
  int32_t length;        // logical length
  uint16_t block_size;   // bytes per block
  uint16_t block_count;  // entries in the block map
};

struct CF_MAP_ENTRY {
  uint32_t record;  // record holding the block; 0: never stored
  uint16_t stored;  // bytes of the record in use for the block
};

// One open compressed file.
struct CF_FILE {
  CF_HEADER header;       // current header
  CF_HEADER header_copy;  // as on disk: accepted at open or written by the
                          // last commit; all zero for a new file
  int16_t store;          // record-store handle, -1 for none
  uint8_t block_dirty;    // block buffer holds bytes not yet stored
  uint8_t map_dirty;      // in-memory map differs from the one on disk
  uint8_t* block;         // current block, expanded (block size + slack)
  uint8_t* packed;        // a block in stored form (block size + slack)
  int32_t current;        // block held in the block buffer, -1 for none
  int32_t position;       // logical position of the next transfer
  uint8_t** pages;        // page directory; pages hold on-disk entries
  CF_BLOCK_FN compress;
  CF_BLOCK_FN decompress;
  uint16_t page_slots;    // pointers in the page directory
  uint8_t accepted;       // header accepted or created: flush may write
  uint32_t store_limit;   // a store end that covers every mapped record
  CF_SUMS sums;           // block checksums
  // Reading ahead: threads asked for (0: none), the expansion they may use
  // on their own, and the running state (null until a first read).
  uint16_t ahead_threads;
  CF_BLOCK_FN ahead_expand;
  struct CF_AHEAD* ahead;
  int32_t ahead_last;  // block read from the file last, -1 at first
  int32_t ahead_run;   // blocks read one after the other up to it
  // Giving space back at commits: whether this handle does, the bytes of
  // blocks stored since the last commit and the bytes its truncations
  // released (what bounds a commit's moves).
  uint8_t compacting;
  uint32_t stored_bytes;
  uint32_t released_bytes;
  // A read-only handle over the pager: the commit (the store's even commit
  // count) the header, map and sums were loaded from; -1 for none.
  bool follows;
  int64_t state;
  // Writing behind: threads asked for (0: none), and the running state
  // (null until a first store).
  uint16_t behind_threads;
  struct CF_BEHIND* behind;
};

// Writes the 16 on-disk bytes of header into out.
void cf_encode_header(const CF_HEADER& header, uint8_t* out);

// Reads a header from its 16 on-disk bytes.
CF_HEADER cf_decode_header(const uint8_t* in);

// Non-zero when the two headers differ in any of their on-disk bytes.
int cf_headers_differ(const CF_HEADER& a, const CF_HEADER& b);

// Reads and writes the 6 on-disk bytes of an entry.
CF_MAP_ENTRY cf_decode_entry(const uint8_t* in);
void cf_encode_entry(const CF_MAP_ENTRY& entry, uint8_t* out);

}  // namespace revaro

#endif
