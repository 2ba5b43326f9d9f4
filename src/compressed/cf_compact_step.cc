/*
 * Shrinks an open file's store by moving its highest records into free chunks further down, so
 * that the end can be trimmed. cf_compact_move binds the file's callbacks and hands them to
 * cf_compact_run, which takes candidates in batches, highest record first, and before each move
 * trims, measures the free space and checks its limits. Moves and trims only set map_dirty: the
 * map itself is not written here. Apart from such a run, cf_compact_fit gives back surplus room
 * after a block is rewritten in place, and cf_compact_cut shortens the underlying file to the
 * store plus its map.
 */
#include "compressed/cf_compact_step.h"

#include "compressed/cf_map.h"
#include "compressed/cf_records.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "compressed/cf_sums.h"
#include "compressed/cf_sums_format.h"
#include "records/hf.h"
#include "records/hf_layout.h"

namespace revaro {

namespace {

// Candidate level naming the checksum record.
constexpr uint8_t SUMS_LEVEL = 1;

// Gathers into out the stored blocks, and the checksum record, with the
// highest records below limit, highest first; the count gathered.
int32_t gather(void* opaque, uint64_t limit, CF_COMPACT_CANDIDATE* out) {
  const CF_FILE* file = static_cast<const CF_FILE*>(opaque);
  uint16_t count = 0;
  const CF_SUMS& sums = file->sums;
  // The checksum record competes with the blocks by position. It carries SUMS_LEVEL because its
  // number, 0, would otherwise read as block 0.
  if (sums.state == CF_SUMS_VALID && sums.record != 0 && sums.record < limit) {
    cf_compact_keep(out, &count,
                    CF_COMPACT_CANDIDATE{sums.record, 0,
                                         sums.room * CF_SUM_SIZE,
                                         SUMS_LEVEL});
  }
  // Every batch scans the whole map again, so entries changed by earlier moves are seen at their
  // new records.
  for (int32_t n = 0; n < file->header.block_count; ++n) {
    const CF_MAP_ENTRY entry = cf_get_entry(file, n);
    if (entry.record == 0 || entry.record >= limit) continue;
    cf_compact_keep(out, &count,
                    CF_COMPACT_CANDIDATE{entry.record,
                                         static_cast<uint64_t>(n),
                                         entry.stored, 0});
  }
  return count;
}

int16_t space(void* opaque, uint64_t* end, uint64_t* free_total) {
  CF_FILE* file = static_cast<CF_FILE*>(opaque);
  const uint32_t at = cf_store_end(file);
  if (at == HF_FAILED) return cf_report(CF_COMPACT_END_FAILED);
  const uint32_t total = hf_free_total(file->store);
  if (total == HF_FAILED) return cf_report(CF_COMPACT_FREE_TOTAL_FAILED);
  *end = at;
  *free_total = total;
  return 0;
}

int16_t trim(void* opaque) {
  return cf_compact_trim(static_cast<CF_FILE*>(opaque));
}

// Moves block n's stored bytes (or the checksum record) into a free chunk
// below its record: 1 when moved, 0 when no chunk below takes it, -1 after
// a report. The entry names the new record only once its bytes are there.
int16_t move_block(void* opaque, const CF_COMPACT_CANDIDATE& candidate) {
  CF_FILE* file = static_cast<CF_FILE*>(opaque);
  if (candidate.level == SUMS_LEVEL) return cf_sums_move_down(file);
  const auto n = static_cast<int32_t>(candidate.number);
  CF_MAP_ENTRY entry = cf_get_entry(file, n);
  const uint32_t room = hf_record_length(file->store, entry.record);
  if (room == HF_FAILED) return cf_report(CF_COMPACT_BAD_ENTRY);
  // The bound by the block size also keeps the read below within file->packed, which serves as the
  // copy buffer and loses what it held.
  if (entry.stored == 0 || entry.stored > room ||
      entry.stored > file->header.block_size) {
    return cf_report(CF_COMPACT_BAD_ENTRY);
  }
  const int16_t inside = cf_within_store(file, entry.record, room);
  if (inside < 0) return -1;
  if (inside == 0) return cf_report(CF_COMPACT_BAD_ENTRY);
  // Only a record lower than the present one is accepted, so a move never carries a block towards
  // the end.
  const uint32_t record =
      cf_record_alloc_below(file->store, entry.stored, entry.record);
  if (record == HF_FAILED) return cf_report(CF_COMPACT_ALLOC_FAILED);
  if (record == 0) return 0;
  if (hf_seek(file->store, entry.record, DEVICE_SEEK_SET) != entry.record) {
    return cf_report(CF_COMPACT_SEEK_FAILED);
  }
  if (hf_read(file->store, entry.stored, file->packed) != entry.stored) {
    return cf_report(CF_COMPACT_READ_FAILED);
  }
  if (hf_seek(file->store, record, DEVICE_SEEK_SET) != record) {
    return cf_report(CF_COMPACT_WRITE_SEEK_FAILED);
  }
  if (hf_write(file->store, entry.stored, file->packed) != entry.stored) {
    return cf_report(CF_COMPACT_WRITE_FAILED);
  }
  // The old record is freed last: a failure before this point leaves the entry naming the old
  // record, with its bytes still in place.
  const uint32_t old = entry.record;
  entry.record = record;
  cf_put_entry(file, n, entry);
  file->map_dirty = 1;
  if (cf_record_free(file->store, old) == HF_FAILED) {
    return cf_report(CF_COMPACT_RELEASE_FAILED);
  }
  return 1;
}

}  // namespace

// Keeps the CF_COMPACT_BATCH highest records seen, in descending order, by insertion. If a batch
// held three, then with 90, 70, 50 kept a candidate at 60 replaces 50, while one at 40 is dropped
// at once.
void cf_compact_keep(CF_COMPACT_CANDIDATE* out, uint16_t* count,
                     const CF_COMPACT_CANDIDATE& candidate) {
  uint16_t& n = *count;
  if (n == CF_COMPACT_BATCH && candidate.record <= out[n - 1].record) return;
  uint16_t i = n < CF_COMPACT_BATCH ? n++ : n - 1;
  for (; i > 0 && out[i - 1].record < candidate.record; --i) out[i] = out[i - 1];
  out[i] = candidate;
}

// The length to shrink a record to, or 0 to leave it alone. A shrink must give back at least one
// slack beyond the one kept: were the slack 16, 100 stored bytes in a room of 132 would keep 116,
// but in a room of 131 nothing would change.
uint64_t cf_compact_kept(uint64_t stored, uint64_t room) {
  // The record keeps room for the block to grow a little in place.
  const uint64_t kept = stored + CF_COMPACT_SLACK;
  return kept + CF_COMPACT_SLACK > room ? 0 : kept;
}

int16_t cf_compact_run(const CF_COMPACT_SIDE& side) {
  // The bytes moved are bounded by a part of the bytes stored, so compaction costs in proportion
  // to the writing done.
  uint64_t budget = side.stored / CF_COMPACT_PART;
  uint64_t share = CF_COMPACT_SHARE;
  if (side.sparse_moves != 0) {
    uint64_t end = 0, free_total = 0;
    if (side.space(side.file, &end, &free_total) != 0) return -1;
    // A store with this much free space may move as many bytes as were stored, and is measured
    // against the sparse share.
    if (free_total * CF_COMPACT_SPARSE > end) {
      budget = side.stored;
      share = CF_COMPACT_SPARSE_SHARE;
    }
  }
  // Released bytes add to whichever budget was chosen above.
  if (side.released != 0) {
    budget += side.released;
    share = CF_COMPACT_SPARSE_SHARE;
  }
  uint64_t moved = 0;
  uint32_t misses = 0;
  uint64_t limit = UINT64_MAX;
  CF_COMPACT_CANDIDATE batch[CF_COMPACT_BATCH];
  for (;;) {
    const int32_t count = side.gather(side.file, limit, batch);
    if (count <= 0) return count < 0 ? -1 : 0;
    for (int32_t i = 0; i < count; ++i) {
      if (side.trim(side.file) != 0) return -1;
      uint64_t end = 0, free_total = 0;
      if (side.space(side.file, &end, &free_total) != 0) return -1;
      // Enough is enough once free space is at most one part in share of the store: with a share
      // of 4 and an end at 1000, the run stops at 250 free. Trimming first keeps both figures
      // current.
      if (free_total * share <= end) return 0;
      // A candidate over the budget ends the run; smaller ones further down are not tried instead.
      if (moved + batch[i].length > budget) return 0;
      const int16_t done = side.move(side.file, batch[i]);
      if (done < 0) return -1;
      // No free chunk below takes this record; a smaller one further down
      // may still fit, and moving it frees room for those above.
      if (done == 0) {
        // Misses add up over the whole run, across batches, which bounds the fruitless searches.
        if (++misses == CF_COMPACT_MISSES) return 0;
        continue;
      }
      moved += batch[i].length;
    }
    // gather takes only records strictly below the limit, so each batch starts lower than the last
    // and the loop ends.
    limit = batch[count - 1].record;
  }
}

// Called after a block is rewritten in its old record of length room; the record stays where it
// is, so the map entry remains right.
int16_t cf_compact_fit(CF_FILE* file, const CF_MAP_ENTRY& entry,
                       uint32_t room) {
  const uint64_t kept = cf_compact_kept(entry.stored, room);
  if (kept == 0) return 0;
  if (cf_record_shrink(file->store, entry.record,
                       static_cast<uint32_t>(kept)) == HF_FAILED) {
    return cf_report(CF_COMPACT_SHRINK_FAILED);
  }
  return 0;
}

int16_t cf_compact_move(CF_FILE* file) {
  const CF_COMPACT_SIDE side = {file,  file->stored_bytes, 1,
                                file->released_bytes,      trim,
                                space, gather,             move_block};
  return cf_compact_run(side);
}

int16_t cf_compact_trim(CF_FILE* file) {
  const uint32_t end = cf_store_end(file);
  if (end == HF_FAILED) return cf_report(CF_COMPACT_END_FAILED);
  const uint32_t trimmed = hf_trim(file->store);
  if (trimmed == HF_FAILED) return cf_report(CF_COMPACT_TRIM_FAILED);
  if (trimmed != end) {
    // The map follows the store end, and no mapped record reaches past it.
    file->map_dirty = 1;
    if (file->store_limit > trimmed) file->store_limit = trimmed;
  }
  return 0;
}

// Returns nothing and reports nothing: when an end or length cannot be had, the file simply keeps
// its length.
void cf_compact_cut(CF_FILE* file) {
  const uint32_t end = hf_end(file->store);
  if (end == HF_FAILED) return;
  const uint64_t map_end = static_cast<uint64_t>(end) +
                           static_cast<uint64_t>(file->header.block_count) *
                               CF_ENTRY_SIZE;
  // The bound also makes the narrowing of map_end to 32 bits in the cut lossless.
  if (map_end + HF_ORIGIN > INT32_MAX) return;
  const uint64_t length = hf_file_length_wide(file->store);
  if (length == HF_FAILED || length <= map_end + HF_ORIGIN) return;
  // A device with a journal keeps the bytes it cuts there until the
  // commit.
  hf_cut_file(file->store, static_cast<uint32_t>(map_end));
}

}  // namespace revaro
