// Setting a handle's logical length: the cache drops what lies past the new
// end and gives its device the new length, or grows its device; over a device that cannot
// truncate it extends as a zero-byte write at the new end does.
#include <cstring>

#include "cache/lru.h"
#include "cache/lru_lookup.h"
#include "cache/lru_report.h"
#include "cache/lru_sites.h"
#include "cache/lru_track.h"

namespace revaro {

namespace {

// Extends the logical length to length with zeros, position unchanged.
int16_t extend_to(int16_t handle, LRU_FILE* file, int64_t length) {
  const int64_t position = file->position;
  file->position = length;
  const uint8_t none = 0;
  const uint16_t put = lru_write(handle, &none, 0);
  file->position = position;
  return put == DEVICE_IO_FAILED ? -1 : 0;
}

// Drops every cached block from block keep on and clears the bytes of the
// cached block keep - 1 from byte tail on (tail 0: nothing to clear).
void drop_past(LRU_FILE* file, int64_t keep, uint16_t tail) {
  BLOCK_ENTRY* e = file->newest;
  // A dropped entry moves to the oldest end of the ring, after every entry
  // not yet visited, so one pass over the ring in its old order sees all.
  for (uint16_t i = 0; i < file->buffers_in_use && e != nullptr; ++i) {
    BLOCK_ENTRY* next = e->older;
    if (e->block >= keep) {
      lru_discard(file, e);
    } else if (tail != 0 && e->block == keep - 1) {
      uint8_t* buffer = entry_address(file, e);
      if (buffer != nullptr) {
        std::memset(buffer + tail, 0, file->block_size - tail);
      }
    }
    e = next;
  }
}

// The device's truncation, wide when the device offers it; 0, or -1 (also
// for a length the narrow truncation cannot take).
int16_t device_truncate(const LRU_FILE* file, int64_t length) {
  const DEVICE_OPS* device = file->device;
  if (device->truncate_wide != nullptr) {
    return device->truncate_wide(file->device_handle, length);
  }
  if (length > INT32_MAX) return -1;
  return device->truncate(file->device_handle, static_cast<int32_t>(length));
}

}  // namespace

int16_t lru_truncate(int16_t handle, int32_t length) {
  return lru_truncate_wide(handle, length);
}

int16_t lru_truncate_wide(int16_t handle, int64_t length) {
  LRU_FILE* file = lru_record(handle);
  if (file == nullptr) return lru_report(LRU_TRUNCATE_NOT_OPEN);
  if (length < 0) return lru_report(LRU_TRUNCATE_BEFORE_START);
  if (length > file->reach) return lru_report(LRU_TRUNCATE_PAST_REACH);
  if (length == file->length) return 0;
  if (file->device->truncate == nullptr) {
    if (length > file->length) return extend_to(handle, file, length);
    return lru_report(LRU_TRUNCATE_UNSUPPORTED);
  }
  if (length > file->length) {
    // The device grows at once, so that a length it cannot hold fails here
    // rather than at a later write-back; cached bytes past the old length
    // are zeros already.
    const int16_t grown = device_truncate(file, length);
    track_forget(file);
    if (grown != 0) return lru_report(LRU_TRUNCATE_DEVICE_FAILED);
    file->length = length;
    return 0;
  }
  const int64_t device_length = track_length(file);
  if (device_length == -1) {
    return lru_report(LRU_TRUNCATE_END_FAILED);
  }
  if (device_length != length) {
    // The device takes the new length now whichever side of it its own
    // length lies: written-back bytes past it go, and where only unwritten
    // writes past the end reached it (their blocks dropped below), it grows
    // to it, since no write-back will.
    const int16_t set = device_truncate(file, length);
    track_forget(file);
    if (set != 0) return lru_report(LRU_TRUNCATE_DEVICE_FAILED);
  }
  const int64_t keep = (length + file->block_mask) >> file->block_shift;
  drop_past(file, keep, static_cast<uint16_t>(length & file->block_mask));
  file->length = length;
  return 0;
}

}  // namespace revaro
