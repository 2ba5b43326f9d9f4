// The cache's calls to its device, keeping track of the device's position
// and length so that a seek whose answer is already known is not made: a
// sequential run of block transfers costs one device call per block.
// Whatever the handle cannot be sure of (after a failed call, or after the
// device's flush) is asked of the device again.
#ifndef REVARO_CACHE_LRU_TRACK_H
#define REVARO_CACHE_LRU_TRACK_H

#include <cstdint>

#include "cache/lru_file.h"

namespace revaro {

// Forgets the device's position and length.
inline void track_forget(LRU_FILE* file) {
  file->device_position = -1;
  file->device_length = -1;
}

// The device's seek, wide when the device offers it; the new position, or
// -1 (also for a position the narrow seek cannot give).
int64_t track_device_seek(LRU_FILE* file, int64_t offset, int16_t origin);

// The device's length, by a seek to its end unless known; -1 when that seek
// failed.
int64_t track_length(LRU_FILE* file);

// Moves the device to start unless it stands there; start, or -1 when the
// device's seek failed.
int64_t track_seek(LRU_FILE* file, int64_t start);

// The device's read and write of count bytes at its position, with their
// results.
uint16_t track_read(LRU_FILE* file, void* buffer, uint16_t count);
uint16_t track_write(LRU_FILE* file, const void* buffer, uint16_t count);

// The device's wide read and write (the device has read_wide and
// write_wide), with their results.
int64_t track_read_wide(LRU_FILE* file, void* buffer, uint32_t count);
int64_t track_write_wide(LRU_FILE* file, const void* buffer, uint32_t count);

// The device's read or write of two parts back to back at its position, in
// one call (the device has read_two and write_two), with their results.
int32_t track_read_two(LRU_FILE* file, void* first, uint16_t first_count,
                       void* second, uint16_t second_count);
int32_t track_write_two(LRU_FILE* file, const void* first,
                        uint16_t first_count, const void* second,
                        uint16_t second_count);

}  // namespace revaro

#endif
