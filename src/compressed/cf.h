// The compressed-file layer: a compressed file is one record store holding a
// header record and one record per block, with the block map at the store
// end. Its operations form the compressed device.
#ifndef REVARO_COMPRESSED_CF_H
#define REVARO_COMPRESSED_CF_H

#include <cstdint>

#include "base/device.h"

namespace revaro {

// A block function: (output, input, input length, output capacity). The
// compress function gives the stream length, or the input length when
// packing does not make it shorter; the decompress function the bytes
// expanded. Results are compared as unsigned; 0xFFFF and 0xFFFE are
// failures.
using CF_BLOCK_FN = int16_t (*)(void* out, const void* in, uint16_t length,
                                uint16_t capacity);

// Replaces each non-zero (non-null) value: the block size of files created
// from now on, and the compress and decompress functions.
void cf_configure(uint16_t block_size, CF_BLOCK_FN compress,
                  CF_BLOCK_FN decompress);

// Whether files created from now on carry block checksums (initially not).
void cf_set_checksums(bool create);

// Whether files opened from now on have their block checksums read,
// verified and kept (initially they do). Without, the layer writes and
// reads files as a writer that knows nothing of checksums: the trailer is
// left as it is, and goes stale once the file changes.
void cf_set_checksums_known(bool known);

// Whether files opened from now on give space back as part of their
// commits (initially not): a block rewritten shorter gives back its
// record's unused end, and a commit cuts free space off the store end and
// moves a bounded number of stored blocks from the end into free space
// lower down while more than a tenth of the store is free. Files so
// written stay sound for every reader; only their layout differs.
void cf_set_compacting(bool compacting);

// Whether files opened from now on read ahead: with threads above 0, a
// sequential reader gets the next stored blocks read and expanded on that
// many threads, with expand, which must be safe to call on any thread and
// touch nothing shared. 0 (or a null expand) reads nothing ahead.
void cf_set_read_ahead(uint16_t threads, CF_BLOCK_FN expand);

// The checksum state of the open file (CF_SUMS_NONE, _VALID or _STALE);
// CF_SUMS_NONE when the handle is not open.
uint8_t cf_sums_state(int16_t handle);

// The logical length in the open file's header.
int32_t cf_logical_length(int16_t handle);

// The block size in the open file's header; 0 when the handle is not open,
// without a report.
uint16_t cf_block_size(int16_t handle);

// The largest logical length the open file can reach (65535 blocks, at
// most 2^31 - 1); -1 when the handle is not open, without a report.
int32_t cf_capacity(int16_t handle);

// The store end of the open file's record store, read from the file; -1
// after a reported failure.
int32_t cf_physical_length(int16_t handle);

// The bytes of the open file's record store that hold no block: its free
// chunks (records rewriting freed and no block took again) and the unused
// ends of block records (a block rewritten shorter stays in its record).
// A fresh pack of the same content has neither. Read from the file; -1
// after a reported failure.
int32_t cf_free_space(int16_t handle);

// The compressed device's operations (see DEVICE_OPS).
int16_t cf_open(const char* path, uint16_t mode, uint16_t permission);
int16_t cf_close(int16_t handle);
int32_t cf_seek(int16_t handle, int32_t offset, int16_t origin);
int32_t cf_tell(int16_t handle);
uint16_t cf_read(int16_t handle, void* buffer, uint16_t count);
uint16_t cf_write(int16_t handle, const void* buffer, uint16_t count);
int16_t cf_flush(int16_t handle);
// Sets the logical length to length: the records of whole blocks past it
// are released to the store's free space and the map shrinks; the bytes of
// the last block past the end become zeros; a longer length adds
// never-stored (zero) blocks. The position stays. 0, or -1 after a report.
int16_t cf_truncate(int16_t handle, int32_t length);
// DEVICE_OPS::follow: for a read-only handle, the header, map and
// checksums are loaded anew when the store's commit is not the one they
// were loaded from.
int64_t cf_follow(int16_t handle, uint16_t how, const uint64_t** word);

// The compressed device.
extern const DEVICE_OPS CF_DEVICE;

}  // namespace revaro

#endif
