/*
 * Checks a compressed file's structure from the outside in and reports each problem found instead
 * of stopping at the first. The header record leads to the block map, and the map to the blocks'
 * records, which are gathered in one list. That list, sorted by position, shows records named
 * twice and is then held against the chunks of the store. Blocks are expanded last, and those
 * already found bad are left out. A failure in the run state or a stop from check_going ends the
 * remaining steps, while a bad header only leaves out those that need the map.
 */
#include "api/check_compressed.h"

#include <cstring>

#include "api/check_records.h"
#include "api/check_store.h"
#include "api/check_sums.h"
#include "base/memory.h"
#include "codec/codec.h"
#include "compressed/cf_format.h"
#include "records/hf_layout.h"

namespace revaro {

namespace {

// Failure of a block function that found no work buffer (16-bit -2).
constexpr uint16_t EXPAND_NO_MEMORY = 0xFFFE;

// Record positions count from the start of the store, which begins HF_ORIGIN bytes into the file.
// Problems are reported by file offset, so positions are converted first.
uint32_t file_offset(uint32_t p) { return p + HF_ORIGIN; }

// The file offset of block b's map entry.
uint32_t entry_offset(const CHECK_STORE& store, uint32_t b) {
  // The block map follows directly on the store's end, one entry of fixed size for each block.
  return file_offset(store.end) + b * CF_ENTRY_SIZE;
}

bool read_entry(CHECK_RUN* run, const CHECK_STORE& store, uint32_t b,
                CF_MAP_ENTRY* entry) {
  uint8_t bytes[CF_ENTRY_SIZE];
  if (!check_read(run, entry_offset(store, b), bytes, sizeof bytes)) {
    return false;
  }
  *entry = cf_decode_entry(bytes);
  return true;
}

// Reads and checks the header record; true when its block map can be read
// (then *header holds it and *record its position).
bool check_header(CHECK_RUN* run, const CHECK_STORE& store,
                  CHECK_RECORDS* records, CF_HEADER* header,
                  uint32_t* header_record) {
  uint32_t& record = *header_record;
  // The word at 0 gives the position of the header record.
  if (!check_word(run, 0, &record)) return false;
  if (record == 0) {
    // No header record yet: sound only while the store holds no record.
    if (static_cast<uint64_t>(store.free_total) + HF_HEADER_SIZE !=
        store.end) {
      check_problem(run, REVARO_PROBLEM_HEADER_RECORD, 0, -1);
    }
    // False for a sound empty store as well: there is no map to go through, but the caller still
    // checks the chunks.
    return false;
  }
  // Tested before anything is read there. The sum is made in 64 bits, since a position near 2^32
  // would wrap to a small number and pass.
  if (record < CF_FIRST_RECORD ||
      static_cast<uint64_t>(record) + CF_HEADER_SIZE > store.end) {
    check_problem(run, REVARO_PROBLEM_HEADER_RECORD, 0, -1);
    return false;
  }
  uint8_t bytes[CF_HEADER_SIZE];
  const uint32_t at = file_offset(record);
  if (!check_read(run, at, bytes, sizeof bytes)) return false;
  *header = cf_decode_header(bytes);
  // Listed before its content is judged, so the chunk check knows of this record even when the
  // magic is wrong. It also lets list_blocks notice a block that names the same record.
  if (!records_add(records, {record, CHECK_HEADER_BLOCK, CHECK_ROLE_HEADER,
                                CF_HEADER_SIZE})) {
    run->failure = ZKW_E_MEMORY;
    return false;
  }
  if (std::memcmp(header->magic, CF_MAGIC, CF_MAGIC_COMPARED) != 0) {
    check_problem(run, REVARO_PROBLEM_MAGIC, at, -1);
    return false;
  }
  // A wrong length is reported but does not stop the block checks. A bad block size or a map past
  // the file's end does, because they rest on both.
  bool usable = true;
  const uint16_t size = header->block_size;
  if (size == 0 || size > CF_MAX_BLOCK_SIZE) {
    check_problem(run, REVARO_PROBLEM_BLOCK_SIZE, at + 12, -1);
    usable = false;
  }
  // In 64 bits, because 65535 blocks of 40000 bytes make 2621400000, more than a signed 32-bit
  // number holds.
  const int64_t capacity =
      static_cast<int64_t>(header->block_count) * header->block_size;
  if (header->length < 0 || header->length > capacity) {
    check_problem(run, REVARO_PROBLEM_LENGTH, at + 8, -1);
  }
  const uint64_t map_end = static_cast<uint64_t>(file_offset(store.end)) +
                           static_cast<uint64_t>(header->block_count) *
                               CF_ENTRY_SIZE;
  if (map_end > run->size) {
    check_problem(run, REVARO_PROBLEM_MAP_PLACE, file_offset(store.end), -1);
    usable = false;
  }
  return usable && check_going(run);
}

// Lists the record of every stored block, checking what the entry alone
// tells; then sorts the list and reports records named twice.
void list_blocks(CHECK_RUN* run, const CHECK_STORE& store,
                 const CF_HEADER& header, CHECK_RECORDS* records) {
  for (uint32_t b = 0; b < header.block_count && check_going(run); ++b) {
    CF_MAP_ENTRY entry;
    if (!read_entry(run, store, b, &entry)) return;
    // Record 0 means that nothing is stored for the block, so there is nothing to list.
    if (entry.record == 0) continue;
    const uint16_t block = static_cast<uint16_t>(b);
    const int32_t where = static_cast<int32_t>(entry_offset(store, b));
    if (entry.stored > header.block_size) {
      // A marked block is passed over by check_blocks, so a bad entry is reported once and its
      // length never reaches the read buffer there.
      records_mark(records, block);
      check_problem(run, REVARO_PROBLEM_ENTRY_LENGTH, where, block);
    } else if (entry.record < CF_FIRST_RECORD ||
               static_cast<uint64_t>(entry.record) + entry.stored >
                   store.end) {
      records_mark(records, block);
      check_problem(run, REVARO_PROBLEM_ENTRY_RECORD, where, block);
    } else if (!records_add(records,
                            {entry.record, block, CHECK_ROLE_BLOCK, entry.stored})) {
      run->failure = ZKW_E_MEMORY;
    }
  }
  if (!check_going(run)) return;
  records_sort(records);
  // Sorting puts equal positions side by side, so comparing neighbours finds every double.
  // Positions 40, 40, 40 give two reports, one for each pair.
  for (uint32_t i = 1; i < records->count && check_going(run); ++i) {
    const CHECK_RECORD& a = records_at(records, i - 1);
    const CHECK_RECORD& b = records_at(records, i);
    if (a.record != b.record) continue;
    // A record shared with the checksums is reported as a fault of the checksum record, with the
    // block's number only if the other name is a block and not the header.
    if (a.role == CHECK_ROLE_SUMS || b.role == CHECK_ROLE_SUMS) {
      const CHECK_RECORD& other = a.role == CHECK_ROLE_SUMS ? b : a;
      const bool block = other.role == CHECK_ROLE_BLOCK;
      records_mark(records, other.block);
      check_problem(run, REVARO_PROBLEM_CHECKSUM_RECORD, file_offset(a.record),
                    block ? other.block : -1);
      continue;
    }
    // The header sorts last among its record's names.
    const CHECK_RECORD& named = b.block == CHECK_HEADER_BLOCK ? a : b;
    // Both are marked because the entries alone do not tell which of them has the right to the
    // record.
    records_mark(records, a.block);
    records_mark(records, b.block);
    check_problem(run, REVARO_PROBLEM_ENTRY_SHARED,
                  entry_offset(store, named.block), named.block);
  }
}

// Blocks between two progress reports.
constexpr uint32_t PROGRESS_BLOCKS = 256;

// Expands every stored block that nothing else was found wrong with, as far
// as the chunks were found to tile the store; with valid sums, first checks
// each stored block's bytes, raw ones too.
void check_blocks(CHECK_RUN* run, const CHECK_STORE& store,
                  const CF_HEADER& header, const CHECK_RECORDS* records,
                  const CHECK_SUMS& sums) {
  const uint16_t size = header.block_size;
  const uint16_t room = static_cast<uint16_t>(size + CF_BUFFER_SLACK);
  // Both buffers have the block size plus slack. Listed blocks store at most the block size, so
  // the read below fits. If one allocation fails, the other is still freed at the end.
  auto* packed = static_cast<uint8_t*>(mem_alloc(room));
  auto* block = static_cast<uint8_t*>(mem_alloc(room));
  if (packed == nullptr || block == nullptr) run->failure = ZKW_E_MEMORY;
  const uint32_t count = header.block_count;
  for (uint32_t b = 0; b < count && check_going(run); ++b) {
    // Reports at blocks 0, 256, 512 and so on; a false answer ends the loop.
    if (b % PROGRESS_BLOCKS == 0 && !check_progress(run, b, count)) break;
    CF_MAP_ENTRY entry;
    const uint16_t n = static_cast<uint16_t>(b);
    if (records_marked(records, n)) continue;
    if (!read_entry(run, store, b, &entry)) break;
    // A stored length equal to the block size means the bytes were kept raw. There is nothing to
    // expand then, so such a block is read only when there are sums to compare it with.
    if (entry.record == 0 || (entry.stored == size && !sums.valid)) continue;
    // Past store.walked the chunks were not confirmed, so a record there could be anything; it is
    // left alone.
    if (static_cast<uint64_t>(entry.record) + entry.stored > store.walked) {
      continue;
    }
    const uint32_t at = file_offset(entry.record);
    if (!check_read(run, at, packed, entry.stored)) break;
    bool matches = true;
    if (!check_sum_of(run, sums, b, packed, entry.stored, &matches)) break;
    // Bytes that fail their checksum are not expanded, so one damaged block does not give two
    // reports.
    if (!matches) {
      check_problem(run, REVARO_PROBLEM_BLOCK_CHECKSUM, at, n);
      continue;
    }
    if (entry.stored == size) continue;
    // Narrowed to 16 bits so that a result of -2 compares equal to EXPAND_NO_MEMORY.
    const uint16_t expanded = static_cast<uint16_t>(
        block_decompress(block, packed, entry.stored, size));
    // Running out of memory says nothing about the file, so it fails the run and is not reported
    // as a problem of the block.
    if (expanded == EXPAND_NO_MEMORY) {
      run->failure = ZKW_E_MEMORY;
    } else if (expanded != size) {
      check_problem(run, REVARO_PROBLEM_BLOCK_DECODE, at, n);
    }
  }
  if (check_going(run)) check_progress(run, count, count);
  if (packed != nullptr) mem_free(packed);
  if (block != nullptr) mem_free(block);
}

}  // namespace

// The order matters: the list must be complete and sorted before check_chunks uses it, and
// check_blocks needs the extent of sound chunks in store.walked.
void check_compressed(CHECK_RUN* run) {
  CHECK_STORE store;
  if (!check_store_header(run, &store)) return;
  CHECK_RECORDS records;
  if (!records_begin(&records)) {
    records_release(&records);
    run->failure = ZKW_E_MEMORY;
    return;
  }
  CF_HEADER header = {};
  uint32_t header_record = 0;
  const bool mapped =
      check_header(run, store, &records, &header, &header_record);
  CHECK_SUMS sums = {};
  // Before list_blocks, so that the record of the checksums is in the list when doubles are looked
  // for.
  if (mapped) {
    check_sums_trailer(run, store, header_record, header, &records, &sums);
  }
  if (mapped && check_going(run)) list_blocks(run, store, header, &records);
  // list_blocks sorts too, but it is left out when the map cannot be read, and the list may still
  // hold the header record.
  if (check_going(run)) records_sort(&records);
  if (check_going(run)) check_free_tree(run, &store);
  if (check_going(run)) check_chunks(run, &store, &records);
  if (mapped && check_going(run)) {
    check_blocks(run, store, header, &records, sums);
  }
  records_release(&records);
}

}  // namespace revaro
