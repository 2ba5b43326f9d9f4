/*
 * Holds the layer's one configuration and one handle table, and answers length and store-end
 * questions about open files. The setters touch only the configuration; the queries first turn a
 * handle into its CF_FILE through cf_file. cf_within_store keeps the last store end it read in the
 * file's store_limit.
 */
#include "compressed/cf_state.h"

#include "compressed/cf_block.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "records/hf.h"

namespace revaro {

namespace {

// Until configured, no block functions are set, new files get no checksums, existing ones are
// used, and read-ahead and compacting are off.
CF_CONFIG g_config = {CF_DEFAULT_BLOCK_SIZE, nullptr, nullptr, 0, 1, 0,
                      nullptr, 0};
SLOT_TABLE g_table = nullptr;

}  // namespace

const CF_CONFIG& cf_config() { return g_config; }

SLOT_TABLE* cf_table() { return &g_table; }

CF_FILE* cf_file(int16_t handle) {
  return static_cast<CF_FILE*>(slot_record(g_table, handle));
}

// A zero size or null function keeps the setting in force.
void cf_configure(uint16_t block_size, CF_BLOCK_FN compress,
                  CF_BLOCK_FN decompress) {
  if (block_size != 0) g_config.block_size = block_size;
  if (compress != nullptr) g_config.compress = compress;
  if (decompress != nullptr) g_config.decompress = decompress;
}

void cf_set_read_ahead(uint16_t threads, CF_BLOCK_FN expand) {
  // Without an expand function the thread count is forced to 0.
  g_config.ahead_threads = expand != nullptr ? threads : 0;
  g_config.ahead_expand = expand;
}

void cf_set_compacting(bool compacting) {
  g_config.compacting = compacting ? 1 : 0;
}

void cf_set_checksums(bool create) { g_config.create_sums = create ? 1 : 0; }

void cf_set_checksums_known(bool known) {
  g_config.know_sums = known ? 1 : 0;
}

uint32_t cf_store_end(CF_FILE* file) {
  const uint32_t end = hf_end(file->store);
  if (end == HF_FAILED) {
    cf_report(CF_STORE_END_FAILED);
    return HF_FAILED;
  }
  return end;
}

int16_t cf_within_store(CF_FILE* file, uint32_t start, uint32_t length) {
  // Summed in 64 bits: start 0xFFFFFFF0 with length 0x20 gives 0x100000010, past every 32-bit end,
  // instead of wrapping to 0x10.
  const uint64_t last = static_cast<uint64_t>(start) + length;
  if (start < CF_FIRST_RECORD) return 0;
  if (last <= file->store_limit) return 1;
  const uint32_t end = cf_store_end(file);
  if (end == HF_FAILED) return -1;
  file->store_limit = end;
  return last <= end ? 1 : 0;
}

int32_t cf_logical_length(int16_t handle) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_LENGTH_NOT_OPEN);
  return file->header.length;
}

uint16_t cf_block_size(int16_t handle) {
  const CF_FILE* file = cf_file(handle);
  return file == nullptr ? 0 : file->header.block_size;
}

int32_t cf_capacity(int16_t handle) {
  const CF_FILE* file = cf_file(handle);
  return file == nullptr ? -1 : cf_capacity_for(file->header.block_size);
}

int32_t cf_physical_length(int16_t handle) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) {
    return cf_report(CF_PHYSICAL_NOT_OPEN);
  }
  // A failure here returns -1 before the store end is read.
  if (cf_settle_blocks(file) != 0) return -1;
  const uint32_t end = cf_store_end(file);
  return end == HF_FAILED ? -1 : static_cast<int32_t>(end);
}

}  // namespace revaro
