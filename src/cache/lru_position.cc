// Positioning and the accessors of a cache handle.
#include "base/seek_target.h"
#include "cache/lru.h"
#include "cache/lru_file.h"
#include "cache/lru_sites.h"

namespace revaro {

// Moves only the logical position; the device is not touched. The target is computed in 64 bits
// and checked before narrowing: 2000000000 plus 2000000000 stays 4000000000 instead of
// overflowing. A rejected seek leaves the old position in place.
int32_t lru_seek(int16_t handle, int32_t offset, int16_t origin) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report32(LRU_SEEK_NOT_OPEN);
  int64_t target;
  if (!seek_target(origin, offset, file->position, file->length, &target)) {
    return lru_report32(LRU_BAD_SEEK_ORIGIN);
  }
  if (!position_fits(target)) return lru_report32(LRU_SEEK_OUT_OF_RANGE);
  file->position = static_cast<int32_t>(target);
  return file->position;
}

int32_t lru_tell(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report32(LRU_TELL_NOT_OPEN);
  return file->position;
}

// Unlike lru_tell, returns -1 for a handle that is not open without reporting it.
int32_t lru_length(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  return file == nullptr ? -1 : file->length;
}

const DEVICE_OPS* lru_device(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  return file == nullptr ? nullptr : file->device;
}

int16_t lru_device_handle(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  return file == nullptr ? static_cast<int16_t>(-1) : file->device_handle;
}

// Stores the position without the range check of lru_seek and without a report, so the caller must
// pass a value it has already validated.
int32_t lru_set_position(int16_t handle, int32_t position) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return -1;
  file->position = position;
  return position;
}

}  // namespace revaro
