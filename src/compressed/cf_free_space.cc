// The space inside a compressed file that holds no block, which a fresh
// pack of the same content would not take.
#include "compressed/cf.h"
#include "compressed/cf_block.h"
#include "compressed/cf_map.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "records/hf.h"

namespace revaro {

int32_t cf_free_space(int16_t handle) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_FREE_NOT_OPEN);
  if (cf_settle_blocks(file) != 0) return -1;
  const uint32_t free_total = hf_free_total(file->store);
  if (free_total == HF_FAILED) return cf_report(CF_FREE_TOTAL_FAILED);
  const uint32_t end = cf_store_end(file);
  if (end == HF_FAILED) return -1;
  // Every byte counted lies inside the store: a larger sum is damage, not
  // space to give back.
  uint64_t unused = free_total;
  if (unused > end) return cf_report(CF_BAD_FREE_SPACE);
  for (int32_t n = 0; n < file->header.block_count; ++n) {
    const CF_MAP_ENTRY entry = cf_get_entry(file, n);
    if (entry.record == 0) continue;
    const uint32_t room = hf_record_length(file->store, entry.record);
    if (room == HF_FAILED) return cf_report(CF_FREE_RECORD_LENGTH_FAILED);
    if (room < entry.stored) return cf_report(CF_BAD_FREE_SPACE);
    unused += room - entry.stored;
    if (unused > end) return cf_report(CF_BAD_FREE_SPACE);
  }
  return static_cast<int32_t>(unused);
}

}  // namespace revaro
