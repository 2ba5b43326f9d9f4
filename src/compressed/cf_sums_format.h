// The block checksums' on-disk form and their in-memory record: a trailer
// after the 16 header bytes in the header record, naming a record that
// holds one CRC-32C per block of the block's stored bytes.
#ifndef REVARO_COMPRESSED_CF_SUMS_FORMAT_H
#define REVARO_COMPRESSED_CF_SUMS_FORMAT_H

#include <cstdint>

namespace revaro {

// The trailer: its magic, the checksum record's position (0 while the file
// has no block) and the seal, the CRC-32C of the 16 header bytes, the
// trailer's first 8 bytes, the block map and the checksum record's sums.
constexpr char CF_SUMS_MAGIC[4] = {'Z', 'K', 'C', '1'};
constexpr uint16_t CF_SUMS_TRAILER_SIZE = 12;
constexpr uint16_t CF_SUMS_SEALED_TRAILER = 8;

// One sum per block, 4 bytes; sums held per in-memory page.
constexpr uint16_t CF_SUM_SIZE = 4;
constexpr uint16_t CF_SUM_PAGE_ENTRIES = 4096;
constexpr uint16_t CF_SUM_PAGE_BYTES = CF_SUM_PAGE_ENTRIES * CF_SUM_SIZE;
constexpr uint16_t CF_SUM_PAGES = 16;  // covers 65535 blocks
// The checksum record is allocated with room for a quarter more sums than
// the blocks, in multiples of this many, so a file growing block by block
// seldom moves it and a small file keeps a small record.
constexpr uint32_t CF_SUM_RECORD_STEP = 16;

// What a file's checksums are worth.
constexpr uint8_t CF_SUMS_NONE = 0;   // the file has none
constexpr uint8_t CF_SUMS_VALID = 1;  // verified at every block load, kept
// The file carries a trailer whose seal no longer matches: a writer that
// does not keep checksums changed it since. Nothing is verified or kept.
constexpr uint8_t CF_SUMS_STALE = 2;

// The checksums of one open file.
struct CF_SUMS {
  uint8_t state;         // CF_SUMS_*
  uint8_t changed;       // sums changed since the last commit
  uint16_t dirty_pages;  // bit i: page i differs from the record on disk
  uint32_t record;       // the checksum record, 0 for none
  uint32_t room;         // sums the record has room for
  uint32_t seal;         // seal of the state last committed or loaded
  uint8_t** pages;       // CF_SUM_PAGES pages of sums in on-disk form
};

}  // namespace revaro

#endif
