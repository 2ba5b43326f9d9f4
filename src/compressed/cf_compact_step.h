// Space given back as part of a commit: blocks stored near the end of the
// store move into free space lower down, a bounded amount per commit, and
// free space at the store end is cut off, so that a file rewritten in
// place stays near the size of a fresh pack of its content.
//
// Every change goes through the store like a block's own rewrite, under
// the same commit: a crash leaves the previous commit or this one.
#ifndef REVARO_COMPRESSED_CF_COMPACT_STEP_H
#define REVARO_COMPRESSED_CF_COMPACT_STEP_H

#include <cstdint>

#include "compressed/cf_format.h"

namespace revaro {

// A commit moves at most one byte of blocks per this many bytes of blocks
// it stores: each move rewrites free-space tree nodes across the file, so
// a moved byte costs several times a stored one.
constexpr uint32_t CF_COMPACT_PART = 8;
// Blocks move while more than one part in this many of the store is free.
constexpr uint32_t CF_COMPACT_SHARE = 10;
// A record rewritten shorter keeps this many unused bytes for the block to
// grow into, and gives back the rest when that is as much again.
constexpr uint32_t CF_COMPACT_SLACK = 128;
// Candidates gathered by one pass over the map.
constexpr uint16_t CF_COMPACT_BATCH = 64;

// A block rewritten in its record of room bytes, entry giving it now:
// gives the record's end back to the free space when the block leaves
// more than twice CF_COMPACT_SLACK of it unused. 0, or -1 after a report.
int16_t cf_compact_fit(CF_FILE* file, const CF_MAP_ENTRY& entry, uint32_t room);

// Moves the blocks with the highest records into free chunks below them,
// highest first, while the budget of the bytes stored since the last
// commit lasts and the store's free space is above its share. The map
// entries change with each move. 0, or -1 after a report.
int16_t cf_compact_move(CF_FILE* file);

// Cuts a free last chunk off the store end, marking the map for writing
// at the new end when the end moved. 0, or -1 after a report.
int16_t cf_compact_trim(CF_FILE* file);

// After the map is written: sets the file's length to the end of the map
// where the device below can; a device that cannot leaves the bytes past
// the map, which no reader looks at. Never fails.
void cf_compact_cut(CF_FILE* file);

}  // namespace revaro

#endif
