#include "compressed/cf2_compact.h"

#include "compressed/cf2_map.h"
#include "compressed/cf_compact_step.h"
#include "compressed/cf_records.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "records/hf.h"

namespace revaro {

namespace {

// Bits of a block number below one entry of a leaf page, and per level.
constexpr uint32_t LEVEL_BITS = 8;

// The commit's search: its window of leaf pages and the passes made.
struct SEARCH {
  CF2_FILE* file;
  uint64_t first;   // first leaf page of the window
  uint64_t leaves;  // leaf pages in it
  uint32_t passes;
};

int16_t space(void* opaque, uint64_t* end, uint64_t* free_total) {
  const CF2_FILE* file = static_cast<SEARCH*>(opaque)->file;
  *end = hf_end_wide(file->store);
  if (*end == HF_FAILED) return cf_report(CF_COMPACT_END_FAILED);
  *free_total = hf_free_total_wide(file->store);
  if (*free_total == HF_FAILED || *free_total > *end) {
    return cf_report(CF_COMPACT_FREE_TOTAL_FAILED);
  }
  return 0;
}

int16_t trim(void* opaque) {
  return cf2_compact_trim(static_cast<SEARCH*>(opaque)->file);
}

// Keeps the held pages on the path whose records lie at or above line,
// each once.
void keep_pages(const CF2_FILE* file, uint64_t line,
                CF_COMPACT_CANDIDATE* out, uint16_t* count) {
  for (uint32_t k = 1; k <= file->header.depth; ++k) {
    const CF2_PAGE& page = file->pages[k];
    if (page.valid == 0 || page.record == 0 || page.record < line) continue;
    bool known = false;
    for (uint16_t i = 0; i < *count && !known; ++i) {
      known = out[i].record == page.record;
    }
    if (!known) {
      cf_compact_keep(out, count,
                      CF_COMPACT_CANDIDATE{page.record, page.number,
                                           CF2_PAGE_BYTES,
                                           static_cast<uint8_t>(k)});
    }
  }
}

// Gathers the records at or above the line past which a fresh pack would
// end, from the window's leaf pages (and the pages above them), highest
// first, whatever the limit: a record moved may still lie above the line,
// and one that found no room may find it now. At most CF2_COMPACT_PASSES
// times a commit. The count, or -1 after a report.
int32_t gather(void* opaque, uint64_t, CF_COMPACT_CANDIDATE* out) {
  SEARCH* search = static_cast<SEARCH*>(opaque);
  CF2_FILE* file = search->file;
  const uint64_t count = file->header.block_count;
  if (search->leaves == 0 || search->passes == CF2_COMPACT_PASSES) return 0;
  ++search->passes;
  uint64_t end = 0, free_total = 0;
  if (space(search, &end, &free_total) != 0) return -1;
  const uint64_t line = end - free_total;
  const uint64_t all = (count + CF2_PAGE_ENTRIES - 1) / CF2_PAGE_ENTRIES;
  uint16_t kept = 0;
  for (uint64_t w = 0; w < search->leaves; ++w) {
    const uint64_t first = (search->first + w) % all * CF2_PAGE_ENTRIES;
    for (uint64_t n = first; n < first + CF2_PAGE_ENTRIES && n < count; ++n) {
      CF2_ENTRY entry;
      if (cf2_get_entry(file, n, &entry) != 0) return -1;
      if (n == first) keep_pages(file, line, out, &kept);
      if (entry.record == 0 || entry.record < line) continue;
      cf_compact_keep(out, &kept,
                      CF_COMPACT_CANDIDATE{entry.record, n,
                                           entry.stored & ~CF2_RAW, 0});
    }
  }
  return kept;
}

// Takes a record of length bytes in a free chunk below record, copies
// the record's first length bytes there when copy is set, and releases
// record, all under one savepoint: the new record, 0 when no chunk below
// takes it, or HF_FAILED after a report with the store as it was.
uint64_t relocate(CF2_FILE* file, uint64_t record, uint32_t length,
                  bool copy) {
  const int16_t store = file->store;
  const bool held = cf_records_hold(store);
  const uint64_t fresh = hf_alloc_below_wide(store, length, record);
  const REPORT_SITE* fault = nullptr;
  if (fresh == HF_FAILED) {
    fault = &CF_COMPACT_ALLOC_FAILED;
  } else if (fresh != 0 && copy &&
             (hf_seek_wide(store, record) != record ||
              hf_read_wide(store, length, file->packed) != length)) {
    fault = &CF_COMPACT_READ_FAILED;
  } else if (fresh != 0 && copy &&
             (hf_seek_wide(store, fresh) != fresh ||
              hf_write_wide(store, length, file->packed) != length)) {
    fault = &CF_COMPACT_WRITE_FAILED;
  } else if (fresh != 0 && hf_free_wide(store, record) == HF_FAILED) {
    fault = &CF_COMPACT_RELEASE_FAILED;
  }
  if (!cf_records_settle(store, held, fault != nullptr) && fault == nullptr) {
    fault = &CF_COMPACT_RELEASE_FAILED;
  }
  if (fault != nullptr) {
    cf_report(*fault);
    return HF_FAILED;
  }
  return fresh;
}

// Moves block n, while its entry still names record, into a free chunk
// below it: 1 when moved, 0 when not, -1 after a report. The entry names
// the new record once its bytes are there.
int16_t move_block(CF2_FILE* file, uint64_t n, uint64_t record) {
  CF2_ENTRY entry;
  if (cf2_get_entry(file, n, &entry) != 0) return -1;
  if (entry.record != record) return 0;
  const uint32_t stored = entry.stored & ~CF2_RAW;
  uint64_t room = 0;
  const int16_t found = hf_record_at_wide(file->store, record, &room);
  if (found < 0) return cf_report(CF_COMPACT_READ_FAILED);
  if (found == 0 || stored == 0 || stored > room ||
      stored > file->header.block_size) {
    return cf_report(CF_COMPACT_BAD_ENTRY);
  }
  const uint64_t fresh = relocate(file, record, stored, true);
  if (fresh == HF_FAILED) return -1;
  if (fresh == 0) return 0;
  entry.record = fresh;
  if (cf2_put_entry(file, n, entry) != 0) return -1;
  file->header_dirty = 1;
  return 1;
}

// Moves the map page of level and number, while it is in record, into a
// free chunk below it: the page is held and its bytes go into the new
// record when it is written back, the entry above then naming it. 1 when
// moved, 0 when not, -1 after a report.
int16_t move_page(CF2_FILE* file, uint32_t level, uint64_t number,
                  uint64_t record) {
  if (number > (file->header.block_count - 1) >> (LEVEL_BITS * level)) {
    return 0;
  }
  CF2_ENTRY entry;
  if (cf2_get_entry(file, number << (LEVEL_BITS * level), &entry) != 0) {
    return -1;
  }
  CF2_PAGE& page = file->pages[level];
  if (page.valid == 0 || page.number != number || page.record != record) {
    return 0;
  }
  const uint64_t fresh = relocate(file, record, CF2_PAGE_BYTES, false);
  if (fresh == HF_FAILED) return -1;
  if (fresh == 0) return 0;
  // The record kept for it is released: the page is kept again once it is
  // written back into fresh.
  cf2_cache_drop(&file->map_cache, level, number);
  page.record = fresh;
  page.dirty = 1;
  file->header_dirty = 1;
  return 1;
}

int16_t move(void* opaque, const CF_COMPACT_CANDIDATE& candidate) {
  CF2_FILE* file = static_cast<SEARCH*>(opaque)->file;
  return candidate.level == 0
             ? move_block(file, candidate.number, candidate.record)
             : move_page(file, candidate.level, candidate.number,
                         candidate.record);
}

}  // namespace

bool cf2_compact_due(const CF2_FILE* file) {
  if (file->compacting == 0) return false;
  if (file->header_dirty != 0) return true;
  for (const CF2_PAGE& page : file->pages) {
    if (page.valid != 0 && page.dirty != 0) return true;
  }
  return false;
}

int16_t cf2_compact_fit(CF2_FILE* file, uint64_t record, uint64_t stored,
                        uint64_t room) {
  if (file->compacting == 0) return 0;
  const uint64_t kept = cf_compact_kept(stored, room);
  if (kept == 0) return 0;
  const bool held = cf_records_hold(file->store);
  const bool failed = hf_shrink_wide(file->store, record, kept) == HF_FAILED;
  if (!cf_records_settle(file->store, held, failed) || failed) {
    return cf_report(CF_COMPACT_SHRINK_FAILED);
  }
  return 0;
}

int16_t cf2_compact_move(CF2_FILE* file) {
  const uint64_t count = file->header.block_count;
  const uint64_t all = (count + CF2_PAGE_ENTRIES - 1) / CF2_PAGE_ENTRIES;
  // A truncation's release is committed work as a block's store is.
  const uint64_t committed = file->stored_bytes + file->released_bytes;
  SEARCH search = {file, 0, 0, 0};
  if (all != 0) {
    search.first = file->compact_leaf % all;
    search.leaves = CF2_COMPACT_WINDOW + committed / CF2_PAGE_BYTES;
    if (search.leaves > all) search.leaves = all;
    file->compact_leaf = (search.first + search.leaves) % all;
  }
  const CF_COMPACT_SIDE side = {&search, file->stored_bytes, 1,
                                file->released_bytes, trim, space, gather,
                                move};
  return cf_compact_run(side);
}

int16_t cf2_compact_trim(CF2_FILE* file) {
  const uint64_t end = hf_end_wide(file->store);
  if (end == HF_FAILED) return cf_report(CF_COMPACT_END_FAILED);
  const bool held = cf_records_hold(file->store);
  const uint64_t trimmed = hf_trim_wide(file->store);
  if (!cf_records_settle(file->store, held, trimmed == HF_FAILED) ||
      trimmed == HF_FAILED) {
    return cf_report(CF_COMPACT_TRIM_FAILED);
  }
  // The store's words changed: the header carries them.
  if (trimmed != end) file->header_dirty = 1;
  return 0;
}

int16_t cf2_compact_cut(CF2_FILE* file) {
  const uint64_t end = hf_end_wide(file->store);
  const uint64_t length = hf_file_length_wide(file->store);
  if (end == HF_FAILED || length == HF_FAILED) {
    return cf_report(CF_COMPACT_END_FAILED);
  }
  if (length <= end) return 0;
  if (hf_cut_file_wide(file->store, end) != 0) {
    return cf_report(CF_COMPACT_TRIM_FAILED);
  }
  return 0;
}

}  // namespace revaro
