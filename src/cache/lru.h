// The block cache: every open file of the library is a handle of the cache,
// which keeps a fixed number of block buffers per handle over the device the
// handle was opened with. Its operations form the cache device.
#ifndef REVARO_CACHE_LRU_H
#define REVARO_CACHE_LRU_H

#include <cstdint>

#include "base/device.h"

namespace revaro {

// Sets the settings used by the next lru_open; each non-zero (non-null)
// argument replaces its setting. Initially 512 bytes, 8 KB, the plain device.
void lru_configure(uint16_t block_size, uint16_t cache_kb,
                   const DEVICE_OPS* device);

// Opens path through the configured device with a new cache handle; -1 after
// a reported failure, with nothing left open or allocated.
int16_t lru_open(const char* path, uint16_t mode, uint16_t permission);

// Writes back every dirty block, closes the device and releases the handle.
// 0; -1 when the handle is not open or the flush failed; 4 when only the
// device's close failed.
int16_t lru_close(int16_t handle);

// lru_close's result when only the device's close failed (not reported).
constexpr int16_t LRU_CLOSE_DEVICE_FAILED = 4;

// Writes back every dirty block in ascending order, then calls the device's
// flush when it has one. 0, or -1 after a reported failure.
int16_t lru_flush(int16_t handle);

// Sets the logical length to length (0 or more); the position stays. A
// shorter length drops the cached blocks past it, clears the rest of the
// block that holds the new end and sets the device's length to it (a cut,
// or a growth where only writes not yet written back passed the device's
// end); a longer one grows the
// device with zeros (over a device that cannot truncate, it extends as a
// zero-byte write at the new end does). 0, or -1 after a reported failure
// (among them a shorter length on a device that cannot truncate).
int16_t lru_truncate(int16_t handle, int32_t length);

// lru_truncate to a 64-bit length, through the device's wide truncation
// where it has one; a length past lru_reach fails (reported).
int16_t lru_truncate_wide(int16_t handle, int64_t length);

// Moves the position (origin 0 start, 1 position, 2 logical length); the new
// position, or -1 after a reported failure (a bad origin, or a sum beyond
// the 32-bit range).
int32_t lru_seek(int16_t handle, int32_t offset, int16_t origin);

// lru_seek by a 64-bit offset; the new position, or -1 after a reported
// failure (a bad origin, or a target below 0 or past lru_reach).
int64_t lru_seek_wide(int16_t handle, int64_t offset, int16_t origin);

// The position; -1 after a report when it does not fit 32 bits.
int32_t lru_tell(int16_t handle);

// The position, whatever its size; -1 after a report when not open.
int64_t lru_tell_wide(int16_t handle);

// Brings a read-only handle to the device's latest commit as the FOLLOW_*
// bits of how ask (see DEVICE_OPS::follow): when the commit is not the one
// the blocks were cached from, they are dropped and the length measured
// anew. The device's commit count (0 for a handle that does not follow),
// or -1 after a reported failure. Costs a load while nothing changed.
int64_t lru_follow(int16_t handle, uint16_t how);

// Reads up to count bytes at the position, stopping at the logical length;
// the count read, or 0xFFFF after a reported failure (also at a negative
// position).
uint16_t lru_read(int16_t handle, void* buffer, uint16_t count);

// What lru_read_quiet did.
enum class LRU_QUIET : uint8_t {
  READ,    // read while the count stood where the handle last saw it
  UNREAD,  // nothing read: the handle must follow the device first
  MOVED,   // read, but the count moved meanwhile: what was read is void
};

// lru_read for a call that must read one commit of the device's writers
// whole, made only while the commit count stands where the handle last saw
// it, before and after (a handle that does not follow just reads): READ
// with lru_read's result in *got, else what the call's tries must do.
// Costs two loads beside lru_read.
LRU_QUIET lru_read_quiet(int16_t handle, void* buffer, uint16_t count,
                         uint16_t* got);

// Writes count bytes at the position, raising the logical length; count, or
// 0xFFFF after a reported failure (also at a negative position, or when the
// write would end past lru_reach).
uint16_t lru_write(int16_t handle, const void* buffer, uint16_t count);

// lru_read of a 32-bit count; the count read, or -1 after a reported
// failure (with the position past the bytes read before it). A long read of
// blocks the cache does not hold goes to the device's wide read in one call
// where the device has one, else in parts of at most LRU_WIDE_PART bytes.
int64_t lru_read_wide(int16_t handle, void* buffer, uint32_t count);

// lru_write of a 32-bit count; count, or -1 after a reported failure (with
// the position past the bytes taken before it). Whole blocks the cache does
// not hold go to the device's wide write in one call where it has one.
int64_t lru_write_wide(int16_t handle, const void* buffer, uint32_t count);

// The largest part of a wide transfer passed to lru_read or lru_write: the
// largest multiple of every block size up to 16384 that a 16-bit count
// holds, so that parts from an aligned position stay aligned.
constexpr uint32_t LRU_WIDE_PART = 49152;

// The logical length, writes not yet written back included; -1 when the
// handle is not open or the length does not fit 32 bits.
int32_t lru_length(int16_t handle);

// The logical length, whatever its size; -1 when the handle is not open.
int64_t lru_length_wide(int16_t handle);

// The largest position the handle's device takes: 2^31 - 1 unless the
// device offers the wide seek and truncation; -1 when not open.
int64_t lru_reach(int16_t handle);

// The handle's device, and the device's own handle.
const DEVICE_OPS* lru_device(int16_t handle);
int16_t lru_device_handle(int16_t handle);

// Makes position the handle's position, without a report (ZKW_SEEK checks
// its own arguments); position, or -1 when the handle is not open.
int64_t lru_set_position(int16_t handle, int64_t position);

// Whether handle names an open cache handle.
bool lru_is_open(int16_t handle);

// The cache device: lru_open, lru_close, lru_seek, lru_tell, lru_read,
// lru_write, lru_flush and lru_truncate.
extern const DEVICE_OPS LRU_DEVICE;

}  // namespace revaro

#endif
