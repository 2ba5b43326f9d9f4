// The whole-file check of a format-2 file: its header, its record store
// chunk by chunk and its free-space tree, every page of its map and every
// stored block, each against the rules and sums of the format. Nothing is
// written.
#ifndef REVARO_COMPRESSED_CF2_CHECK_H
#define REVARO_COMPRESSED_CF2_CHECK_H

#include <cstdint>

#include "base/device.h"
#include "compressed/cf.h"

namespace revaro {

// What the check finds wrong.
enum CF2_PROBLEM : uint8_t {
  CF2_PROBLEM_HEADER = 1,       // the header's seal or one of its fields
  CF2_PROBLEM_STORE_END,        // the store end is not the file's end
  CF2_PROBLEM_CHUNK,            // a chunk too small, unaligned or past the end
  CF2_PROBLEM_PREVIOUS_BIT,     // a previous-in-use bit is wrong
  CF2_PROBLEM_FOOTER,           // a free chunk's footer is wrong
  CF2_PROBLEM_FREE_NEIGHBOURS,  // two free chunks side by side
  CF2_PROBLEM_LAST_IN_USE,      // the end word's last-in-use bit is wrong
  CF2_PROBLEM_FREE_TOTAL,       // the free total is not the free chunks' sum
  CF2_PROBLEM_TREE,             // the free-space tree is not sound
  CF2_PROBLEM_PAGE,             // a map page not a record, failing its sum, or
                                // with entries set past the block count
  CF2_PROBLEM_ENTRY_RECORD,     // a block's record is not an in-use record
  CF2_PROBLEM_ENTRY_LENGTH,     // a stored length wrong for the block or record
  CF2_PROBLEM_SHARED,           // a record named twice, or by nothing
  CF2_PROBLEM_DECODE,           // a packed block does not expand to the size
  CF2_PROBLEM_CHECKSUM,         // a block's stored bytes fail their sum
};

// What the check passes on that is no problem: blocks examined so far
// (offset) of the block count (block), after each leaf and at the end.
constexpr uint8_t CF2_PROGRESS = 0;

// Receives one problem: the file offset where it shows (-1 when none) and
// the block concerned (-1 when none); or CF2_PROGRESS. Returns whether the
// check goes on.
using CF2_REPORT = bool (*)(void* context, uint8_t what, int64_t offset,
                            int64_t block);

// Checks path, a file of format 2 read through device, its packed blocks
// expanded by the header's codec, reporting each problem: the number of
// problems, or -1 when the file could not be opened or read (or memory ran
// out).
int32_t cf2_check(const char* path, const DEVICE_OPS* device,
                  CF2_REPORT report, void* context);

}  // namespace revaro

#endif
