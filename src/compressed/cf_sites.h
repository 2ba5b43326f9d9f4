// Every report site of the compressed layer: the failure kind and the
// fixed line number each one reports.
#ifndef REVARO_COMPRESSED_CF_SITES_H
#define REVARO_COMPRESSED_CF_SITES_H

#include "base/report.h"
#include "compressed/cf_report.h"

namespace revaro {

// Lengths.
constexpr REPORT_SITE CF_STORE_END_FAILED = {CF_KIND_STORE, 618};
constexpr REPORT_SITE CF_LENGTH_NOT_OPEN = {CF_KIND_PARAM, 600};
constexpr REPORT_SITE CF_PHYSICAL_NOT_OPEN = {CF_KIND_PARAM, 615};
// The space inside the store that holds no block.
constexpr REPORT_SITE CF_FREE_NOT_OPEN = {CF_KIND_PARAM, 620};
constexpr REPORT_SITE CF_FREE_TOTAL_FAILED = {CF_KIND_STORE, 621};
constexpr REPORT_SITE CF_FREE_RECORD_LENGTH_FAILED = {CF_KIND_STORE, 622};
// More space free than the store holds, or a block longer than its record.
constexpr REPORT_SITE CF_BAD_FREE_SPACE = {CF_KIND_FORMAT, 623};

// Open, close.
constexpr REPORT_SITE CF_NO_HANDLE_SLOT = {CF_KIND_MEMORY, 379};
constexpr REPORT_SITE CF_STORE_OPEN_FAILED = {CF_KIND_OPEN, 333};
// Reading the client word that names the header record.
constexpr REPORT_SITE CF_HEADER_WORD_READ_FAILED = {CF_KIND_STORE, 336};
// Creating a file in a store that holds records but no header.
constexpr REPORT_SITE CF_CREATE_ON_RECORDS = {CF_KIND_FORMAT, 341};
constexpr REPORT_SITE CF_HEADER_SEEK_FAILED = {CF_KIND_SEEK, 352};
constexpr REPORT_SITE CF_HEADER_READ_FAILED = {CF_KIND_READ, 353};
constexpr REPORT_SITE CF_BAD_MAGIC = {CF_KIND_FORMAT, 356};
constexpr REPORT_SITE CF_BAD_BLOCK_SIZE = {CF_KIND_FORMAT, 357};
constexpr REPORT_SITE CF_OPEN_STORE_END_FAILED = {CF_KIND_STORE, 106};
constexpr REPORT_SITE CF_FILE_END_SEEK_FAILED = {CF_KIND_SEEK, 363};
// A map that does not fit between the store's end and the file's.
constexpr REPORT_SITE CF_BAD_MAP_PLACE = {CF_KIND_FORMAT, 362};
constexpr REPORT_SITE CF_BAD_HEADER_PLACE = {CF_KIND_FORMAT, 360};
// A logical length the blocks cannot hold.
constexpr REPORT_SITE CF_BAD_LENGTH = {CF_KIND_FORMAT, 361};
constexpr REPORT_SITE CF_NO_BLOCK_BUFFER = {CF_KIND_MEMORY, 365};
constexpr REPORT_SITE CF_NO_PACKED_BUFFER = {CF_KIND_MEMORY, 368};
constexpr REPORT_SITE CF_CLOSE_NOT_OPEN = {CF_KIND_PARAM, 288};
constexpr REPORT_SITE CF_STORE_CLOSE_FAILED = {CF_KIND_CLOSE, 306};

// Map load, growth, save.
constexpr REPORT_SITE CF_NO_MAP_DIRECTORY = {CF_KIND_MEMORY, 113};
constexpr REPORT_SITE CF_MAP_SEEK_FAILED = {CF_KIND_SEEK, 118};
constexpr REPORT_SITE CF_NO_MAP_PAGE = {CF_KIND_MEMORY, 122};
constexpr REPORT_SITE CF_MAP_READ_FAILED = {CF_KIND_READ, 128};
constexpr REPORT_SITE CF_NO_GROWN_DIRECTORY = {CF_KIND_MEMORY, 421};
constexpr REPORT_SITE CF_NO_GROWN_PAGE = {CF_KIND_MEMORY, 424};
constexpr REPORT_SITE CF_MAP_SAVE_SEEK_FAILED = {CF_KIND_SEEK, 155};
constexpr REPORT_SITE CF_MAP_SAVE_WRITE_FAILED = {CF_KIND_WRITE, 162};

// Block load and store.
// A map entry whose record lies outside the store or exceeds a block.
constexpr REPORT_SITE CF_BAD_MAP_ENTRY = {CF_KIND_FORMAT, 446};
constexpr REPORT_SITE CF_BLOCK_SEEK_FAILED = {CF_KIND_SEEK, 449};
constexpr REPORT_SITE CF_RAW_BLOCK_READ_FAILED = {CF_KIND_READ, 452};
constexpr REPORT_SITE CF_PACKED_BLOCK_READ_FAILED = {CF_KIND_READ, 455};
// A packed block that does not expand to a whole block.
constexpr REPORT_SITE CF_BAD_PACKED_BLOCK = {CF_KIND_FORMAT, 458};
constexpr REPORT_SITE CF_RECORD_LENGTH_FAILED = {CF_KIND_STORE, 215};
constexpr REPORT_SITE CF_BAD_BLOCK_RECORD = {CF_KIND_FORMAT, 216};
// Rewriting a block in the record it has.
constexpr REPORT_SITE CF_REWRITE_SEEK_FAILED = {CF_KIND_SEEK, 220};
constexpr REPORT_SITE CF_REWRITE_FAILED = {CF_KIND_WRITE, 221};
constexpr REPORT_SITE CF_RECORD_FREE_FAILED = {CF_KIND_STORE, 229};
constexpr REPORT_SITE CF_RECORD_ALLOC_FAILED = {CF_KIND_STORE, 233};
// Writing a block into a new record.
constexpr REPORT_SITE CF_NEW_RECORD_SEEK_FAILED = {CF_KIND_SEEK, 236};
constexpr REPORT_SITE CF_NEW_RECORD_WRITE_FAILED = {CF_KIND_WRITE, 237};

// Positioning and transfers.
constexpr REPORT_SITE CF_SEEK_NOT_OPEN = {CF_KIND_PARAM, 487};
constexpr REPORT_SITE CF_BAD_SEEK_ORIGIN = {CF_KIND_PARAM, 489};
constexpr REPORT_SITE CF_SEEK_OUT_OF_RANGE = {CF_KIND_PARAM, 490};
constexpr REPORT_SITE CF_TELL_NOT_OPEN = {CF_KIND_PARAM, 497};
constexpr REPORT_SITE CF_READ_NOT_OPEN = {CF_KIND_PARAM, 511};
constexpr REPORT_SITE CF_READ_BEFORE_START = {CF_KIND_SEEK, 514};
constexpr REPORT_SITE CF_READ_PAST_END = {CF_KIND_SEEK, 515};
constexpr REPORT_SITE CF_WRITE_NOT_OPEN = {CF_KIND_PARAM, 529};
// A write past the 32-bit length or the last block.
constexpr REPORT_SITE CF_WRITE_PAST_LIMIT = {CF_KIND_PARAM, 531};
constexpr REPORT_SITE CF_WRITE_BEFORE_START = {CF_KIND_SEEK, 533};

// Truncation.
constexpr REPORT_SITE CF_TRUNCATE_NOT_OPEN = {CF_KIND_PARAM, 541};
// A length the 16-bit block count cannot hold.
constexpr REPORT_SITE CF_TRUNCATE_PAST_LIMIT = {CF_KIND_PARAM, 542};
constexpr REPORT_SITE CF_TRUNCATE_FREE_FAILED = {CF_KIND_STORE, 545};

// Flush.
constexpr REPORT_SITE CF_FLUSH_NOT_OPEN = {CF_KIND_PARAM, 251};
constexpr REPORT_SITE CF_FLUSH_WORD_READ_FAILED = {CF_KIND_STORE, 259};
constexpr REPORT_SITE CF_HEADER_ALLOC_FAILED = {CF_KIND_STORE, 265};
constexpr REPORT_SITE CF_HEADER_WORD_WRITE_FAILED = {CF_KIND_STORE, 268};
constexpr REPORT_SITE CF_HEADER_WRITE_SEEK_FAILED = {CF_KIND_SEEK, 271};
constexpr REPORT_SITE CF_HEADER_WRITE_FAILED = {CF_KIND_WRITE, 272};
constexpr REPORT_SITE CF_STORE_FLUSH_FAILED = {CF_KIND_STORE, 276};

// Block checksums.
// A stored block whose bytes do not match their checksum.
constexpr REPORT_SITE CF_BLOCK_CHECKSUM_MISMATCH = {CF_KIND_FORMAT, 459};
constexpr REPORT_SITE CF_SUMS_HEADER_LENGTH_FAILED = {CF_KIND_STORE, 380};
constexpr REPORT_SITE CF_SUMS_TRAILER_SEEK_FAILED = {CF_KIND_SEEK, 381};
constexpr REPORT_SITE CF_SUMS_TRAILER_READ_FAILED = {CF_KIND_READ, 382};
constexpr REPORT_SITE CF_SUMS_RECORD_LENGTH_FAILED = {CF_KIND_STORE, 383};
constexpr REPORT_SITE CF_SUMS_NO_PAGE = {CF_KIND_MEMORY, 384};
constexpr REPORT_SITE CF_SUMS_SEEK_FAILED = {CF_KIND_SEEK, 385};
constexpr REPORT_SITE CF_SUMS_READ_FAILED = {CF_KIND_READ, 386};
constexpr REPORT_SITE CF_SUMS_ALLOC_FAILED = {CF_KIND_STORE, 280};
constexpr REPORT_SITE CF_SUMS_FREE_FAILED = {CF_KIND_STORE, 281};
constexpr REPORT_SITE CF_SUMS_WRITE_SEEK_FAILED = {CF_KIND_SEEK, 282};
constexpr REPORT_SITE CF_SUMS_WRITE_FAILED = {CF_KIND_WRITE, 283};
// The store cannot grow by the checksum record it needs: the file is full.
constexpr REPORT_SITE CF_SUMS_STORE_FULL = {CF_KIND_WRITE, 284};
constexpr REPORT_SITE CF_SUMS_ROOM_FAILED = {CF_KIND_STORE, 285};
// cf_refresh: the store could not be looked at, or its header record
// word, read anew after another handle's commit, failed.
constexpr REPORT_SITE CF_REFRESH_FAILED = {CF_KIND_READ, 286};

}  // namespace revaro

#endif
