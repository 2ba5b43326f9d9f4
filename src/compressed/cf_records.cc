#include "compressed/cf_records.h"

#include "pager/pager.h"
#include "records/hf.h"

namespace revaro {

namespace {

// Ends the savepoint opened for an operation whose result is result: kept
// on success, put back on failure.
uint32_t settle(int16_t device, bool kept, uint32_t result) {
  if (kept && pager_savepoint_end(device, result == HF_FAILED) != 0)
    return HF_FAILED;
  return result;
}

}  // namespace

uint32_t cf_record_alloc(int16_t store, uint32_t length) {
  const int16_t device = hf_device_handle(store);
  const bool kept = pager_savepoint_begin(device) == 0;
  return settle(device, kept, hf_alloc(store, 0, length));
}

uint32_t cf_record_alloc_below(int16_t store, uint32_t length,
                               uint32_t limit) {
  const int16_t device = hf_device_handle(store);
  const bool kept = pager_savepoint_begin(device) == 0;
  return settle(device, kept, hf_alloc_below(store, length, limit));
}

uint32_t cf_record_free(int16_t store, uint32_t record) {
  const int16_t device = hf_device_handle(store);
  const bool kept = pager_savepoint_begin(device) == 0;
  return settle(device, kept, hf_free(store, record));
}

uint32_t cf_record_shrink(int16_t store, uint32_t record, uint32_t length) {
  const int16_t device = hf_device_handle(store);
  const bool kept = pager_savepoint_begin(device) == 0;
  return settle(device, kept, hf_shrink(store, record, length));
}

}  // namespace revaro
