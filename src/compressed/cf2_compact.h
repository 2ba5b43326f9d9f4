// Space given back as part of a format-2 commit, by the rules format 1
// follows (cf_compact_step.h): a record rewritten shorter gives its end
// back, blocks and map pages stored past where a fresh pack would end move
// into free chunks below, a bounded amount per commit, and the free end of
// the store is cut off with the file.
//
// The map is searched a window of leaf pages per commit, going round the
// file commit by commit, so that no commit reads more of the map than a
// set part of what it stores.
#ifndef REVARO_COMPRESSED_CF2_COMPACT_H
#define REVARO_COMPRESSED_CF2_COMPACT_H

#include <cstdint>

#include "compressed/cf2_file.h"

namespace revaro {

// Leaf pages a commit searches at least; it searches one more per
// CF2_PAGE_BYTES of blocks it stores.
constexpr uint64_t CF2_COMPACT_WINDOW = 16;
// Searches of the window a commit makes at most, each for the next
// CF_COMPACT_BATCH records down.
constexpr uint32_t CF2_COMPACT_PASSES = 8;

// Whether the commit about to be made changes the file and the handle
// gives space back.
bool cf2_compact_due(const CF2_FILE* file);

// A block of stored bytes written into its record of room bytes at record:
// gives the record's end back when the handle gives space back and it
// leaves too much unused (see cf_compact_kept). 0, or -1 after a report.
int16_t cf2_compact_fit(CF2_FILE* file, uint64_t record, uint64_t stored,
                        uint64_t room);

// Moves the highest records of the blocks and pages in this commit's
// window into free chunks below them, while an eighth of the bytes stored
// since the last commit (all of them in a store more than half free)
// lasts and more than a tenth of the store is free. 0, or -1 after a
// report.
int16_t cf2_compact_move(CF2_FILE* file);

// After the map is written: cuts a free last chunk off the store end, the
// header then to carry the store's new words. 0, or -1 after a report.
int16_t cf2_compact_trim(CF2_FILE* file);

// After the trim: sets the file's length to the store end through the
// store's device (a journalled one keeps the bytes cut until the commit).
// 0, or -1 after a report.
int16_t cf2_compact_cut(CF2_FILE* file);

}  // namespace revaro

#endif
