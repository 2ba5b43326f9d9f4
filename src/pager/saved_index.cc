/*
 * Keeps a bitmap of page numbers, split into chunks that stay null until a page in them is marked.
 * The chunk pointers must start out null, because marking and clearing both act on any other
 * value.
 */
#include "pager/saved_index.h"

#include <cstring>

#include "base/memory.h"

namespace revaro {

bool saved_has(const SAVED_INDEX* index, uint32_t page) {
  const uint32_t chunk = page / SAVED_CHUNK_PAGES;
  if (chunk >= SAVED_CHUNKS || index->chunks[chunk] == nullptr) return false;
  const uint32_t bit = page % SAVED_CHUNK_PAGES;
  // Page 32770 lies in chunk 1 at bit 2, so byte 0 is shifted right by 2.
  return (index->chunks[chunk][bit / 8] >> (bit % 8) & 1) != 0;
}

bool saved_mark(SAVED_INDEX* index, uint32_t page) {
  const uint32_t chunk = page / SAVED_CHUNK_PAGES;
  if (chunk >= SAVED_CHUNKS) return false;
  if (index->chunks[chunk] == nullptr) {
    auto* bits = static_cast<uint8_t*>(mem_alloc(SAVED_CHUNK_BYTES));
    if (bits == nullptr) return false;
    std::memset(bits, 0, SAVED_CHUNK_BYTES);
    index->chunks[chunk] = bits;
  }
  const uint32_t bit = page % SAVED_CHUNK_PAGES;
  index->chunks[chunk][bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  return true;
}

void saved_clear(SAVED_INDEX* index) {
  for (uint8_t*& chunk : index->chunks) {
    if (chunk != nullptr) mem_free(chunk);
    // Null again, so the index can be reused at once.
    chunk = nullptr;
  }
}

}  // namespace revaro
