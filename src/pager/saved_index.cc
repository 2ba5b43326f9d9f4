/*
 * Looks a page's bit up in two steps, from a fixed array of tables to a table's chunks of bits.
 * Queries and marks share one lookup that allocates only for a mark, so asking about an unmarked
 * page costs no memory. Marks are set singly and dropped all together, which also frees the
 * tables.
 */
#include "pager/saved_index.h"

#include <cstring>

#include "base/memory.h"

namespace revaro {

namespace {

constexpr uint32_t TABLE_PAGES = SAVED_TABLE_CHUNKS * SAVED_CHUNK_PAGES;
constexpr uint32_t TABLE_BYTES = SAVED_TABLE_CHUNKS * sizeof(uint8_t*);
static_assert(TABLE_BYTES <= UINT16_MAX, "one table is one allocation");

// The chunk holding page's bit, or null when none was allocated (and, with
// make, none could be).
uint8_t* chunk_of(SAVED_INDEX* index, uint32_t page, bool make) {
  // Page 134250500 falls in table 1 (134217728 pages each), chunk 1 of it, bit 4 of that chunk. A
  // page of 2^31 or more has no table, so it reads as unmarked and marking it fails.
  const uint32_t table = page / TABLE_PAGES;
  if (table >= SAVED_TABLES) return nullptr;
  uint8_t**& chunks = index->tables[table];
  if (chunks == nullptr) {
    if (!make) return nullptr;
    chunks = static_cast<uint8_t**>(mem_alloc(TABLE_BYTES));
    if (chunks == nullptr) return nullptr;
    for (uint32_t i = 0; i < SAVED_TABLE_CHUNKS; ++i) chunks[i] = nullptr;
  }
  uint8_t*& bits = chunks[page % TABLE_PAGES / SAVED_CHUNK_PAGES];
  // If this allocation fails, the table stays with a null chunk: a later mark tries again, and
  // saved_clear frees the table.
  if (bits == nullptr && make) {
    bits = static_cast<uint8_t*>(mem_alloc(SAVED_CHUNK_BYTES));
    if (bits != nullptr) std::memset(bits, 0, SAVED_CHUNK_BYTES);
  }
  return bits;
}

}  // namespace

bool saved_has(const SAVED_INDEX* index, uint32_t page) {
  const uint8_t* bits =
      chunk_of(const_cast<SAVED_INDEX*>(index), page, false);
  if (bits == nullptr) return false;
  const uint32_t bit = page % SAVED_CHUNK_PAGES;
  return (bits[bit / 8] >> (bit % 8) & 1) != 0;
}

bool saved_mark(SAVED_INDEX* index, uint32_t page) {
  uint8_t* bits = chunk_of(index, page, true);
  if (bits == nullptr) return false;
  const uint32_t bit = page % SAVED_CHUNK_PAGES;
  bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  return true;
}

void saved_clear(SAVED_INDEX* index) {
  for (uint8_t**& chunks : index->tables) {
    if (chunks == nullptr) continue;
    for (uint32_t i = 0; i < SAVED_TABLE_CHUNKS; ++i) {
      if (chunks[i] != nullptr) mem_free(chunks[i]);
    }
    mem_free(chunks);
    chunks = nullptr;
  }
}

}  // namespace revaro
