// The records a compressed file's header and block map name, sorted by
// position so that one pass over the store's chunks can tell whether each
// is a record of its own, and a mark for each block found wrong.
#ifndef REVARO_API_CHECK_RECORDS_H
#define REVARO_API_CHECK_RECORDS_H

#include <cstdint>

namespace revaro {

// The block number that stands for the header record and for the record
// of the block checksums.
constexpr uint16_t CHECK_HEADER_BLOCK = 0xFFFF;

// What a record of the list holds.
constexpr uint8_t CHECK_ROLE_BLOCK = 0;
constexpr uint8_t CHECK_ROLE_HEADER = 1;
constexpr uint8_t CHECK_ROLE_SUMS = 2;

struct CHECK_RECORD {
  uint32_t record;  // store position
  uint16_t block;   // block number, or CHECK_HEADER_BLOCK
  uint8_t role;     // CHECK_ROLE_*
  uint32_t stored;  // bytes the block (header, sums) keeps in the record
};

// Pages of records: enough for the header record, the checksum record and
// 65535 blocks.
constexpr uint16_t CHECK_RECORDS_PER_PAGE = 4096;
constexpr uint32_t CHECK_RECORDS_MOST = 0xFFFF + 2;
constexpr uint16_t CHECK_RECORD_PAGES =
    (CHECK_RECORDS_MOST + CHECK_RECORDS_PER_PAGE - 1) / CHECK_RECORDS_PER_PAGE;
constexpr uint16_t CHECK_MARK_BYTES = 8192;  // one bit per block

struct CHECK_RECORDS {
  CHECK_RECORD* pages[CHECK_RECORD_PAGES];
  uint32_t count;
  uint8_t* marks;  // bit b set: block b was found wrong
};

// An empty list with its marks; false when memory ran out (the list is
// then released).
bool records_begin(CHECK_RECORDS* list);
void records_release(CHECK_RECORDS* list);

// Appends a record; false when memory ran out.
bool records_add(CHECK_RECORDS* list, const CHECK_RECORD& record);

CHECK_RECORD& records_at(CHECK_RECORDS* list, uint32_t i);

// Sorts by position, then block, without recursion.
void records_sort(CHECK_RECORDS* list);

// Marks block as wrong (the header's block number is not marked), and asks.
void records_mark(CHECK_RECORDS* list, uint16_t block);
bool records_marked(const CHECK_RECORDS* list, uint16_t block);

}  // namespace revaro

#endif
