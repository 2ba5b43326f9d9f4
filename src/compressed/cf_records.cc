#include "compressed/cf_records.h"

#include "base/device.h"
#include "records/hf.h"

namespace revaro {

namespace {

// A savepoint of the store's device, when it offers one: whether it began.
bool begin(int16_t store) {
  const DEVICE_OPS* device = hf_device(store);
  return device != nullptr && device->savepoint_begin != nullptr &&
         device->savepoint_end != nullptr &&
         device->savepoint_begin(hf_device_handle(store)) == 0;
}

// Ends the savepoint opened for an operation whose result is result: kept
// on success, put back on failure.
uint32_t settle(int16_t store, bool kept, uint32_t result) {
  if (kept && hf_device(store)->savepoint_end(hf_device_handle(store),
                                               result == HF_FAILED) != 0)
    return HF_FAILED;
  return result;
}

}  // namespace

uint32_t cf_record_alloc(int16_t store, uint32_t length) {
  const bool kept = begin(store);
  return settle(store, kept, hf_alloc(store, 0, length));
}

uint32_t cf_record_alloc_below(int16_t store, uint32_t length,
                               uint32_t limit) {
  const bool kept = begin(store);
  return settle(store, kept, hf_alloc_below(store, length, limit));
}

uint32_t cf_record_free(int16_t store, uint32_t record) {
  const bool kept = begin(store);
  return settle(store, kept, hf_free(store, record));
}

uint32_t cf_record_shrink(int16_t store, uint32_t record, uint32_t length) {
  const bool kept = begin(store);
  return settle(store, kept, hf_shrink(store, record, length));
}

}  // namespace revaro
