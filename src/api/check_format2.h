// revaro_check of a format-2 file: the pending journal, then the
// compressed layer's check, its problems passed on as REVARO_PROBLEM_*.
#ifndef REVARO_API_CHECK_FORMAT2_H
#define REVARO_API_CHECK_FORMAT2_H

#include <cstdint>

#include "base/device.h"
#include "revaro/revaro.h"

namespace revaro {

// Checks path, a file of format 2, read through device, with progress
// reports when progress: ZKW_OK when sound, ZKW_E_FORMAT after a problem,
// else the status of what kept it from reading the file.
int16_t check_format2(const char* path, const DEVICE_OPS* device,
                      bool progress, REVARO_CHECK_CALLBACK callback,
                      void* context);

}  // namespace revaro

#endif
