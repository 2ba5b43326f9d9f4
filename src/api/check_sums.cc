/*
 * Decides whether a file's block checksums can be relied on, then tests single blocks against
 * them. check_sums_trailer has to run first: it clears CHECK_SUMS and sets valid only after the
 * range tests and the seal have passed, so an early return leaves the sums unused. check_sum_of
 * then fetches one sum from the file per call.
 */
#include "api/check_sums.h"

#include <cstring>

#include "base/crc32c.h"
#include "base/little_endian.h"
#include "compressed/cf_sums_format.h"
#include "records/hf_layout.h"

namespace revaro {

namespace {

uint32_t file_offset(uint32_t p) { return p + HF_ORIGIN; }

// Continues crc over count bytes of the file at offset: false when they
// could not be read.
bool crc_of_file(CHECK_RUN* run, uint32_t offset, uint32_t count,
                 uint32_t* crc) {
  // Goes through a fixed buffer, so the length of the range costs no memory: 2500 bytes are read
  // as 1024, 1024 and 452.
  uint8_t piece[1024];
  while (count > 0) {
    const uint32_t n = count < sizeof piece ? count : sizeof piece;
    if (!check_read(run, offset, piece, n)) return false;
    *crc = crc32c(*crc, piece, n);
    offset += n;
    count -= n;
  }
  return true;
}

}  // namespace

void check_sums_trailer(CHECK_RUN* run, const CHECK_STORE& store,
                        uint32_t record, const CF_HEADER& header,
                        CHECK_RECORDS* records, CHECK_SUMS* sums) {
  *sums = CHECK_SUMS{};
  // The record's length is in its chunk's header word, just before it.
  uint32_t word;
  if (!check_word(run, file_offset(record - HF_WORD), &word)) return;
  const uint32_t length = hf_word_size(word) - HF_WORD;
  // A size below HF_WORD makes the unsigned subtraction above wrap to a huge length, so the size
  // itself is tested too.
  if ((word & HF_IN_USE) == 0 || hf_word_size(word) < HF_WORD ||
      length < CF_HEADER_SIZE + CF_SUMS_TRAILER_SIZE ||
      static_cast<uint64_t>(record) + CF_HEADER_SIZE + CF_SUMS_TRAILER_SIZE >
          store.end) {
    return;
  }
  uint8_t bytes[CF_HEADER_SIZE + CF_SUMS_TRAILER_SIZE];
  if (!check_read(run, file_offset(record), bytes, sizeof bytes)) return;
  const uint8_t* trailer = bytes + CF_HEADER_SIZE;
  if (std::memcmp(trailer, CF_SUMS_MAGIC, sizeof CF_SUMS_MAGIC) != 0) return;
  const uint32_t named = load_le32(trailer + 4);
  const uint32_t count = header.block_count;
  const uint32_t room = count * CF_SUM_SIZE;
  // What the library would not even read is stale.
  if ((count == 0) != (named == 0)) return;
  // Added in 64 bits, since a large position plus room could wrap in 32 bits and seem to lie
  // inside the store.
  if (count != 0 && (named < CF_FIRST_RECORD ||
                     static_cast<uint64_t>(named) + room > store.end)) {
    return;
  }
  // The order is part of the seal: header and sealed trailer bytes, then the map at store.end,
  // then the sums. With no blocks both file ranges are empty and named, then 0, is never read
  // from.
  uint32_t crc = crc32c(0, bytes, CF_HEADER_SIZE + CF_SUMS_SEALED_TRAILER);
  if (!crc_of_file(run, file_offset(store.end), count * CF_ENTRY_SIZE, &crc) ||
      !crc_of_file(run, file_offset(named), room, &crc)) {
    return;
  }
  if (crc != load_le32(trailer + CF_SUMS_SEALED_TRAILER)) return;
  sums->valid = true;
  sums->at = file_offset(named);
  if (count != 0 &&
      !records_add(records,
                   {named, CHECK_HEADER_BLOCK, CHECK_ROLE_SUMS, room})) {
    run->failure = ZKW_E_MEMORY;
  }
}

bool check_sum_of(CHECK_RUN* run, const CHECK_SUMS& sums, uint32_t b,
                  const uint8_t* data, uint16_t length, bool* matches) {
  *matches = true;
  if (!sums.valid) return true;
  uint32_t sum;
  // b must be below the header's block_count, as no range is tested here.
  if (!check_word(run, sums.at + b * CF_SUM_SIZE, &sum)) return false;
  *matches = crc32c(0, data, length) == sum;
  return true;
}

}  // namespace revaro
