// Positioning and the accessors of a cache handle.
#include "cache/lru.h"
#include "cache/lru_file.h"
#include "cache/lru_sites.h"

namespace revaro {

namespace {

// Cache seek origins.
constexpr int16_t LRU_SEEK_SET = 0;
constexpr int16_t LRU_SEEK_CUR = 1;
constexpr int16_t LRU_SEEK_END = 2;

// Stores a position computed wide, held to the 32-bit range; returns it.
int32_t place(LRU_FILE* file, int64_t position) {
  if (position > INT32_MAX) position = INT32_MAX;
  if (position < INT32_MIN) position = INT32_MIN;
  file->position = static_cast<int32_t>(position);
  return file->position;
}

}  // namespace

int32_t lru_seek(int16_t handle, int32_t offset, int16_t origin) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report32(LRU_SEEK_NOT_OPEN);
  int64_t base;
  switch (origin) {
    case LRU_SEEK_SET:
      base = 0;
      break;
    case LRU_SEEK_CUR:
      base = file->position;
      break;
    case LRU_SEEK_END:
      base = file->length;
      break;
    default:
      return lru_report32(LRU_BAD_SEEK_ORIGIN);
  }
  const int64_t target = base + offset;
  if (target > INT32_MAX || target < INT32_MIN) {
    return lru_report32(LRU_SEEK_OUT_OF_RANGE);
  }
  file->position = static_cast<int32_t>(target);
  return file->position;
}

int32_t lru_tell(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report32(LRU_TELL_NOT_OPEN);
  return file->position;
}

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

int32_t lru_set_position(int16_t handle, int32_t offset) {
  LRU_FILE* file = lru_record(handle);
  return file == nullptr ? -1 : place(file, offset);
}

int32_t lru_move_position(int16_t handle, int32_t offset) {
  LRU_FILE* file = lru_record(handle);
  return file == nullptr
             ? -1
             : place(file, static_cast<int64_t>(file->position) + offset);
}

int32_t lru_set_position_from_end(int16_t handle, int32_t offset) {
  LRU_FILE* file = lru_record(handle);
  return file == nullptr
             ? -1
             : place(file, static_cast<int64_t>(file->length) + offset);
}

}  // namespace revaro
