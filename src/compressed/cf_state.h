// The layer-wide state of the compressed layer: its configuration and its
// handle table, and the store-end questions every part of the layer asks.
#ifndef REVARO_COMPRESSED_CF_STATE_H
#define REVARO_COMPRESSED_CF_STATE_H

#include <cstdint>

#include "base/slots.h"
#include "compressed/cf.h"
#include "compressed/cf_format.h"

namespace revaro {

// The configuration files are created and opened with.
struct CF_CONFIG {
  uint16_t block_size;  // recorded by files created from now on
  CF_BLOCK_FN compress;
  CF_BLOCK_FN decompress;
  uint8_t create_sums;  // files created from now on carry block checksums
  uint8_t know_sums;    // 0: checksums are neither read nor kept
  uint16_t ahead_threads;    // threads reading ahead for files opened next
  CF_BLOCK_FN ahead_expand;  // the expansion those threads use
  uint8_t compacting;  // files opened next give space back at commits
};

// The configuration now in force.
const CF_CONFIG& cf_config();

// The layer's handle table (CF_FILE records).
SLOT_TABLE* cf_table();

// The open file of handle, or null when the handle is not open.
CF_FILE* cf_file(int16_t handle);

// The store end of the file's record store; after reporting kind 3 (the
// store-end line) HF_FAILED.
uint32_t cf_store_end(CF_FILE* file);

// 1 when store positions [start, start + length) lie inside the store and
// start is a possible record position, 0 when they do not, -1 after a
// reported failure to read the store end. Asks the store only when the
// known limit does not cover the range (the store never shrinks).
int16_t cf_within_store(CF_FILE* file, uint32_t start, uint32_t length);

}  // namespace revaro

#endif
