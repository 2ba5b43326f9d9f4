// Setting a compressed file's logical length.
#include "compressed/cf.h"
#include "compressed/cf_block.h"
#include "compressed/cf_map.h"
#include "compressed/cf_records.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "records/hf.h"

namespace revaro {

namespace {

// Makes the bytes of the block holding position end, from end on, zeros:
// they lie past the content and would come back if the file grew again.
// Loads the block only when it has a record, and marks it changed only
// when a byte was not zero. 0, or -1 after a report.
int16_t clear_tail(CF_FILE* file, int32_t end) {
  const uint16_t size = file->header.block_size;
  const int32_t n = end / size;
  const uint16_t from = static_cast<uint16_t>(end % size);
  if (from == 0 || n >= file->header.block_count) return 0;
  if (n != file->current && cf_get_entry(file, n).record == 0) return 0;
  if (cf_load_block(file, n) != 0) return -1;
  for (uint16_t i = from; i < size; ++i) {
    if (file->block[i] != 0) {
      file->block[i] = 0;
      file->block_dirty = 1;
    }
  }
  return 0;
}

// Shrinks the map to keep entries, releasing their records, last first; the
// map stays consistent after a failure (the record being released is lost
// to the free space, nothing else). A handle giving space back counts the
// bytes released.
int16_t release_past(CF_FILE* file, int32_t keep) {
  if (file->current >= keep) {
    file->block_dirty = 0;
    file->current = -1;
  }
  const uint32_t free_before =
      file->compacting != 0 ? hf_free_total(file->store) : HF_FAILED;
  while (file->header.block_count > keep) {
    const int32_t n = file->header.block_count - 1;
    const uint32_t record = cf_get_entry(file, n).record;
    // Cleared so that a later growth of the map finds a never-stored entry.
    cf_put_entry(file, n, CF_MAP_ENTRY{0, 0});
    file->header.block_count = static_cast<uint16_t>(n);
    file->map_dirty = 1;
    if (record != 0 && cf_record_free(file->store, record) == HF_FAILED) {
      return cf_report(CF_TRUNCATE_FREE_FAILED);
    }
  }
  if (free_before == HF_FAILED) return 0;
  const uint32_t free_after = hf_free_total(file->store);
  if (free_after != HF_FAILED && free_after > free_before &&
      free_after - free_before <= UINT32_MAX - file->released_bytes) {
    file->released_bytes += free_after - free_before;
  }
  return 0;
}

}  // namespace

int16_t cf_truncate(int16_t handle, int32_t length) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_TRUNCATE_NOT_OPEN);
  if (cf_settle_blocks(file) != 0) return -1;
  const uint16_t size = file->header.block_size;
  const int64_t blocks = length < 0 ? -1 : (static_cast<int64_t>(length) +
                                            size - 1) / size;
  if (blocks < 0 || blocks > CF_MAX_BLOCKS) {
    return cf_report(CF_TRUNCATE_PAST_LIMIT);
  }
  const int32_t keep = static_cast<int32_t>(blocks);
  const int32_t old = file->header.length;
  // Loading the last block kept may queue the current one, which is stored
  // before any record is released.
  if (clear_tail(file, length < old ? length : old) != 0 ||
      cf_settle_blocks(file) != 0) {
    return -1;
  }
  if (length < old) {
    // The length first: it never exceeds what the map covers.
    file->header.length = length;
    return release_past(file, keep);
  }
  while (file->header.block_count < keep) {
    if (cf_add_block(file) != 0) return -1;
  }
  file->header.length = length;
  return 0;
}

}  // namespace revaro
