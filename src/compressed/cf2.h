// The format-2 compressed file: one wide record store whose first 128 bytes
// are the sealed header, with the block map as a tree of 4096-byte pages in
// records of the store, loaded one page a level at a time. Its operations
// form the format-2 compressed device, with the wide slots.
#ifndef REVARO_COMPRESSED_CF2_H
#define REVARO_COMPRESSED_CF2_H

#include <cstdint>

#include "base/device.h"
#include "compressed/cf2_header.h"

namespace revaro {

// The largest block size this build holds in a block buffer: every one the
// format allows.
constexpr uint32_t CF2_MAX_HELD_BLOCK = CF2_MAX_BLOCK_SIZE;

// Whether block_size may be the block size of a new format-2 file: a power
// of two from 4096 to CF2_MAX_HELD_BLOCK.
bool cf2_block_size_valid(int64_t block_size);

// The largest logical length of a format-2 file of block_size-byte blocks:
// that of its most blocks, within the format's largest length.
uint64_t cf2_largest_length(uint32_t block_size);

// The block size of format-2 files created from now on (initially 16384);
// an invalid size is ignored.
void cf2_configure(uint32_t block_size);

// The logical length of the open file, or -1 after a report.
int64_t cf2_logical_length(int16_t handle);

// The store end of the open file, read from the file: its size on disk
// after a commit. -1 after a report.
int64_t cf2_physical_length(int16_t handle);

// The bytes of the open file's store that hold no block: its free chunks
// and the unused ends of block records (a block rewritten shorter stays in
// its record) past the store's rounding of record lengths, which a fresh
// pack has too, as the blocks already stored name them. -1 after a report.
int64_t cf2_free_space(int16_t handle);

// The largest logical length the open file reaches: 2^32 blocks, at most
// 2^63 - 1 bytes; -1 after a report.
int64_t cf2_capacity(int16_t handle);

// The block size of the open file; 0 when the handle is not open, without a
// report.
uint32_t cf2_block_size(int16_t handle);

// The bytes of memory the open file's handle holds in this layer and the
// store's record (buffers and map pages); 0 when not open.
uint32_t cf2_handle_bytes(int16_t handle);

// The format-2 device's operations (see DEVICE_OPS). Positions are 64-bit
// inside; the 32-bit calls fail, with a report, where a position or length
// does not fit them.
int16_t cf2_open(const char* path, uint16_t mode, uint16_t permission);
int16_t cf2_close(int16_t handle);
int32_t cf2_seek(int16_t handle, int32_t offset, int16_t origin);
int32_t cf2_tell(int16_t handle);
uint16_t cf2_read(int16_t handle, void* buffer, uint16_t count);
uint16_t cf2_write(int16_t handle, const void* buffer, uint16_t count);
int16_t cf2_flush(int16_t handle);
int16_t cf2_truncate(int16_t handle, int32_t length);
int64_t cf2_seek_wide(int16_t handle, int64_t offset, int16_t origin);
int64_t cf2_read_wide(int16_t handle, void* buffer, uint32_t count);
int64_t cf2_write_wide(int16_t handle, const void* buffer, uint32_t count);
int64_t cf2_follow(int16_t handle, uint16_t how, const uint64_t** word);
// Sets the logical length: records of blocks and pages wholly past it are
// released, the bytes of the last block past it become zeros, a longer
// length adds blocks never stored. The position stays. 0, or -1.
int16_t cf2_truncate_wide(int16_t handle, int64_t length);

// The format-2 compressed device.
extern const DEVICE_OPS CF2_DEVICE;

}  // namespace revaro

#endif
