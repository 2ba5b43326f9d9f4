// The record store: variable-length records inside one file reached through
// a device, with the free space kept in an on-disk balanced tree. The store
// caches nothing of the file and reports nothing; callers report.
#ifndef REVARO_RECORDS_HF_H
#define REVARO_RECORDS_HF_H

#include <cstdint>

#include "base/device.h"

namespace revaro {

// Failure value of every operation returning a store position, length or
// word (32-bit -1).
constexpr uint32_t HF_FAILED = 0xFFFFFFFF;

// Opens path through device (the plain device when null) as a record store;
// a file of length 0 becomes an empty store. size_limit 0 means 0x7FFFFFFF.
// The handle, or -1 with nothing left open.
int16_t hf_open(const char* path, uint16_t mode, uint16_t permission,
                const DEVICE_OPS* device, uint32_t size_limit);

// Closes the device file and releases the handle (no flush): the device
// close's result, 0 when it was not open, -1 when the handle is not open.
int16_t hf_close(int16_t handle);

// The device flush's result; 0 when the device has none.
int16_t hf_flush(int16_t handle);

// With whence 0 moves the device to store position position (file offset
// position + 4) and returns position; other whences pass to the device. The
// new store position, or HF_FAILED.
uint32_t hf_seek(int16_t handle, uint32_t position, int16_t whence);

// The device's read or write of count bytes at its current position: the
// count moved, or 0xFFFF.
uint16_t hf_read(int16_t handle, uint16_t count, void* buffer);
uint16_t hf_write(int16_t handle, uint16_t count, const void* buffer);

// The client word at file offset 0, or HF_FAILED.
uint32_t hf_get_client_word(int16_t handle);
// Writes the client word; the value written, or HF_FAILED.
uint32_t hf_set_client_word(int16_t handle, uint32_t value);

// The store end (12 in an empty store), or HF_FAILED.
uint32_t hf_end(int16_t handle);
// The sum of the free chunks' sizes, or HF_FAILED.
uint32_t hf_free_total(int16_t handle);
// The length of the record at record position, or HF_FAILED.
uint32_t hf_record_length(int16_t handle, uint32_t record);

// Whether a record of the store starts at record position: 1, with its
// length in *length; 0 when none does (the position lies outside the store,
// or names no in-use chunk of a sound size); -1 when the store could not be
// read. Changes nothing.
int16_t hf_record_at(int16_t handle, uint32_t record, uint32_t* length);
// 1 when the store holds no record, 0 when it holds one or more, -1.
int16_t hf_is_empty(int16_t handle);

// A new record of at least length bytes (contents not cleared); its record
// position, or HF_FAILED. exact_fit non-zero prefers an exactly fitting
// chunk.
uint32_t hf_alloc(int16_t handle, int16_t exact_fit, uint32_t length);
// Whether hf_alloc(handle, 0, length) would find room now, in a free chunk
// or by growing the store within its limits, without changing anything: 1
// or 0; -1 when a word could not be read or the handle is not open.
int16_t hf_fits(int16_t handle, uint32_t length);
// Releases a record; the position of the free chunk now holding its space,
// or HF_FAILED.
uint32_t hf_free(int16_t handle, uint32_t record);
// Moves a record (0: none) into a new one of length bytes, copying what
// fits; the new record position, or HF_FAILED with the old one unchanged.
uint32_t hf_realloc(int16_t handle, int16_t exact_fit, uint32_t record,
                    uint32_t length);
// Clears every byte of a record; 0 or -1.
int16_t hf_zero(int16_t handle, uint32_t record);
// 0 when the free-space tree and the free-total word are consistent, -1.
int16_t hf_check(int16_t handle);
// The device handle the store holds.
int16_t hf_device_handle(int16_t handle);

}  // namespace revaro

#endif
