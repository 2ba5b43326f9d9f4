// The whole-file copy that ZKW_COPY, revaro_copy and revaro_compact share:
// the result's name, the two handles, the copy loop and, in place, the
// replacement of the source.
#ifndef REVARO_API_COPY_H
#define REVARO_API_COPY_H

#include <cstdint>

#include "api/entry_open.h"
#include "revaro/revaro.h"

namespace revaro {

// How a copy opens its files and how far it moves per step.
struct COPY_SETTINGS {
  OPEN_FN open;          // opens the source and creates the result
  OPEN_SETTINGS source;  // the source's open (an existing file)
  OPEN_SETTINGS result;  // the result's open (with ZKW_FLAG_CREATE)
  uint16_t step;         // bytes per step and of the copy buffer, not 0
};

// The step of a copy into a file of file_block_size bytes a block read
// through cache_block_size: whole blocks of the larger, where a step's 16
// bits hold one (a larger block takes several steps).
uint16_t copy_step(int32_t file_block_size, int32_t cache_block_size);

// Copies the logical content of source into target, or with a null or
// empty target into a temporary file that then replaces source in one step.
// The caller has cleared the last status and the cancel field, and checked
// that source is not null. ZKW_OK, or the first failure's status with the
// source untouched and no temporary file left.
ZKW_STATUS copy_run(const char* source, const char* target,
                    const COPY_SETTINGS& settings, ZKW_PROGRESS* progress);

}  // namespace revaro

#endif
