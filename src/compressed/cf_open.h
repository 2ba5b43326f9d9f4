// Opening and creating compressed files, with the outcome classification
// needs.
#ifndef REVARO_COMPRESSED_CF_OPEN_H
#define REVARO_COMPRESSED_CF_OPEN_H

#include <cstdint>

#include "base/device.h"

namespace revaro {

// Opens path as cf_open does, with the record store over device.
// *carried_magic becomes true once the file's header record was read and
// carried the magic, so a failed open tells a damaged compressed file (true)
// from a foreign one (false).
int16_t cf_open_file(const char* path, uint16_t mode, uint16_t permission,
                     const DEVICE_OPS* device, bool* carried_magic);

}  // namespace revaro

#endif
