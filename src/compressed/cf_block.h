// The current block: one block of an open file held expanded in its block
// buffer, loaded from its record and stored back into it.
#ifndef REVARO_COMPRESSED_CF_BLOCK_H
#define REVARO_COMPRESSED_CF_BLOCK_H

#include <cstdint>

#include "compressed/cf_format.h"

namespace revaro {

// Makes block n (below the block count) the current block, storing the
// changed current block first: 0, or -1 after a report. After a failure
// past that store no block is current.
int16_t cf_load_block(CF_FILE* file, int32_t n);

// Reads block n and expands it into out (block size bytes), leaving the
// current block alone: zeros for a block never stored or past the map,
// the record's bytes checked against the map, the store and the block's
// checksum. 0, or -1 after a report, with out partly overwritten.
int16_t cf_expand_block(CF_FILE* file, int32_t n, uint8_t* out);

// Stores the current block when it changed: packed when that is shorter,
// in its old record when the new form fits, else in a new record. 0, or -1
// after a report with the block still marked changed. With write-behind
// the block is queued instead (and -1 comes from storing an older one).
int16_t cf_store_block(CF_FILE* file);

// Stores every block queued for writing behind, in order: 0, or -1 after a
// report. Called before anything that reads or changes the store.
int16_t cf_settle_blocks(CF_FILE* file);

// Stops the file's write-behind threads, dropping what is still queued.
void cf_behind_end(CF_FILE* file);

}  // namespace revaro

#endif
