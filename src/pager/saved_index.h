// Which pages of a file's committed bytes the journal already holds: one
// bit per page, in chunks allocated when first needed, reached through
// tables of chunks allocated when first needed.
#ifndef REVARO_PAGER_SAVED_INDEX_H
#define REVARO_PAGER_SAVED_INDEX_H

#include <cstdint>

namespace revaro {

// Bytes of one chunk, chunks of one table, and tables enough for every page
// below 2^31 (every page of a file of PAGER_LENGTH_LIMIT bytes).
constexpr uint32_t SAVED_CHUNK_BYTES = 4096;
constexpr uint32_t SAVED_CHUNK_PAGES = SAVED_CHUNK_BYTES * 8;
constexpr uint32_t SAVED_TABLE_CHUNKS = 4096;
constexpr uint32_t SAVED_TABLES = 16;

struct SAVED_INDEX {
  uint8_t** tables[SAVED_TABLES];
};

// Whether page is marked.
bool saved_has(const SAVED_INDEX* index, uint32_t page);

// Marks page; false when its chunk could not be allocated.
bool saved_mark(SAVED_INDEX* index, uint32_t page);

// Unmarks every page and releases the chunks.
void saved_clear(SAVED_INDEX* index);

}  // namespace revaro

#endif
