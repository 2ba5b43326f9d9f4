// ZKW_SEEK, ZKW_TELL, ZKW_LENGTH and ZKW_PLENGTH.
#include <cstdint>

#include "api/entry_call.h"
#include "api/status.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "revaro/revaro.h"

using namespace revaro;

extern "C" {

ZKW_STATUS ZKW_SEEK(int16_t handle, int32_t offset, int16_t origin,
                    int32_t* position) {
  entry_begin();
  if (origin < ZKW_SEEK_SET || origin > ZKW_SEEK_END) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  // Any position is accepted, but not one that 32 bits cannot hold.
  int64_t base = 0;
  if (origin == ZKW_SEEK_CUR) base = lru_tell(handle);
  if (origin == ZKW_SEEK_END) base = lru_length(handle);
  const int64_t target = base + offset;
  if (target < INT32_MIN || target > INT32_MAX) {
    return entry_fail(ENTRY_SEEK_OUT_OF_RANGE);
  }
  int32_t moved;
  switch (origin) {
    case ZKW_SEEK_SET:
      moved = lru_set_position(handle, offset);
      break;
    case ZKW_SEEK_CUR:
      moved = lru_move_position(handle, offset);
      break;
    default:
      moved = lru_set_position_from_end(handle, offset);
      break;
  }
  if (position != nullptr) *position = moved;
  return last_status();
}

ZKW_STATUS ZKW_TELL(int16_t handle, int32_t* position) {
  entry_begin();
  if (position == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  *position = lru_tell(handle);
  return last_status();
}

ZKW_STATUS ZKW_LENGTH(int16_t handle, int32_t* length) {
  entry_begin();
  if (length == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) {
    return entry_fail(ENTRY_NOT_OPEN);
  }
  *length = lru_length(handle);
  return last_status();
}

ZKW_STATUS ZKW_PLENGTH(int16_t handle, int32_t* length) {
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
