// ZKW_SEEK, ZKW_TELL, ZKW_LENGTH and ZKW_PLENGTH.
#include <cstdint>

#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/entry_follow.h"
#include "api/status.h"
#include "base/seek_target.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "revaro/revaro.h"

using namespace revaro;

namespace {

// Brings a read-only handle's length to the latest commit of the file's
// writers; false after a reported failure.
bool follow_length(int16_t handle) {
  FOLLOW_RUN run = {handle, 0, 0};
  do {
    if (!follow_begin(&run)) return false;
  } while (!follow_settled(&run));
  return true;
}

}  // namespace

static_assert(ZKW_SEEK_CUR - ZKW_SEEK_SET == DEVICE_SEEK_CUR - DEVICE_SEEK_SET &&
              ZKW_SEEK_END - ZKW_SEEK_SET == DEVICE_SEEK_END - DEVICE_SEEK_SET);

extern "C" {

ZKW_STATUS ZKW_SEEK(int16_t handle, int32_t offset, int16_t origin,
                    int32_t* position) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (origin < ZKW_SEEK_SET || origin > ZKW_SEEK_END) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  // From the end of the latest commit of the file's writers.
  if (origin == ZKW_SEEK_END && !follow_length(handle)) {
    return entry_fail(ENTRY_LENGTH_FAILED);
  }
  // Any position is accepted, but not one that 32 bits cannot hold.
  int64_t target = 0;
  seek_target(static_cast<int16_t>(origin - ZKW_SEEK_SET + DEVICE_SEEK_SET),
              offset, lru_tell(handle), lru_length(handle), &target);
  if (!position_fits(target)) return entry_fail(ENTRY_SEEK_OUT_OF_RANGE);
  const int32_t moved =
      lru_set_position(handle, static_cast<int32_t>(target));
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
  *position = lru_tell(handle);
  return last_status();
}

ZKW_STATUS ZKW_LENGTH(int16_t handle, int32_t* length) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (length == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  if (!follow_length(handle)) return entry_fail(ENTRY_LENGTH_FAILED);
  *length = lru_length(handle);
  return last_status();
}

ZKW_STATUS ZKW_PLENGTH(int16_t handle, int32_t* length) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (length == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  if (lru_device(handle) != &CF_DEVICE) {
    *length = lru_length(handle);
    return last_status();
  }
  // The store end on disk: blocks still dirty in the cache are not counted.
  const int32_t physical = cf_physical_length(lru_device_handle(handle));
  *length = physical;
  return entry_done(physical == -1, ENTRY_LENGTH_FAILED);
}

}  // extern "C"
