// The current block of a format-2 file: one block held expanded in its
// block buffer, loaded from its record (checked against its entry's sum)
// and stored back into it, packed and expanded by the codec and level the
// file's header names.
#ifndef REVARO_COMPRESSED_CF2_BLOCK_H
#define REVARO_COMPRESSED_CF2_BLOCK_H

#include <cstdint>

#include "codec/block_codec.h"
#include "compressed/cf2_file.h"

namespace revaro {

// Makes block n (below the block count) the current block, storing the
// changed current block first: 0, or -1 after a report; after a failure
// past that store no block is current.
int16_t cf2_load_block(CF2_FILE* file, uint64_t n);

// Stores the current block when it changed: packed when that is shorter,
// in its old record when it fits, else in a new one (best fit), its entry
// carrying the stored bytes' CRC-32C; a block of zeros is not stored (its
// old record released). 0, or -1 after a report. With write-behind the
// block is queued instead (and -1 comes from storing an older one).
int16_t cf2_store_block(CF2_FILE* file);

// Stores every block queued for writing behind, in order: 0, or -1 after a
// report. Called before anything that reads or changes the store or leaves
// the map's held path.
int16_t cf2_settle_blocks(CF2_FILE* file);

// Stops the file's write-behind threads, dropping what is still queued.
void cf2_behind_end(CF2_FILE* file);

// The codec id and level (signed) the open file's blocks are packed with,
// through *codec and *level; false, without a report, when handle is not
// open.
bool cf2_packing(int16_t handle, int32_t* codec, int32_t* level);

// Expands the n stored bytes at in of a packed block of a file of header
// into exactly header.block_size bytes at out, by the header's codec with
// dict (the file's dictionary prepared for expanding; null for none):
// BC_OK, BC_E_DAMAGED, BC_E_MEMORY (no work area of the codec) or
// BC_E_ARGUMENT (a codec or size it does not take).
int16_t cf2_unpack(const CF2_HEADER& header, const BC_DICT* dict,
                   const uint8_t* in, uint32_t n, uint8_t* out);

}  // namespace revaro

#endif
