/*
 * Passes two optional requests to the device under a record store; a missing device or operation
 * makes them do nothing.
 */
#include "compressed/cf_store_device.h"

#include "records/hf.h"

namespace revaro {

void cf_store_gap_limit(int16_t store, int64_t bytes) {
  const DEVICE_OPS* device = hf_device(store);
  if (device != nullptr && device->set_gap_limit != nullptr) {
    device->set_gap_limit(hf_device_handle(store), bytes);
  }
}

int64_t cf_store_follow(int16_t store, uint16_t how, const uint64_t** word) {
  // Cleared first, so the early return below leaves the caller a null pointer.
  if (word != nullptr) *word = nullptr;
  const DEVICE_OPS* device = hf_device(store);
  if (device == nullptr || device->follow == nullptr) return 0;
  return device->follow(hf_device_handle(store), how, word);
}

}  // namespace revaro
