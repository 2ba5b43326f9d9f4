// The in-memory block map: pages of 128 entries in their on-disk form,
// reached through the page directory; loaded at open, grown by writes and
// written after the store end at flush.
#ifndef REVARO_COMPRESSED_CF_MAP_H
#define REVARO_COMPRESSED_CF_MAP_H

#include <cstdint>

#include "compressed/cf_format.h"

namespace revaro {

// Entry n of the map (n below the block count).
CF_MAP_ENTRY cf_get_entry(const CF_FILE* file, int32_t n);
void cf_put_entry(CF_FILE* file, int32_t n, const CF_MAP_ENTRY& entry);

// Appends one never-stored entry, growing the directory or adding a page
// when needed: 0, or -1 after a report with the map unchanged.
int16_t cf_add_block(CF_FILE* file);

// Reads the header's block count of entries from store position end (the
// store end) into new pages: 0, or -1 after a report. Pages already read
// stay with the file.
int16_t cf_load_map(CF_FILE* file, uint32_t end);

// Writes the map at the store end when it is dirty and not empty: 0, or -1
// after a report.
int16_t cf_save_map(CF_FILE* file);

// Continues crc (a CRC-32C) over the map's on-disk bytes.
uint32_t cf_map_crc(const CF_FILE* file, uint32_t crc);

// Releases every page and the directory.
void cf_release_map(CF_FILE* file);

}  // namespace revaro

#endif
