// The fixed line numbers of the compressed layer's report sites, each
// reported with the kind named beside it.
#ifndef REVARO_COMPRESSED_CF_LINES_H
#define REVARO_COMPRESSED_CF_LINES_H

#include <cstdint>

namespace revaro {

// Lengths.
constexpr int16_t CF_LINE_STORE_END = 618;           // 3
// The values here are all distinct, so a number alone tells which site reported; a new constant
// needs an unused one.
constexpr int16_t CF_LINE_LENGTH_HANDLE = 600;       // 2
constexpr int16_t CF_LINE_PHYSICAL_HANDLE = 615;     // 2

// Open, close.
constexpr int16_t CF_LINE_OPEN_SLOT = 379;           // 1
constexpr int16_t CF_LINE_OPEN_STORE = 333;          // 4
constexpr int16_t CF_LINE_OPEN_CLIENT = 336;         // 3
// A store whose client word is 0 becomes a new compressed file only when hf_is_empty returns 1;
// create_header refuses it otherwise.
constexpr int16_t CF_LINE_OPEN_NOT_EMPTY = 341;      // 9
constexpr int16_t CF_LINE_OPEN_HEADER_SEEK = 352;    // 6
constexpr int16_t CF_LINE_OPEN_HEADER_READ = 353;    // 7
constexpr int16_t CF_LINE_OPEN_MAGIC = 356;          // 9
// On open, read_header refuses a block size of 0 or above CF_MAX_BLOCK_SIZE. Sizes from 1 to 63
// are accepted there, while a new file gets at least 64.
constexpr int16_t CF_LINE_OPEN_BLOCK_SIZE = 357;     // 9
// The header record must start at 16 or later and its 16 bytes must finish by the store end: with
// an end of 40, the last accepted position is 24.
constexpr int16_t CF_LINE_OPEN_HEADER_PLACE = 360;   // 9
// The length may not be negative or exceed the mapped blocks: 3 blocks of 4096 allow up to 12288.
constexpr int16_t CF_LINE_OPEN_LENGTH = 361;         // 9
// The map lies between the store end and the file end: an end of 1000 with 10 entries needs a file
// of at least 1060 bytes.
constexpr int16_t CF_LINE_OPEN_MAP_PLACE = 362;      // 9
constexpr int16_t CF_LINE_OPEN_FILE_END = 363;       // 6
constexpr int16_t CF_LINE_OPEN_BLOCK_BUFFER = 365;   // 1
constexpr int16_t CF_LINE_OPEN_PACKED_BUFFER = 368;  // 1
constexpr int16_t CF_LINE_CLOSE_HANDLE = 288;        // 2
// cf_close reports a failed store close only when its flush succeeded, so one close does not
// report both; it returns -1 in either case.
constexpr int16_t CF_LINE_CLOSE_STORE = 306;         // 5

// Map load, add, save.
constexpr int16_t CF_LINE_MAP_END = 106;             // 3
constexpr int16_t CF_LINE_MAP_DIRECTORY = 113;       // 1
constexpr int16_t CF_LINE_MAP_SEEK = 118;            // 6
constexpr int16_t CF_LINE_MAP_PAGE = 122;            // 1
constexpr int16_t CF_LINE_MAP_READ = 128;            // 7
constexpr int16_t CF_LINE_ADD_DIRECTORY = 421;       // 1
constexpr int16_t CF_LINE_ADD_PAGE = 424;            // 1
constexpr int16_t CF_LINE_SAVE_SEEK = 155;           // 6
constexpr int16_t CF_LINE_SAVE_WRITE = 162;          // 8

// Block load and store.
constexpr int16_t CF_LINE_LOAD_ENTRY = 446;          // 9
constexpr int16_t CF_LINE_LOAD_SEEK = 449;           // 6
constexpr int16_t CF_LINE_LOAD_RAW = 452;            // 7
constexpr int16_t CF_LINE_LOAD_PACKED = 455;         // 7
constexpr int16_t CF_LINE_LOAD_EXPAND = 458;         // 9
constexpr int16_t CF_LINE_STORE_LENGTH = 215;        // 3
constexpr int16_t CF_LINE_STORE_RECORD = 216;        // 9
constexpr int16_t CF_LINE_STORE_OLD_SEEK = 220;      // 6
constexpr int16_t CF_LINE_STORE_OLD_WRITE = 221;     // 8
constexpr int16_t CF_LINE_STORE_FREE = 229;          // 3
constexpr int16_t CF_LINE_STORE_ALLOC = 233;         // 3
constexpr int16_t CF_LINE_STORE_NEW_SEEK = 236;      // 6
constexpr int16_t CF_LINE_STORE_NEW_WRITE = 237;     // 8

// Positioning and transfers.
constexpr int16_t CF_LINE_SEEK_HANDLE = 487;         // 2
constexpr int16_t CF_LINE_SEEK_ORIGIN = 489;         // 2
constexpr int16_t CF_LINE_SEEK_RANGE = 490;          // 2
constexpr int16_t CF_LINE_TELL_HANDLE = 497;         // 2
constexpr int16_t CF_LINE_READ_HANDLE = 511;         // 2
constexpr int16_t CF_LINE_READ_NEGATIVE = 514;       // 6
constexpr int16_t CF_LINE_READ_BEYOND = 515;         // 6
constexpr int16_t CF_LINE_WRITE_HANDLE = 529;        // 2
constexpr int16_t CF_LINE_WRITE_LIMIT = 531;         // 2
constexpr int16_t CF_LINE_WRITE_NEGATIVE = 533;      // 6

// Truncation.
constexpr int16_t CF_LINE_TRUNCATE_HANDLE = 541;     // 2
constexpr int16_t CF_LINE_TRUNCATE_RANGE = 542;      // 2
constexpr int16_t CF_LINE_TRUNCATE_FREE = 545;       // 3

// Flush.
constexpr int16_t CF_LINE_FLUSH_HANDLE = 251;        // 2
// write_header goes through the client word, a new record if that word is 0, the word's update,
// the seek and the write, in this order, so the failing step shows how far the header got.
constexpr int16_t CF_LINE_FLUSH_CLIENT_READ = 259;   // 3
constexpr int16_t CF_LINE_FLUSH_HEADER_ALLOC = 265;  // 3
constexpr int16_t CF_LINE_FLUSH_CLIENT_WRITE = 268;  // 3
constexpr int16_t CF_LINE_FLUSH_HEADER_SEEK = 271;   // 6
constexpr int16_t CF_LINE_FLUSH_HEADER_WRITE = 272;  // 8
// The store flush follows the map save, and cf_sums_committed runs only once it has succeeded.
constexpr int16_t CF_LINE_FLUSH_STORE = 276;         // 3

}  // namespace revaro

#endif
