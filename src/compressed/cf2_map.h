// The paged block map of a format-2 file: one page a level is held (the
// path to the last block looked up); a page changed is written back into
// its record when the path leaves it or at a commit, and its new sum goes
// into the entry above it (the header's root fields for the top page).
// Pages read or written back are kept clean in the handle's map cache,
// so that the path, moving, reads each from the store once.
#ifndef REVARO_COMPRESSED_CF2_MAP_H
#define REVARO_COMPRESSED_CF2_MAP_H

#include <cstdint>

#include "compressed/cf2_file.h"
#include "records/hf.h"

namespace revaro {

// Reads and writes one 16-byte entry.
CF2_ENTRY cf2_decode_entry(const uint8_t* in);
void cf2_encode_entry(const CF2_ENTRY& entry, uint8_t* out);

// Entry n of the map (n below the block count) into *entry, reading pages
// as needed, each checked against its sum: 0, or -1 after a report.
int16_t cf2_get_entry(CF2_FILE* file, uint64_t n, CF2_ENTRY* entry);

// Whether every page on the path to block n is held, so that looking n up
// or replacing its entry reads and writes nothing of the store.
bool cf2_path_held(const CF2_FILE* file, uint64_t n);

// Replaces entry n (below the block count): 0, or -1 after a report.
int16_t cf2_put_entry(CF2_FILE* file, uint64_t n, const CF2_ENTRY& entry);

// Raises the block count to count (at most CF2_MAX_BLOCKS), adding top
// pages as the depth grows; the new blocks are never stored. 0, or -1.
int16_t cf2_grow_map(CF2_FILE* file, uint64_t count);

// Lowers the block count to count: the records of blocks and pages past it
// are released and the depth falls to the one count fixes. Nothing of the
// map stays held; the bytes given to the free space count as released.
// 0, or -1 after a report.
int16_t cf2_shrink_map(CF2_FILE* file, uint64_t count);

// Writes every changed page, the leaves first, so that the header's root
// fields name the map as it now is: 0, or -1 after a report.
int16_t cf2_save_map(CF2_FILE* file);

// The bytes of a buffer cf2_read_page fills: a page, and the chunk header
// word read with it in the same read.
constexpr uint32_t CF2_PAGE_ROOM = CF2_PAGE_BYTES + HF_WIDE_WORD;

// Reads the page named (its record and sum) into the first CF2_PAGE_BYTES
// of buffer (CF2_PAGE_ROOM bytes), checked against the store and its sum; a
// record of 0 is a page of zeros. 0, or -1 after a report.
int16_t cf2_read_page(CF2_FILE* file, const CF2_ENTRY& named, uint8_t* buffer);

// Forgets every page held or kept, changed or not; the buffers stay.
void cf2_forget_map(CF2_FILE* file);

// Releases the page buffers and the pages kept.
void cf2_release_map(CF2_FILE* file);

}  // namespace revaro

#endif
