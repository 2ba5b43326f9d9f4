// The device under the record store of every compressed file the layer's
// own devices open, and what the layer asks of it beyond its transfers.
// The layer that puts the library together defines the device: this layer
// knows of it only what DEVICE_OPS tells.
#ifndef REVARO_COMPRESSED_CF_STORE_DEVICE_H
#define REVARO_COMPRESSED_CF_STORE_DEVICE_H

#include "base/device.h"

namespace revaro {

// The device cf_open and cf2_open open their record store through.
extern const DEVICE_OPS* const CF_STORE_DEVICE;

// Has the device under the record store refuse a write starting more than
// bytes past its end, when it can.
void cf_store_gap_limit(int16_t store, int64_t bytes);

// DEVICE_OPS::follow of the device under the record store: 0 when it
// offers none (its files never change under it).
int64_t cf_store_follow(int16_t store, uint16_t how, const uint64_t** word);

}  // namespace revaro

#endif
