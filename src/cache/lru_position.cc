// Positioning and the accessors of a cache handle.
#include "base/seek_target.h"
#include "cache/lru.h"
#include "cache/lru_file.h"
#include "cache/lru_sites.h"

namespace revaro {

// Moves only the logical position; the device is not called, and a failure leaves the position as
// it was.
int32_t lru_seek(int16_t handle, int32_t offset, int16_t origin) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report32(LRU_SEEK_NOT_OPEN);
  int64_t target;
  if (!seek_target_wide(origin, offset, file->position, file->length,
                        &target)) {
    return lru_report32(LRU_BAD_SEEK_ORIGIN);
  }
  // The target is computed in 64 bits and checked before the narrowing cast. From a position of
  // 3000000000 set by a wide seek, an offset of -2000000000 from there gives 1000000000 and
  // succeeds, though the starting position itself does not fit.
  if (!position_fits(target)) return lru_report32(LRU_SEEK_OUT_OF_RANGE);
  file->position = target;
  return static_cast<int32_t>(target);
}

int64_t lru_seek_wide(int16_t handle, int64_t offset, int16_t origin) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report32(LRU_SEEK_NOT_OPEN);
  int64_t target;
  // Checked first so that a false from seek_target_wide below can be reported as a range failure
  // instead of a bad origin.
  if (origin < DEVICE_SEEK_SET || origin > DEVICE_SEEK_END) {
    return lru_report32(LRU_BAD_SEEK_ORIGIN);
  }
  // The target is compared only once it has been computed. With a reach of 2147483647, a target of
  // 2147483648 is refused; the current length sets no limit.
  if (!seek_target_wide(origin, offset, file->position, file->length,
                        &target) ||
      target < 0 || target > file->reach) {
    return lru_report32(LRU_SEEK_OUT_OF_RANGE);
  }
  file->position = target;
  return target;
}

// A position past 32 bits is reported rather than cut, and stays readable through lru_tell_wide.
int32_t lru_tell(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report32(LRU_TELL_NOT_OPEN);
  if (!position_fits(file->position)) {
    return lru_report32(LRU_TELL_OUT_OF_RANGE);
  }
  return static_cast<int32_t>(file->position);
}

int64_t lru_tell_wide(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report32(LRU_TELL_NOT_OPEN);
  return file->position;
}

// Gives -1 without a report both for a handle that is not open and for a length past 2147483647;
// lru_length_wide tells the two apart.
int32_t lru_length(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  if (file == nullptr || file->length > INT32_MAX) return -1;
  return static_cast<int32_t>(file->length);
}

// This is the logical length, which can exceed the device's own while writes past its end are
// still cached.
int64_t lru_length_wide(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  return file == nullptr ? -1 : file->length;
}

int64_t lru_reach(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  return file == nullptr ? -1 : file->reach;
}

const DEVICE_OPS* lru_device(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  return file == nullptr ? nullptr : file->device;
}

// Moving the device directly through this handle leaves the tracked device_position stale, and
// track_seek may then skip a seek that is needed.
int16_t lru_device_handle(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  return file == nullptr ? static_cast<int16_t>(-1) : file->device_handle;
}

// Stores the position without a range check or a report, so the caller must have validated it.
int64_t lru_set_position(int16_t handle, int64_t position) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return -1;
  file->position = position;
  return position;
}

}  // namespace revaro
