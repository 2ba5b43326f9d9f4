// Block lookup, eviction and write-back: the cached blocks of a handle are
// indexed by block number in the tree and ordered by recency in a ring.
#ifndef REVARO_CACHE_LRU_LOOKUP_H
#define REVARO_CACHE_LRU_LOOKUP_H

#include <cstdint>

#include "cache/lru_file.h"
#include "base/tree.h"

namespace revaro {

// The payload of every node of a handle's block index, one per assigned
// buffer.
struct BLOCK_ENTRY {
  BLOCK_ENTRY* older;  // next less recently used; the oldest's is the newest
  BLOCK_ENTRY* newer;  // next more recently used; the newest's is the oldest
  int64_t block;       // block number held by the buffer
  uint16_t word;       // buffer number << 1 | dirty bit
  // The block is cached but its bytes were read past the buffer (on a
  // read-only handle), which is filled when they are first needed; clean.
  bool unread;
};

constexpr uint16_t BLOCK_DIRTY = 1;

inline uint16_t entry_buffer(const BLOCK_ENTRY* e) { return e->word >> 1; }
inline bool entry_dirty(const BLOCK_ENTRY* e) {
  return (e->word & BLOCK_DIRTY) != 0;
}
inline void entry_set_dirty(BLOCK_ENTRY* e) { e->word |= BLOCK_DIRTY; }
inline void entry_clear_dirty(BLOCK_ENTRY* e) {
  e->word &= static_cast<uint16_t>(~BLOCK_DIRTY);
}

// The node that carries an entry.
inline TREE_NODE* entry_node(BLOCK_ENTRY* e) {
  return reinterpret_cast<TREE_NODE*>(reinterpret_cast<char*>(e) -
                                      TREE_PAYLOAD_OFFSET);
}
inline BLOCK_ENTRY* node_entry(TREE_NODE* node) {
  return static_cast<BLOCK_ENTRY*>(tree_payload(node));
}

// Orders entries by block number (signed); -1, 0 or 1.
int16_t block_entry_cmp(const void* a, const void* b);

// The address of the entry's buffer through the handle's pool hook, or null.
inline uint8_t* entry_address(const LRU_FILE* file, const BLOCK_ENTRY* e) {
  return static_cast<uint8_t*>(file->pool_hook(POOL_ADDRESS, entry_buffer(e),
                                               file->block_size, file->pool));
}

// The entry of block n, made the newest. *hit is 1 when the cache holds
// the block (its buffer holds the bytes unless unread), 0 when it has just
// been assigned (clean, not unread, contents undefined) and the caller must
// fill it. Null after a reported failure, with the tree, the ring and the
// dirty bits unchanged.
BLOCK_ENTRY* lru_lookup(LRU_FILE* file, int64_t n, int16_t* hit);

// Gives up an entry whose buffer could not be filled: it leaves the index
// of real blocks and becomes the oldest clean entry, the first to be reused.
void lru_discard(LRU_FILE* file, BLOCK_ENTRY* e);

// Writes the entry's buffer, up to the logical length, at its block's start
// and clears its dirty bit. 0, or -1 after a reported failure (still dirty).
int16_t lru_write_back(LRU_FILE* file, BLOCK_ENTRY* e);

// lru_write_back of every dirty entry under node, in ascending block
// number; 0, or -1 at the first failure.
int16_t lru_write_back_all(LRU_FILE* file, TREE_NODE* node);

}  // namespace revaro

#endif
