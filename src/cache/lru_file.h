// The block cache's data: the library-wide settings, the size table, the
// buffer pool with its allocator, and the per-handle record LRU_FILE.
#ifndef REVARO_CACHE_LRU_FILE_H
#define REVARO_CACHE_LRU_FILE_H

#include <cstdint>

#include "base/device.h"
#include "base/slots.h"
#include "base/tree.h"

namespace revaro {

// Settings used by the next lru_open, changed only by lru_configure.
struct LRU_SETTINGS {
  uint16_t block_size;       // requested; the open takes a power of two
  uint16_t cache_kb;         // memory for the block buffers, in KB
  const DEVICE_OPS* device;  // device of the next open
};

constexpr uint16_t LRU_DEFAULT_BLOCK_SIZE = 512;
constexpr uint16_t LRU_DEFAULT_CACHE_KB = 8;
constexpr uint32_t LRU_KB = 1024;

// The settings now in force (initially 512 bytes, 8 KB, the plain device).
LRU_SETTINGS& lru_settings();

// One row of the size table: a power of two and its log2.
struct SIZE_ROW {
  uint16_t shift;
  uint16_t size;
};

// Rows (15, 32768) down to (1, 2), ended by (0, 0).
constexpr int LRU_SIZE_ROWS = 16;
extern const SIZE_ROW LRU_SIZE_TABLE[LRU_SIZE_ROWS];

// The row whose size equals size, or null.
const SIZE_ROW* lru_size_row(uint32_t size);

// Buffer-pool allocator operations.
constexpr int16_t POOL_CREATE = 1;
constexpr int16_t POOL_DESTROY = 2;
constexpr int16_t POOL_ADDRESS = 3;

// The pool allocator's shape: operation, number (buffer count or buffer
// number), block size, pointer (address of the pool pointer, or the pool).
using POOL_HOOK = void* (*)(int16_t operation, uint16_t number,
                            uint16_t block_size, void* pointer);

// Bytes of one pool chunk, each one allocation.
constexpr uint32_t POOL_CHUNK_BYTES = 32768;

// The block buffers of one handle, cut into chunks of POOL_CHUNK_BYTES; all
// chunks are full except possibly the last.
struct BUF_POOL {
  uint16_t chunk_shift;  // log2 of the buffers in a full chunk
  uint16_t block_shift;  // log2 of the block size
  uint16_t chunk_mask;   // buffers in a full chunk, minus 1
  uint16_t chunk_count;  // number of chunks
  uint8_t** chunks;      // chunk_count chunk addresses
};

// The built-in allocator.
// POOL_CREATE (count, block size, BUF_POOL** out): stores the new pool
// through out at once and returns it; null on failure, with every
// allocation made so far reachable from *out for POOL_DESTROY.
// POOL_DESTROY (-, -, pool or null): releases everything; returns null.
// POOL_ADDRESS (buffer number, -, pool): the buffer's address; null only for
// a number outside the pool.
void* pool_op(int16_t operation, uint16_t number, uint16_t block_size,
              void* pointer);

// The pool hook that new handles copy; lru_open keeps pool_op in it.
POOL_HOOK& lru_pool_hook();

// Buffers of one handle at most.
constexpr uint16_t LRU_MAX_BUFFERS = 16000;

struct BLOCK_ENTRY;

// Blocks a handle remembers having read in part past the cache.
constexpr uint16_t LRU_PASSED_SLOTS = 64;

// One open cache handle.
struct LRU_FILE {
  TREE_NODE* root;           // index of cached blocks (BLOCK_ENTRY payloads)
  uint16_t buffers_in_use;   // buffers handed out, in order 0, 1, 2, ...
  uint16_t buffer_count;     // buffers in the pool, 1 to LRU_MAX_BUFFERS
  int16_t device_handle;     // the device's open result; -1 until then
  BLOCK_ENTRY* newest;       // most recently used block, null when none
  uint16_t block_size;       // a power of two
  int64_t position;          // position of the next read or write
  int64_t length;            // logical length, unwritten writes included
  // The largest position the device takes: 2^31 - 1 unless it offers the
  // wide seek and truncation.
  int64_t reach;
  const DEVICE_OPS* device;  // every device call of the handle
  bool read_only;            // opened without write access
  bool written;              // read-only, and a write was taken since
  POOL_HOOK pool_hook;       // the handle's own copy of the pool hook
  BUF_POOL* pool;            // null until created
  uint16_t block_shift;      // log2 of the block size
  uint16_t block_mask;       // block size minus 1
  // Where the device stands and how long it is, as far as this handle's own
  // calls tell (the handle alone moves its device); -1 when not known.
  int64_t device_position;
  int64_t device_length;
  int64_t read_end;  // where the last read ended
  // Where the last read ended when it was a block or longer and went
  // straight from the device to the caller; -1 otherwise.
  int64_t long_read_end;
  // A read-only handle following its device's commits (DEVICE_OPS::follow):
  // the count its blocks and length are of (-1: none), and the count's
  // place in memory, which a follow loads while nothing changed (or null).
  bool follows;
  int64_t seen;
  const uint64_t* seen_word;
  bool quiet;  // the last follow found the count as it was
  // Blocks lately read in part past the cache, at their number modulo
  // LRU_PASSED_SLOTS; -1 in a slot that holds none.
  int64_t passed[LRU_PASSED_SLOTS];
};

// Results of lru_size_handle.
constexpr int16_t LRU_SIZED = 0;
constexpr int16_t LRU_NO_BLOCK_SIZE = 1;  // block setting below 2, or 0 KB
constexpr int16_t LRU_NO_BUFFER = 2;      // the cache holds no whole block

// Sets the block size, shift, mask and buffer count of file from a block
// size setting and a cache size in KB: the largest power of two not above
// the setting, and as many buffers as fit (at most LRU_MAX_BUFFERS).
int16_t lru_size_handle(LRU_FILE* file, uint16_t block_setting,
                        uint16_t cache_kb);

// The cache's handle table.
SLOT_TABLE& lru_slots();

// The record of an open handle, or null.
LRU_FILE* lru_record(int16_t handle);

// lru_read of an open handle's record.
uint16_t lru_read_record(LRU_FILE* file, void* buffer, uint16_t count);

}  // namespace revaro

#endif
