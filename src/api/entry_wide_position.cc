// revaro_seek64, revaro_tell64 and revaro_length64.
#include <cstdint>

#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/entry_capacity.h"
#include "api/entry_follow.h"
#include "api/status.h"
#include "cache/lru.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" {

ZKW_STATUS revaro_seek64(int16_t handle, int64_t offset, int origin,
                         int64_t* position) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  int64_t target = 0;
  const ZKW_STATUS status = entry_seek_target(handle, offset, origin, &target);
  if (status != ZKW_OK) return status;
  // From 0 to what the file can hold, or to 2^31 - 1 as ZKW_SEEK where
  // that is less (a compressed file's).
  const int64_t capacity = entry_capacity64(handle);
  // With a capacity of 1000, furthest is 2147483647, so a seek to 5000 succeeds. The limit on data
  // is applied later: revaro_write64 finds its room negative there and refuses.
  const int64_t furthest = capacity > INT32_MAX ? capacity : INT32_MAX;
  if (target < 0 || target > furthest) {
    return entry_fail(ENTRY_SEEK_OUT_OF_RANGE);
  }
  lru_set_position(handle, target);
  // Unlike the tell and length calls, a seek accepts a null position and still moves. After a
  // refusal neither the handle's position nor *position has been changed.
  if (position != nullptr) *position = target;
  return last_status();
}

ZKW_STATUS revaro_tell64(int16_t handle, int64_t* position) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (position == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  *position = lru_tell_wide(handle);
  return last_status();
}

ZKW_STATUS revaro_length64(int16_t handle, int64_t* length) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (length == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  // This has to come before the length is read, since writers may have committed since this handle
  // last looked. If it fails, *length is left untouched rather than given an outdated value.
  if (!follow_latest(handle)) return entry_fail(ENTRY_LENGTH_FAILED);
  *length = lru_length_wide(handle);
  return last_status();
}

}  // extern "C"
