// Where a seek lands, for every layer that keeps its own position.
#ifndef REVARO_BASE_SEEK_TARGET_H
#define REVARO_BASE_SEEK_TARGET_H

#include <cstdint>

#include "base/device.h"

namespace revaro {

// The position a seek by offset from origin (DEVICE_SEEK_*) reaches, from
// the current position and the end, for 64-bit positions; false for an
// unknown origin, or when the sum does not fit 64 bits.
inline bool seek_target_wide(int16_t origin, int64_t offset, int64_t position,
                             int64_t end, int64_t* target) {
  int64_t base;
  switch (origin) {
    case DEVICE_SEEK_SET: base = 0; break;
    case DEVICE_SEEK_CUR: base = position; break;
    case DEVICE_SEEK_END: base = end; break;
    default: return false;
  }
  return !__builtin_add_overflow(base, offset, target);
}

// The same from 32-bit values, whose sums never overflow 64 bits; false
// for an unknown origin.
inline bool seek_target(int16_t origin, int32_t offset, int32_t position,
                        int32_t end, int64_t* target) {
  return seek_target_wide(origin, offset, position, end, target);
}

// Whether target is a 32-bit position.
inline bool position_fits(int64_t target) {
  return target >= INT32_MIN && target <= INT32_MAX;
}

}  // namespace revaro

#endif
