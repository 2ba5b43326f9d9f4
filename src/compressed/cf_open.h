// Opening and creating compressed files, with the outcome classification
// needs.
#ifndef REVARO_COMPRESSED_CF_OPEN_H
#define REVARO_COMPRESSED_CF_OPEN_H

#include <cstdint>

#include "base/device.h"
#include "compressed/cf_format.h"

namespace revaro {

// Opens path as cf_open does, with the record store over device.
// *carried_magic becomes true once the file's header record was read and
// carried the magic, so a failed open tells a damaged compressed file (true)
// from a foreign one (false).
int16_t cf_open_file(const char* path, uint16_t mode, uint16_t permission,
                     const DEVICE_OPS* device, bool* carried_magic);

// Loads the header, map and checksums of an open file anew from its store,
// forgetting those it held (nothing of them may wait to be written). 0, or
// -1 after a report, with the file holding none.
int16_t cf_reload(CF_FILE* file);

}  // namespace revaro

#endif
