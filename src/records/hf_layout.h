// The layout of a record-store file and the word-level access to it.
//
// File offset 0 holds the client word; everything after it is the store
// proper, addressed by store positions (store position p is file offset
// p + HF_ORIGIN). The store header is three words: the end word (store end
// and last-in-use bit), the free-total word and the root word of the
// free-space tree. Chunks tile the store from HF_HEADER_SIZE to the store
// end; a free chunk is a node of the on-disk free-space tree.
//
// Every access reads or writes the file at once; nothing is kept in memory
// between operations. Every function returns 0 (or a result through an out
// parameter) on success and -1 when the device falls short or a word read
// from the file cannot belong to a consistent store.
#ifndef REVARO_RECORDS_HF_LAYOUT_H
#define REVARO_RECORDS_HF_LAYOUT_H

#include <cstdint>

#include "base/device.h"

namespace revaro {

// File offset of store position 0.
constexpr uint32_t HF_ORIGIN = 4;
// Store positions of the header words.
constexpr uint32_t HF_END_WORD = 0;
constexpr uint32_t HF_FREE_TOTAL_WORD = 4;
constexpr uint32_t HF_ROOT_WORD = 8;
// Size of the store header; the position of the first chunk.
constexpr uint32_t HF_HEADER_SIZE = 12;
// The smallest chunk: header, two links and footer.
constexpr uint32_t HF_MIN_CHUNK = 16;
// The largest store end (and chunk size) the 30-bit fields can express.
constexpr uint32_t HF_MAX_END = 0x3FFFFFFF;
// The size limit of a store opened with limit 0.
constexpr uint32_t HF_DEFAULT_LIMIT = 0x7FFFFFFF;
// Width of one word in the file.
constexpr uint32_t HF_WORD = 4;

// Low bits of a chunk header word (and of the end word).
constexpr uint32_t HF_IN_USE = 1;       // the chunk holds a record
constexpr uint32_t HF_PREV_IN_USE = 2;  // the chunk before it is in use
constexpr uint32_t HF_BITS_MASK = 3;
constexpr uint32_t HF_SIZE_SHIFT = 2;

// Link words: bits 0-30 a chunk position, bit 31 one balance bit.
constexpr uint32_t HF_LINK_MASK = 0x7FFFFFFF;
constexpr uint32_t HF_BALANCE_BIT = 0x80000000;

// Sides of a free node; a link word sits at node + 4 (lesser) or
// node + 8 (greater).
constexpr uint8_t HF_LESSER = 0;
constexpr uint8_t HF_GREATER = 1;

// Balance codes: 2 x (bit 31 of the lesser link) + (bit 31 of the greater
// link). The bit saying the greater side is taller sits in the lesser link.
constexpr uint32_t HF_LEVEL = 0;
constexpr uint32_t HF_LESSER_TALLER = 1;
constexpr uint32_t HF_GREATER_TALLER = 2;

// The per-handle record of an open store.
struct HF_FILE {
  int16_t device_handle;     // -1 when the device file is not open
  uint32_t size_limit;       // file bytes the store may grow to
  const DEVICE_OPS* device;  // every byte of the file goes through it
  // The store end as last read by the running operation; every chunk and
  // link met must lie below it. Refreshed by hf_store_end, never trusted
  // across operations.
  uint32_t bound;
};

// Decoding a chunk header word (or the end word).
inline uint32_t hf_word_size(uint32_t word) { return word >> HF_SIZE_SHIFT; }
inline uint32_t hf_word_bits(uint32_t word) { return word & HF_BITS_MASK; }

// Seeks the device to file offset p + 4 and reads the 4-byte word there.
int16_t hf_read_word(const HF_FILE* file, uint32_t p, uint32_t* value);

// Seeks the device to file offset p + 4 and writes the 4-byte word there.
int16_t hf_write_word(const HF_FILE* file, uint32_t p, uint32_t value);

// Rewrites the word at p as (old AND keep) OR set: one read, one write.
int16_t hf_update_word(const HF_FILE* file, uint32_t p, uint32_t keep,
                       uint32_t set);

// The size field (bits 2-31) of the word at q.
int16_t hf_chunk_size(const HF_FILE* file, uint32_t q, uint32_t* size);
// Sets the size field of the word at q to size, keeping its low bits.
int16_t hf_set_chunk_size(const HF_FILE* file, uint32_t q, uint32_t size);
// The low two bits of the word at q.
int16_t hf_chunk_bits(const HF_FILE* file, uint32_t q, uint32_t* bits);
// Sets the low two bits of the word at q, keeping its size field.
int16_t hf_set_chunk_bits(const HF_FILE* file, uint32_t q, uint32_t bits);

// The store end from the end word (at least HF_HEADER_SIZE), and its
// last-in-use bit when last_in_use is not null; the end becomes the bound
// of the running operation.
int16_t hf_store_end(HF_FILE* file, uint32_t* end, uint32_t* last_in_use);

// Whether v can be the position of a free node of the store: 0 (none) or a
// chunk of the minimum size that fits below the bound.
bool hf_link_valid(const HF_FILE* file, uint32_t v);

// The chunk size of the chunk at q, which must be at least HF_MIN_CHUNK and
// end within the bound; bits receives the low bits when not null.
int16_t hf_node_size(const HF_FILE* file, uint32_t q, uint32_t* size,
                     uint32_t* bits);

// The root of the free-space tree (bits 0-30 of the root word).
int16_t hf_root(const HF_FILE* file, uint32_t* node);
// Sets the root, keeping bit 31 of the root word.
int16_t hf_set_root(const HF_FILE* file, uint32_t node);

// The link on side of node q (balance bit cleared); a link that points
// outside the store fails.
int16_t hf_link(const HF_FILE* file, uint32_t q, uint8_t side,
                uint32_t* node);
// Sets the link on side of node q, keeping that word's balance bit.
int16_t hf_set_link(const HF_FILE* file, uint32_t q, uint8_t side,
                    uint32_t node);
// Sets the link on side of parent, or the root when parent is 0.
int16_t hf_set_parent_link(const HF_FILE* file, uint32_t parent,
                           uint8_t side, uint32_t node);

// The balance code of node q (0..2; code 3 fails).
int16_t hf_balance(const HF_FILE* file, uint32_t q, uint32_t* code);
// Sets the balance code of q: the lesser link word, then the greater one,
// each keeping its link.
int16_t hf_set_balance(const HF_FILE* file, uint32_t q, uint32_t code);

// Writes both link words of q as 0: no children, balance code 0.
int16_t hf_clear_node(const HF_FILE* file, uint32_t q);

// Lays out an empty store: end word 12 with the last-in-use bit, root 0,
// free total 0.
int16_t hf_init(HF_FILE* file);

}  // namespace revaro

#endif
