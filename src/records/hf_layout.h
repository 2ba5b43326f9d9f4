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
#include "records/hf.h"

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
constexpr uint64_t HF_IN_USE = 1;       // the chunk holds a record
constexpr uint64_t HF_PREV_IN_USE = 2;  // the chunk before it is in use
constexpr uint64_t HF_BITS_MASK = 3;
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

// Store positions, sizes and words as this layer handles them: 64 bits,
// whatever the width of the words on disk.
using HF_POS = uint64_t;
// Entries of the path stack of a narrow store (see hf_tree.h) and of the
// widest store.
constexpr int HF_PATH_NARROW = 35;
constexpr int HF_PATH_LIMIT = 90;

// Where a store keeps its words and how wide they are. The narrow geometry
// is the one the constants above describe; the wide one has 8-byte words,
// store positions equal to file offsets and the header words inside the
// file's first 128 bytes, which the store's client owns otherwise.
struct HF_GEOMETRY {
  HF_POS origin;    // file offset of store position 0
  HF_POS word;      // bytes of a word on disk: 4 or 8
  HF_POS end_word;  // store positions of the three header words
  HF_POS free_total_word;
  HF_POS root_word;
  HF_POS first_chunk;  // the first chunk's position; the empty store end
  HF_POS min_chunk;    // header, two links and footer; also the least
                       // remainder a chunk is split for
  HF_POS max_end;      // the largest store end and chunk size
  HF_POS link_mask;    // the position bits of a link word
  HF_POS balance_bit;  // the balance bit of a link word
  HF_POS align;        // every chunk size and position is a multiple
  int path_max;        // deepest free-space tree of a sound store
};

// Format 1's store: 4-byte words after a client word.
extern const HF_GEOMETRY HF_NARROW;
// The 8-byte store of format 2. Its chunk sizes and positions are multiples
// of 8, so no position or length is ever HF_FAILED. A store of at most 2^62
// bytes holds at most 2^57 free chunks, and an AVL tree of height 84 needs
// more nodes than that.
extern const HF_GEOMETRY HF_WIDE;

// The per-handle record of an open store.
struct HF_FILE {
  int16_t device_handle;     // -1 when the device file is not open
  uint64_t size_limit;       // file bytes the store may grow to
  const DEVICE_OPS* device;  // every byte of the file goes through it
  // The store end as last read by the running operation; every chunk and
  // link met must lie below it. Refreshed by hf_store_end, never trusted
  // across operations.
  HF_POS bound;
  // The store's geometry; null for the narrow one.
  const HF_GEOMETRY* geometry;
};

// The open store of handle with its device file open, or null.
HF_FILE* hf_open_file(int16_t handle);

// The geometry of file's store.
inline const HF_GEOMETRY& hf_geometry(const HF_FILE* file) {
  return file->geometry != nullptr ? *file->geometry : HF_NARROW;
}

// Decoding a chunk header word (or the end word).
inline HF_POS hf_word_size(HF_POS word) { return word >> HF_SIZE_SHIFT; }
inline HF_POS hf_word_bits(HF_POS word) { return word & HF_BITS_MASK; }
// The same for a narrow store's 32-bit word.
inline uint32_t hf_word_size(uint32_t word) { return word >> HF_SIZE_SHIFT; }
inline uint32_t hf_word_bits(uint32_t word) { return word & HF_BITS_MASK; }

// Seeks the device to store position p (file offset p + origin) and reads
// the word there.
int16_t hf_read_word(const HF_FILE* file, HF_POS p, HF_POS* value);

// Seeks the device to store position p and writes the word there.
int16_t hf_write_word(const HF_FILE* file, HF_POS p, HF_POS value);

// Rewrites the word at p as (old AND keep) OR set: one read, one write.
int16_t hf_update_word(const HF_FILE* file, HF_POS p, HF_POS keep, HF_POS set);

// The size field (bits 2 and up) of the word at q.
int16_t hf_chunk_size(const HF_FILE* file, HF_POS q, HF_POS* size);
// Sets the size field of the word at q to size, keeping its low bits.
int16_t hf_set_chunk_size(const HF_FILE* file, HF_POS q, HF_POS size);
// The low two bits of the word at q.
int16_t hf_chunk_bits(const HF_FILE* file, HF_POS q, HF_POS* bits);
// Sets the low two bits of the word at q, keeping its size field.
int16_t hf_set_chunk_bits(const HF_FILE* file, HF_POS q, HF_POS bits);

// The store end from the end word (at least HF_HEADER_SIZE), and its
// last-in-use bit when last_in_use is not null; the end becomes the bound
// of the running operation.
int16_t hf_store_end(HF_FILE* file, HF_POS* end, HF_POS* last_in_use);

// Whether v can be the position of a free node of the store: 0 (none) or a
// chunk of the minimum size that fits below the bound.
bool hf_link_valid(const HF_FILE* file, HF_POS v);

// The chunk size of the chunk at q, which must be at least HF_MIN_CHUNK and
// end within the bound; bits receives the low bits when not null.
int16_t hf_node_size(const HF_FILE* file, HF_POS q, HF_POS* size, HF_POS* bits);

// The root of the free-space tree (bits 0-30 of the root word).
int16_t hf_root(const HF_FILE* file, HF_POS* node);
// Sets the root, keeping bit 31 of the root word.
int16_t hf_set_root(const HF_FILE* file, HF_POS node);

// The link on side of node q (balance bit cleared); a link that points
// outside the store fails.
int16_t hf_link(const HF_FILE* file, HF_POS q, uint8_t side, HF_POS* node);
// Sets the link on side of node q, keeping that word's balance bit.
int16_t hf_set_link(const HF_FILE* file, HF_POS q, uint8_t side, HF_POS node);
// Sets the link on side of parent, or the root when parent is 0.
int16_t hf_set_parent_link(const HF_FILE* file, HF_POS parent, uint8_t side,
                           HF_POS node);

// The balance code of node q (0..2; code 3 fails).
int16_t hf_balance(const HF_FILE* file, HF_POS q, HF_POS* code);
// Sets the balance code of q: the lesser link word, then the greater one,
// each keeping its link.
int16_t hf_set_balance(const HF_FILE* file, HF_POS q, HF_POS code);

// Writes both link words of q as 0: no children, balance code 0.
int16_t hf_clear_node(const HF_FILE* file, HF_POS q);

// Lays out an empty store: end word 12 (128 wide) with the last-in-use bit,
// root 0, free total 0; a wide store's file is made to reach its first
// chunk.
int16_t hf_init(HF_FILE* file);

// The same reads for callers that hold narrow stores' values in 32 bits.
int16_t hf_read_word(const HF_FILE* file, HF_POS p, uint32_t* value);
int16_t hf_chunk_size(const HF_FILE* file, HF_POS q, uint32_t* size);
int16_t hf_chunk_bits(const HF_FILE* file, HF_POS q, uint32_t* bits);
int16_t hf_store_end(HF_FILE* file, uint32_t* end, uint32_t* last_in_use);
int16_t hf_node_size(const HF_FILE* file, HF_POS q, uint32_t* size,
                     uint32_t* bits);
int16_t hf_root(const HF_FILE* file, uint32_t* node);
int16_t hf_link(const HF_FILE* file, HF_POS q, uint8_t side, uint32_t* node);
int16_t hf_balance(const HF_FILE* file, HF_POS q, uint32_t* code);

}  // namespace revaro

#endif
