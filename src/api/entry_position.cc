// ZKW_SEEK, ZKW_TELL, ZKW_LENGTH and ZKW_PLENGTH.
#include <cstdint>

#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/entry_follow.h"
#include "api/status.h"
#include "base/seek_target.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "revaro/revaro.h"

using namespace revaro;

// ZKW_SEEK converts a public origin to a device origin by shifting it, which is right only while
// both sets of constants keep the same spacing.
static_assert(ZKW_SEEK_CUR - ZKW_SEEK_SET == DEVICE_SEEK_CUR - DEVICE_SEEK_SET &&
              ZKW_SEEK_END - ZKW_SEEK_SET == DEVICE_SEEK_END - DEVICE_SEEK_SET);

namespace {

// Stores value in *result when it fits 32 bits, and returns the call's
// status; else refuses, storing nothing.
ZKW_STATUS narrow_result(int64_t value, int32_t* result) {
  if (!position_fits(value)) return entry_fail(ENTRY_PAST_32_BITS);
  *result = static_cast<int32_t>(value);
  return last_status();
}

}  // namespace

extern "C" {

ZKW_STATUS ZKW_SEEK(int16_t handle, int32_t offset, int16_t origin,
                    int32_t* position) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  int64_t target = 0;
  const ZKW_STATUS status = entry_seek_target(handle, offset, origin, &target);
  if (status != ZKW_OK) return status;
  // Any position is accepted, but not one that 32 bits cannot hold.
  if (!position_fits(target)) return entry_fail(ENTRY_SEEK_OUT_OF_RANGE);
  const auto moved =
      static_cast<int32_t>(lru_set_position(handle, target));
  if (position != nullptr) *position = moved;
  return last_status();
}

ZKW_STATUS ZKW_TELL(int16_t handle, int32_t* position) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (position == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  return narrow_result(lru_tell_wide(handle), position);
}

ZKW_STATUS ZKW_LENGTH(int16_t handle, int32_t* length) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (length == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  if (!follow_latest(handle)) return entry_fail(ENTRY_LENGTH_FAILED);
  return narrow_result(lru_length_wide(handle), length);
}

ZKW_STATUS ZKW_PLENGTH(int16_t handle, int32_t* length) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (length == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  if (lru_device(handle) == &CF2_DEVICE) {
    // As for format 1, from the file; past 2^31 - 1 it has no answer here.
    const int64_t wide = cf2_physical_length(lru_device_handle(handle));
    const bool fits = wide >= 0 && wide <= INT32_MAX;
    if (fits) *length = static_cast<int32_t>(wide);
    return entry_done(!fits, ENTRY_LENGTH_FAILED);
  }
  if (lru_device(handle) != &CF_DEVICE) {
    return narrow_result(lru_length_wide(handle), length);
  }
  // The store end on disk: blocks still dirty in the cache are not counted.
  const int32_t physical = cf_physical_length(lru_device_handle(handle));
  *length = physical;
  return entry_done(physical == -1, ENTRY_LENGTH_FAILED);
}

}  // extern "C"
