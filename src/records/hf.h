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
// Cuts a free last chunk off the store end (see hf_trim.h): the store end
// after it, or HF_FAILED.
uint32_t hf_trim(int16_t handle);
// A new record of at least length bytes in the smallest free chunk below
// store position limit that holds it (see hf_fit_below), never growing the
// store: its record position, 0 when none is found, or HF_FAILED.
uint32_t hf_alloc_below(int16_t handle, uint32_t length, uint32_t limit);
// Gives the unused end of a record back to the free space (see
// hf_trim.h): record, or HF_FAILED.
uint32_t hf_shrink(int16_t handle, uint32_t record, uint32_t length);
// Sets the file's length to store position end (the file offset beyond)
// through the device's truncate: its result, -1 when the device has none.
int16_t hf_cut_file(int16_t handle, uint32_t end);
// 0 when the free-space tree and the free-total word are consistent, -1.
int16_t hf_check(int16_t handle);
// The device handle the store holds.
int16_t hf_device_handle(int16_t handle);
// The device the store stands on, or null when the handle is not open.
const DEVICE_OPS* hf_device(int16_t handle);

// The wide store: 8-byte words and 62-bit sizes, store positions equal to
// file offsets, its three header words at file offsets 64, 72 and 80 and
// its first chunk at 128 (the bytes below 128 that hold no word belong to
// the caller). Positions past 2^31 - 1 need a device with the wide slots.
// The functions above that take or give 32-bit values serve narrow stores;
// on a wide store they fail where a value does not fit.

// The wide functions fail with HF_FAILED too: a wide store's positions and
// lengths are multiples of 8.
// Chunk sizes and positions of the wide store, and so its record lengths,
// are multiples of this.
constexpr uint64_t HF_WIDE_ALIGN = 8;
// The size limit of a wide store opened with limit 0.
constexpr uint64_t HF_WIDE_DEFAULT_LIMIT = uint64_t{1} << 62;

// As hf_open, for a wide store; a file of length 0 becomes an empty wide
// store of 128 bytes (zeros but the three words).
int16_t hf_open_wide(const char* path, uint16_t mode, uint16_t permission,
                     const DEVICE_OPS* device, uint64_t size_limit);
// Moves the device to store position position; position, or the failure
// value.
uint64_t hf_seek_wide(int16_t handle, uint64_t position);
// The length of the file the store is in, or HF_FAILED.
uint64_t hf_file_length_wide(int16_t handle);
// As hf_read and hf_write for counts of any 32-bit size, through the
// device's wide slots (without them, of at most 65535 bytes): the count
// moved (a read stops short at the end), or -1.
int64_t hf_read_wide(int16_t handle, uint32_t count, void* buffer);
int64_t hf_write_wide(int16_t handle, uint32_t count, const void* buffer);
// As hf_end, hf_free_total, hf_record_length, hf_record_at, hf_alloc,
// hf_fits, hf_free and hf_realloc, with 64-bit positions and lengths.
uint64_t hf_end_wide(int16_t handle);
// hf_cut_file for a store of any size, through the device's truncate_wide.
int16_t hf_cut_file_wide(int16_t handle, uint64_t end);
uint64_t hf_free_total_wide(int16_t handle);
uint64_t hf_record_length_wide(int16_t handle, uint64_t record);
int16_t hf_record_at_wide(int16_t handle, uint64_t record, uint64_t* length);
uint64_t hf_alloc_wide(int16_t handle, int16_t exact_fit, uint64_t length);
// The bytes of a wide store's chunk header word.
constexpr uint32_t HF_WIDE_WORD = 8;
// As hf_record_at_wide, reading the chunk header word before record and the
// count bytes from record on in one read of the device into buffer (the
// word first: HF_WIDE_WORD + count bytes). 1 with the record's length in
// *length (it may be below count: the caller compares), 0 when record
// names no in-use record, -1 when a read failed or stopped short.
int16_t hf_read_record_wide(int16_t handle, uint64_t record, uint32_t count,
                            uint8_t* buffer, uint64_t* length);
int16_t hf_fits_wide(int16_t handle, uint64_t length);
uint64_t hf_free_wide(int16_t handle, uint64_t record);
uint64_t hf_realloc_wide(int16_t handle, int16_t exact_fit, uint64_t record,
                         uint64_t length);
// As hf_trim, hf_alloc_below and hf_shrink, with 64-bit positions and
// lengths.
uint64_t hf_trim_wide(int16_t handle);
uint64_t hf_alloc_below_wide(int16_t handle, uint64_t length, uint64_t limit);
uint64_t hf_shrink_wide(int16_t handle, uint64_t record, uint64_t length);

}  // namespace revaro

#endif
