/*
 * Passes the cache's seeks and transfers to the device while keeping device_position and
 * device_length in the handle as what is known of it, with -1 for unknown. track_seek and
 * track_length answer from these fields when they can, and each transfer ends in track_moved,
 * which advances or forgets them. A transfer happens wherever the device stands, so callers go
 * through track_seek first. track_device_seek leaves the fields alone, so whoever calls it
 * directly must set them.
 */
#include "cache/lru_track.h"

#include "base/seek_target.h"

namespace revaro {

namespace {

// After a transfer of count bytes at the device's position that moved
// moved of them: the position past them, and for a write the length grown
// to it; both forgotten when the transfer fell short.
void track_moved(LRU_FILE* file, int64_t moved, int64_t count, bool wrote) {
  // A short transfer, a failure value and an unknown starting position are treated alike. If 300
  // of 512 bytes were moved, both fields become -1 and the next track_seek calls the device.
  if (moved != count || file->device_position < 0) {
    track_forget(file);
    return;
  }
  file->device_position += count;
  // An unknown length stays unknown. With position 1024 and length 1200, a write of 512 bytes
  // moves both to 1536; a write ending inside the device leaves the length alone.
  if (wrote && file->device_length >= 0 &&
      file->device_position > file->device_length) {
    file->device_length = file->device_position;
  }
}

}  // namespace

int64_t track_device_seek(LRU_FILE* file, int64_t offset, int16_t origin) {
  const DEVICE_OPS* device = file->device;
  if (device->seek_wide != nullptr) {
    return device->seek_wide(file->device_handle, offset, origin);
  }
  // Refused before the cast below, which would otherwise seek to a different, truncated offset.
  if (!position_fits(offset)) return -1;
  return device->seek(file->device_handle, static_cast<int32_t>(offset),
                      origin);
}

int64_t track_length(LRU_FILE* file) {
  if (file->device_length >= 0) return file->device_length;
  const int64_t end = track_device_seek(file, 0, DEVICE_SEEK_END);
  // The seek has moved the device to its end, so the position changes too. A failed seek returns
  // -1, which marks both fields unknown.
  file->device_position = end;
  file->device_length = end;
  return end;
}

int64_t track_seek(LRU_FILE* file, int64_t start) {
  if (file->device_position == start) return start;
  const int64_t at = track_device_seek(file, start, DEVICE_SEEK_SET);
  // An answer other than start leaves the position unknown, so the next track_seek asks the device
  // again.
  file->device_position = at == start ? at : -1;
  return at == -1 ? -1 : start;
}

uint16_t track_read(LRU_FILE* file, void* buffer, uint16_t count) {
  const uint16_t got = file->device->read(file->device_handle, buffer, count);
  track_moved(file, got, count, false);
  return got;
}

uint16_t track_write(LRU_FILE* file, const void* buffer, uint16_t count) {
  const uint16_t put = file->device->write(file->device_handle, buffer, count);
  track_moved(file, put, count, true);
  return put;
}

int64_t track_read_wide(LRU_FILE* file, void* buffer, uint32_t count) {
  const int64_t got =
      file->device->read_wide(file->device_handle, buffer, count);
  track_moved(file, got, count, false);
  return got;
}

int64_t track_write_wide(LRU_FILE* file, const void* buffer, uint32_t count) {
  const int64_t put =
      file->device->write_wide(file->device_handle, buffer, count);
  track_moved(file, put, count, true);
  return put;
}

int32_t track_read_two(LRU_FILE* file, void* first, uint16_t first_count,
                       void* second, uint16_t second_count) {
  const int32_t got = file->device->read_two(file->device_handle, first,
                                             first_count, second, second_count);
  // Both parts count as one transfer. The 16-bit counts are added as int, so 40000 + 40000 gives
  // 80000 without wrapping.
  track_moved(file, got, first_count + second_count, false);
  return got;
}

int32_t track_write_two(LRU_FILE* file, const void* first,
                        uint16_t first_count, const void* second,
                        uint16_t second_count) {
  const int32_t put = file->device->write_two(
      file->device_handle, first, first_count, second, second_count);
  track_moved(file, put, first_count + second_count, true);
  return put;
}

}  // namespace revaro
