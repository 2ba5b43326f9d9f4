#include "compressed/cf_sums.h"

#include "compressed/cf.h"

#include <cstring>

#include "base/crc32c.h"
#include "base/little_endian.h"
#include "base/memory.h"
#include "compressed/cf_map.h"
#include "compressed/cf_records.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "records/hf.h"

namespace revaro {

namespace {

// One bit for each of the CF_SUM_PAGES pages.
constexpr uint16_t ALL_PAGES = 0xFFFF;

// Rounds up: 0 blocks need no page, 4096 need one, 4097 need two.
uint16_t sum_pages_for(uint32_t count) {
  return static_cast<uint16_t>((count + CF_SUM_PAGE_ENTRIES - 1) /
                               CF_SUM_PAGE_ENTRIES);
}

// Bytes of page i of the sums of count blocks.
uint16_t sum_page_bytes(uint32_t count, uint16_t i) {
  // For 5000 blocks, page 0 has 4096 sums (16384 bytes) and page 1 the other 904 (3616 bytes). i
  // must be below sum_pages_for(count), or the subtraction wraps.
  const uint32_t before = static_cast<uint32_t>(i) * CF_SUM_PAGE_ENTRIES;
  const uint32_t rest = count - before;
  const uint32_t entries =
      rest < CF_SUM_PAGE_ENTRIES ? rest : CF_SUM_PAGE_ENTRIES;
  return static_cast<uint16_t>(entries * CF_SUM_SIZE);
}

// Makes the page directory and every page the sums of count blocks need,
// new pages zeroed: 0, or -1 after a report.
int16_t give_pages(CF_SUMS* sums, uint32_t count) {
  // The directory has its full size from the start, so growth only fills null slots and never
  // moves existing pages. With count 0 just the directory is made.
  if (sums->pages == nullptr) {
    sums->pages = static_cast<uint8_t**>(
        mem_calloc(CF_SUM_PAGES, static_cast<uint16_t>(sizeof(uint8_t*))));
    if (sums->pages == nullptr) return cf_report(CF_SUMS_NO_PAGE);
  }
  const uint16_t pages = sum_pages_for(count);
  for (uint16_t i = 0; i < pages; ++i) {
    if (sums->pages[i] != nullptr) continue;
    sums->pages[i] =
        static_cast<uint8_t*>(mem_calloc(CF_SUM_PAGE_ENTRIES, CF_SUM_SIZE));
    // Pages made before the failure stay in the directory, where cf_sums_release finds them.
    if (sums->pages[i] == nullptr) return cf_report(CF_SUMS_NO_PAGE);
  }
  return 0;
}

// Marks the pages holding the sums of blocks from to to - 1 to be written.
void mark_pages(CF_SUMS* sums, uint32_t from, uint32_t to) {
  if (from >= to) return;
  for (uint32_t p = from / CF_SUM_PAGE_ENTRIES;
       p <= (to - 1) / CF_SUM_PAGE_ENTRIES; ++p) {
    sums->dirty_pages = static_cast<uint16_t>(sums->dirty_pages | 1u << p);
  }
}

// Block 5000 lies in page 1 at byte 904 * 4 = 3616. The directory must exist, which a valid state
// guarantees.
uint8_t* sum_bytes(const CF_SUMS& sums, int32_t n) {
  uint8_t* page = sums.pages[n / CF_SUM_PAGE_ENTRIES];
  return page == nullptr ? nullptr
                         : page + (n % CF_SUM_PAGE_ENTRIES) * CF_SUM_SIZE;
}

// The trailer's first bytes, those the seal covers.
void encode_named(const CF_SUMS& sums, uint8_t* out) {
  std::memcpy(out, CF_SUMS_MAGIC, sizeof CF_SUMS_MAGIC);
  store_le32(out + 4, sums.record);
}

// The seal of the file's header, map and sums as they are in memory.
uint32_t seal_of(const CF_FILE* file) {
  // The order of header, trailer start, map and sums is part of the format: loading and committing
  // must feed the CRC alike. Pages for the current block count must exist already; sums past that
  // count stay out of the seal.
  uint8_t bytes[CF_HEADER_SIZE + CF_SUMS_SEALED_TRAILER];
  cf_encode_header(file->header, bytes);
  encode_named(file->sums, bytes + CF_HEADER_SIZE);
  uint32_t crc = crc32c(0, bytes, sizeof bytes);
  crc = cf_map_crc(file, crc);
  const uint32_t count = file->header.block_count;
  const uint16_t pages = sum_pages_for(count);
  for (uint16_t i = 0; i < pages; ++i) {
    crc = crc32c(crc, file->sums.pages[i], sum_page_bytes(count, i));
  }
  return crc;
}

// Reads the sums of count blocks from the checksum record: 0, or -1 after
// a report.
int16_t read_sums(CF_FILE* file, uint32_t count) {
  CF_SUMS& sums = file->sums;
  if (give_pages(&sums, count) != 0) return -1;
  // The pages lie back to back in the record, so one seek serves all the reads.
  if (hf_seek(file->store, sums.record, DEVICE_SEEK_SET) != sums.record) {
    return cf_report(CF_SUMS_SEEK_FAILED);
  }
  const uint16_t pages = sum_pages_for(count);
  for (uint16_t i = 0; i < pages; ++i) {
    const uint16_t bytes = sum_page_bytes(count, i);
    if (hf_read(file->store, bytes, sums.pages[i]) != bytes) {
      return cf_report(CF_SUMS_READ_FAILED);
    }
  }
  return 0;
}

// Whether the checksum record named by the trailer can hold the sums of
// count blocks: 1 yes, 0 no, -1 after a report.
int16_t record_fits(CF_FILE* file, uint32_t record, uint32_t count,
                    uint32_t* room) {
  const uint32_t bytes = count * CF_SUM_SIZE;
  const int16_t inside = cf_within_store(file, record, bytes);
  if (inside <= 0) return inside;
  // A trailer naming no record leaves the sums stale; only a failed read
  // of the store is a failure.
  uint32_t length = 0;
  const int16_t found = hf_record_at(file->store, record, &length);
  if (found < 0) return cf_report(CF_SUMS_RECORD_LENGTH_FAILED);
  if (found == 0 || length < bytes ||
      cf_within_store(file, record, length) != 1) {
    return 0;
  }
  *room = length / CF_SUM_SIZE;
  return 1;
}

// The sums a record moved for count blocks has room for: a quarter more, in
// steps, at most one per block the file can have.
uint32_t room_for(uint32_t count) {
  const uint32_t wanted = count + count / 4;
  const uint32_t room = (wanted + CF_SUM_RECORD_STEP - 1) /
                        CF_SUM_RECORD_STEP * CF_SUM_RECORD_STEP;
  const auto most = static_cast<uint32_t>(CF_MAX_BLOCKS);
  return room < most ? room : most;
}

// Whether the store can take the record the sums of count blocks would be
// moved into: 0, or -1 after a report (the store is full, or could not be
// asked).
int16_t record_can_move(CF_FILE* file, uint32_t count) {
  const int16_t fits = hf_fits(file->store, room_for(count) * CF_SUM_SIZE);
  if (fits < 0) return cf_report(CF_SUMS_ROOM_FAILED);
  return fits == 0 ? cf_report(CF_SUMS_STORE_FULL) : 0;
}

// Moves the sums into a new record with room for count blocks and more:
// 0, or -1 after a report.
int16_t move_record(CF_FILE* file, uint32_t count) {
  CF_SUMS& sums = file->sums;
  const uint32_t room = room_for(count);
  const uint32_t record = cf_record_alloc(file->store, room * CF_SUM_SIZE);
  if (record == HF_FAILED) {
    // A full store is named as such; anything else is the store's failure.
    if (record_can_move(file, count) != 0) return -1;
    return cf_report(CF_SUMS_ALLOC_FAILED);
  }
  const uint64_t last = static_cast<uint64_t>(record) + room * CF_SUM_SIZE;
  if (last > file->store_limit) file->store_limit = static_cast<uint32_t>(last);
  if (sums.record != 0 && cf_record_free(file->store, sums.record) == HF_FAILED) {
    return cf_report(CF_SUMS_FREE_FAILED);
  }
  sums.record = record;
  sums.room = room;
  sums.dirty_pages = ALL_PAGES;
  // The store may have grown over the map: it is written again.
  file->map_dirty = 1;
  return 0;
}

}  // namespace

int16_t cf_sums_create(CF_FILE* file) {
  file->sums = CF_SUMS{};
  if (cf_config().create_sums == 0 || cf_config().know_sums == 0) return 0;
  if (give_pages(&file->sums, 0) != 0) return -1;
  file->sums.state = CF_SUMS_VALID;
  // Set although no sum exists yet, so that the first commit writes a trailer.
  file->sums.changed = 1;
  return 0;
}

int16_t cf_sums_load(CF_FILE* file, uint32_t record) {
  CF_SUMS& sums = file->sums;
  // The reset drops page pointers without freeing them, so the file must hold no pages when this
  // is called.
  sums = CF_SUMS{};
  if (cf_config().know_sums == 0) return 0;
  const uint32_t length = hf_record_length(file->store, record);
  if (length == HF_FAILED) return cf_report(CF_SUMS_HEADER_LENGTH_FAILED);
  // A record under 28 bytes has no space for a trailer, so the state stays at none.
  if (length < CF_HEADER_SIZE + CF_SUMS_TRAILER_SIZE) return 0;
  const uint32_t at = record + CF_HEADER_SIZE;
  if (hf_seek(file->store, at, DEVICE_SEEK_SET) != at) {
    return cf_report(CF_SUMS_TRAILER_SEEK_FAILED);
  }
  uint8_t trailer[CF_SUMS_TRAILER_SIZE];
  if (hf_read(file->store, CF_SUMS_TRAILER_SIZE, trailer) !=
      CF_SUMS_TRAILER_SIZE) {
    return cf_report(CF_SUMS_TRAILER_READ_FAILED);
  }
  if (std::memcmp(trailer, CF_SUMS_MAGIC, sizeof CF_SUMS_MAGIC) != 0) {
    return 0;
  }
  // From here on the file carries checksums; whether they still hold is
  // what the rest decides.
  sums.state = CF_SUMS_STALE;
  const uint32_t named = load_le32(trailer + 4);
  const uint32_t count = file->header.block_count;
  // Position 0 and an empty file must go together; if just one holds, the checksums stay stale and
  // the open goes on.
  if ((count == 0) != (named == 0)) return 0;
  sums.record = named;
  if (count != 0) {
    const int16_t fits = record_fits(file, named, count, &sums.room);
    if (fits <= 0) {
      sums.record = 0;
      return fits;
    }
    if (read_sums(file, count) != 0) return -1;
  } else if (give_pages(&sums, 0) != 0) {
    return -1;
  }
  // The map must be loaded by now, since the seal covers it. A mismatch is not an error: the pages
  // are freed and the file is used without verification.
  if (seal_of(file) != load_le32(trailer + 8)) {
    cf_sums_release(file);
    sums.record = 0;
    return 0;
  }
  sums.seal = load_le32(trailer + 8);
  sums.state = CF_SUMS_VALID;
  return 0;
}

int16_t cf_sums_verify(const CF_FILE* file, int32_t n, const uint8_t* data,
                       uint16_t length) {
  if (file->sums.state != CF_SUMS_VALID) return 0;
  const uint8_t* bytes = sum_bytes(file->sums, n);
  // A missing page counts as sum 0, the same value an untouched entry of a zeroed page gives.
  const uint32_t expected = bytes == nullptr ? 0 : load_le32(bytes);
  if (crc32c(0, data, length) != expected) {
    return cf_report(CF_BLOCK_CHECKSUM_MISMATCH);
  }
  return 0;
}

int16_t cf_sums_note(CF_FILE* file, int32_t n, const uint8_t* data,
                     uint16_t length) {
  CF_SUMS& sums = file->sums;
  if (sums.state != CF_SUMS_VALID) return 0;
  // A block the record has no room for makes the next commit move it: a
  // store that cannot take the moved record refuses the block now, so that
  // the write fails and not the commit.
  const auto count = static_cast<uint32_t>(n) + 1;
  if (count > sums.room && record_can_move(file, count) != 0) return -1;
  if (give_pages(&sums, count) != 0) return -1;
  store_le32(sum_bytes(sums, n), crc32c(0, data, length));
  sums.dirty_pages |= static_cast<uint16_t>(1u << (n / CF_SUM_PAGE_ENTRIES));
  sums.changed = 1;
  return 0;
}

// The seal covers the header and map as well, so a change in either needs a new trailer even when
// no sum changed.
bool cf_sums_pending(const CF_FILE* file) {
  if (file->sums.state != CF_SUMS_VALID) return false;
  return file->sums.changed != 0 || file->map_dirty != 0 ||
         cf_headers_differ(file->header, file->header_copy) != 0;
}

int16_t cf_sums_move_down(CF_FILE* file) {
  CF_SUMS& sums = file->sums;
  if (sums.state != CF_SUMS_VALID || sums.record == 0) return 0;
  const uint32_t record = cf_record_alloc_below(
      file->store, sums.room * CF_SUM_SIZE, sums.record);
  if (record == HF_FAILED) return cf_report(CF_SUMS_ALLOC_FAILED);
  if (record == 0) return 0;
  if (cf_record_free(file->store, sums.record) == HF_FAILED) {
    return cf_report(CF_SUMS_FREE_FAILED);
  }
  sums.record = record;
  sums.dirty_pages = ALL_PAGES;
  file->map_dirty = 1;
  return 1;
}

int16_t cf_sums_commit(CF_FILE* file) {
  CF_SUMS& sums = file->sums;
  const uint32_t count = file->header.block_count;
  if (give_pages(&sums, count) != 0) return -1;
  if (count == 0 && sums.record != 0) {
    // A file without blocks names no checksum record: one cut to nothing
    // gives its record back, or readers would find the sums stale.
    if (cf_record_free(file->store, sums.record) == HF_FAILED) {
      return cf_report(CF_SUMS_FREE_FAILED);
    }
    sums.record = 0;
    sums.room = 0;
    // The store may have shrunk under the map: it is written again.
    file->map_dirty = 1;
  }
  if (count > sums.room && move_record(file, count) != 0) return -1;
  const uint16_t pages = sum_pages_for(count);
  // Blocks counted since the last commit that were never stored (a growth
  // by truncation) have no sum noted, yet the seal covers their place: the
  // pages holding it are written as the seal reads them.
  mark_pages(&sums, file->header_copy.block_count, count);
  for (uint16_t i = 0; i < pages; ++i) {
    if ((sums.dirty_pages & (1u << i)) == 0) continue;
    const uint32_t at = sums.record + static_cast<uint32_t>(i) *
                                          CF_SUM_PAGE_BYTES;
    if (hf_seek(file->store, at, DEVICE_SEEK_SET) != at) {
      return cf_report(CF_SUMS_WRITE_SEEK_FAILED);
    }
    const uint16_t bytes = sum_page_bytes(count, i);
    if (hf_write(file->store, bytes, sums.pages[i]) != bytes) {
      return cf_report(CF_SUMS_WRITE_FAILED);
    }
  }
  // Pages past the count may hold sums of blocks not yet counted; they are
  // written once counted.
  sums.dirty_pages = static_cast<uint16_t>(sums.dirty_pages &
                                           ~((1u << pages) - 1u));
  sums.seal = seal_of(file);
  return 0;
}

// Kept apart from cf_sums_commit so that a failure while the header or map is written leaves
// changed sums pending.
void cf_sums_committed(CF_FILE* file) { file->sums.changed = 0; }

// 28 bytes with valid sums, else 16; a stale file therefore gets no trailer from this size.
uint16_t cf_header_record_size(const CF_FILE* file) {
  return file->sums.state == CF_SUMS_VALID
             ? static_cast<uint16_t>(CF_HEADER_SIZE + CF_SUMS_TRAILER_SIZE)
             : CF_HEADER_SIZE;
}

void cf_sums_encode_trailer(const CF_FILE* file, uint8_t* out) {
  encode_named(file->sums, out);
  store_le32(out + 4 + 4, file->sums.seal);
}

// State, record and room are left alone, so the caller resets what it needs. A second call does
// nothing, because the directory pointer is null by then.
void cf_sums_release(CF_FILE* file) {
  CF_SUMS& sums = file->sums;
  if (sums.pages == nullptr) return;
  for (uint16_t i = 0; i < CF_SUM_PAGES; ++i) {
    if (sums.pages[i] != nullptr) mem_free(sums.pages[i]);
  }
  mem_free(sums.pages);
  sums.pages = nullptr;
}

uint8_t cf_sums_state(int16_t handle) {
  const CF_FILE* file = cf_file(handle);
  return file == nullptr ? CF_SUMS_NONE : file->sums.state;
}

}  // namespace revaro
